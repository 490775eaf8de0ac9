// The portable devices on the removable drives: which drive, which kind, which name, and for
// the players of the Tapeling family the formats, bit rates, frame sizes, sample rates and
// still sizes they accept, read once from the device's capability pages.
#pragma once

#include "scsi_host/scsi_path_through.h"

#include <QString>

#include <utility>
#include <vector>

// What the MP4 compatibility rules found out about a video.
struct MovieSpec {
  int profileKind = 0;   // 1, 2, 3 or 4; 0 none
  int videoBitRate = 0;  // bit/s
  int width = 0;
  int height = 0;
  int audioFlag = 0;     // 1 when the audio codec tag is mp4a
  int sampleRate = 0;    // Hz
};

enum DeviceKind : int {
  kDeviceRemovable = 1,  // any other removable medium
  kDeviceVtl = 2,        // video player of the Tapeling family
  kDeviceHvx = 3,        // the handheld game and video device
};

class CDevice {
 public:
  CDevice(int driveIndex, const QString& name) : m_driveIndex(driveIndex), m_name(name) {}
  virtual ~CDevice() = default;
  CDevice(const CDevice&) = delete;
  CDevice& operator=(const CDevice&) = delete;

  // Called once after construction; 0 = usable, anything else = the caller deletes it.
  virtual int Probe(IScsiPathThrough* pScsi);
  virtual int GetDriveIndex() const { return m_driveIndex; }
  virtual int GetKind() const { return m_kind; }
  virtual QString GetName() const { return m_name; }
  virtual void GetFormatList(std::vector<int>& formats) const;
  virtual bool IsFormatSupported(int format) const;
  virtual bool IsMovieSupported(const MovieSpec& spec) const;

 protected:
  int m_driveIndex;
  int m_kind = kDeviceRemovable;
  QString m_name;
};

// The family's devices identified by their mode page; never created on its own.
class CDeviceEMPR : public CDevice {
 public:
  using CDevice::CDevice;
};

class CDeviceHVX : public CDevice {
 public:
  CDeviceHVX(int driveIndex, const QString& name) : CDevice(driveIndex, name) {
    m_kind = kDeviceHvx;
  }
};

class CDeviceVTL : public CDeviceEMPR {
 public:
  using Size = std::pair<int, int>;  // width, height

  CDeviceVTL(int driveIndex, const QString& name) : CDeviceEMPR(driveIndex, name) {
    m_kind = kDeviceVtl;
  }

  // Reads the four capability pages (ReadVtlCapabilities).
  int Probe(IScsiPathThrough* pScsi) override;
  void GetFormatList(std::vector<int>& formats) const override;
  bool IsFormatSupported(int format) const override;
  bool IsMovieSupported(const MovieSpec& spec) const override;
  // The still-picture size of page 0x8200: first size, second size, size kind.
  virtual void GetStillSize(int* pFirst, int* pSecond, int* pKind) const;

  int ReadVtlCapabilities(IScsiPathThrough* pScsi);
  int GetMaxBitRate() const { return m_maxBitRate; }

 private:
  bool ParseFormatPage(const unsigned char* answer);
  bool ParseProfile1Page(const unsigned char* answer);
  bool ParseProfile34Page(const unsigned char* answer);
  bool ParseStillPage(const unsigned char* answer);
  void ClearCapabilities();

  std::vector<int> m_formats;
  int m_maxBitRate = 0;
  std::vector<Size> m_frameSizes1;
  std::vector<int> m_sampleRates1;
  std::vector<int> m_profileKinds;
  std::vector<Size> m_frameSizes34;
  std::vector<int> m_sampleRates34;
  int m_stillSizeKind = 0;
  int m_stillSizeFirst = 0;
  int m_stillSizeSecond = 0;
};

// The devices of the removable drives in ascending drive order; owns them.
class CDeviceManager {
 public:
  static CDeviceManager& GetInstance();
  ~CDeviceManager();

  void AddDevice(CDevice* pDevice);
  void RemoveDevice(int driveIndex);
  CDevice* FindDevice(int driveIndex) const;
  // A new array of the drive indexes in list order (null when empty); the count is returned.
  int GetDriveIndexes(int** ppIndexes) const;
  static void FreeDriveIndexes(int* pIndexes);
  int GetCount() const { return static_cast<int>(m_devices.size()); }
  // The device at a list position (0-based), or null.
  CDevice* GetAt(int position) const;
  // Deletes every device; for tests.
  void RemoveAll();

 private:
  CDeviceManager() = default;
  std::vector<CDevice*> m_devices;
};
