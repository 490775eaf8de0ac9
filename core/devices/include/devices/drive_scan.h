// The drive scan: removable drives with media become target devices in the device manager,
// listed by display name in drive order with the entry to select.
#pragma once

#include "devices/device.h"
#include "scsi_host/scsi_path_through.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// Process-wide state of the scan (UI thread only).
extern IScsiPathThrough* g_ScsiPathThrough;
extern bool g_DriveScanPending;
extern uint32_t g_KnownDriveMask;
extern int g_DeviceListIndex;
extern int g_SelectedDrive;
extern unsigned g_LastDeviceCount;

inline constexpr int kNoDeviceStringId = 300;

HRESULT CreateScsiPathThrough();
void ReleaseScsiPathThrough();

class CDriveDeviceList {
 public:
  CDriveDeviceList(char driveLetter, bool rescan);

  static CDevice* GetDevice(int driveIndex);

  QStringList m_names;
  int m_nCurrentIndex = -1;

 private:
  uint32_t ScanRemovableDrives();
  int ChooseCurrentIndex(int target);
};

void AddDriveDevice(int driveIndex);
// The kind and the display name; false when the drive gets no device at all.
bool ProbeDriveKind(int driveIndex, int* pKind, QString* pName);
CDevice* CreateDeviceOfKind(int kind, int driveIndex, const QString& name);

// Back to the state at process start (globals, an empty manager); for tests.
void ResetDriveScanForTests();
