// CFileInfo: the suite's settings keys and the per-file property store of the pages.
// Key handles are lp::reg::Key values (an invalid Key stands for a handle that could not be
// had). Per-file properties live in this object's memory only, keyed by the file's path, and
// vanish with it: a page that must keep them across runs saves its own list.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/registry.h"

namespace fileprops {

// Key paths of the suite's settings (below the hive each names).
inline constexpr char kSettingsKeyPath[] = "SOFTWARE\\Orvane Corporation\\Lumaport 3\\Settings";
inline constexpr char kUserKeyPath[] = "SOFTWARE\\Orvane Corporation\\Fileprops";
inline constexpr char kProductKeyPath[] = "SOFTWARE\\Orvane Corporation\\Lumaport 3";
inline constexpr char kUtilitiesKeyPath[] =
    "SOFTWARE\\Orvane Corporation\\Lumaport 3\\Lumaport Utilities";

// A time as FILETIME counts it: 100 ns ticks since 1601-01-01 UTC.
using FileTime = uint64_t;

struct FileProperties;

class CFileInfo {
 public:
  using HKEY = lp::reg::Key;

  CFileInfo();
  virtual ~CFileInfo();
  CFileInfo(const CFileInfo&) = delete;
  CFileInfo& operator=(const CFileInfo&) = delete;

  // --- Registry keys -------------------------------------------------------------------
  // Each opens (creating when missing) its key for reading and writing; an invalid key
  // when the store cannot give it. The machine keys fall back to a read-only open when
  // the machine store refuses the creation.
  HKEY GetRegCurrentUserHandleVersion();     // HKCU ...\Lumaport 3\Settings
  HKEY GetRegCurrentUserHandle();            // HKCU ...\Fileprops (DISPALY)
  HKEY GetRegLocalMachineHandle();           // HKLM ...\Lumaport 3
  HKEY GetRegLocalMachineUtilitiesHandle();  // HKLM ...\Lumaport 3\Lumaport Utilities
  void CloseRegKeyHandle(HKEY& key);

  // DWORD access: 0 when the value was read (a REG_DWORD of 4 bytes), non-zero otherwise;
  // the variable is untouched on failure.
  long GetRegCurrentUser(const HKEY& key, std::string_view name, uint32_t* value);
  long GetRegLocalMachine(const HKEY& key, std::string_view name, uint32_t* value);
  long SetRegCurrentUser(const HKEY& key, std::string_view name, int value);
  long SetRegLocalMachine(const HKEY& key, std::string_view name, int value);

  // Hands profile, sound and squeeze to the converters without a parameter block
  // (movie_settings_file.h). False when the file cannot be written.
  static bool SetMovieSettingsToINI(int quality, int sound, int squeezed);

  // --- Per-file properties -------------------------------------------------------------
  // Begin/End bracket a reader's setters: while one thread is inside a bracket, other
  // threads wait before touching this object's properties, so they never see half a set.
  // Brackets nest on one thread; an End without a Begin is ignored.
  void Begin();
  void End();
  // Forgets every property of a path. False when none was kept.
  bool Delete(std::string_view key);
  // Grows with every setter and every Delete: a reader that kept answers compares it, without
  // waiting for a bracket, to know whether any property may have changed since.
  uint64_t GetChangeCount() const { return changes_.load(std::memory_order_acquire); }

  // Getters answer 0 or the empty text when the path or the property is unknown.
  void SetFileName(std::string_view key, std::string_view value);
  std::string GetFileName(std::string_view key) const;
  void SetFileUrl(std::string_view key, std::string_view value);
  std::string GetFileUrl(std::string_view key) const;
  void SetFileContentsType(std::string_view key, int value);
  int GetFileContentsType(std::string_view key) const;
  void SetImageIndex(std::string_view key, int value);
  int GetImageIndex(std::string_view key) const;
  void SetFileOrientaion(std::string_view key, int value);
  int GetFileOrientaion(std::string_view key) const;
  void SetFileStartTime(std::string_view key, int32_t ms);
  int32_t GetFileStartTime(std::string_view key) const;
  void SetFileExistRest(std::string_view key, int value);
  int GetFileExistRest(std::string_view key) const;
  void SetFileType(std::string_view key, std::string_view value);
  std::string GetFileType(std::string_view key) const;
  void SetFileCreateTime(std::string_view key, std::string_view value);
  std::string GetFileCreateTime(std::string_view key) const;
  void SetFileUpdateTime(std::string_view key, std::string_view value);
  std::string GetFileUpdateTime(std::string_view key) const;
  void SetFileSize(std::string_view key, int64_t bytes);
  int64_t GetFileSize(std::string_view key) const;
  void SetFileWidth(std::string_view key, int value);
  int GetFileWidth(std::string_view key) const;
  void SetFileHeight(std::string_view key, int value);
  int GetFileHeight(std::string_view key) const;
  void SetFileTime(std::string_view key, int32_t ms);  // duration
  int32_t GetFileTime(std::string_view key) const;
  void SetFileRestTime(std::string_view key, int32_t ms);
  int32_t GetFileRestTime(std::string_view key) const;
  void SetFilePreConTime(std::string_view key, int32_t ms);
  int32_t GetFilePreConTime(std::string_view key) const;
  void SetFileFlame(std::string_view key, int32_t frames);
  int32_t GetFileFlame(std::string_view key) const;
  void SetFileDuration(std::string_view key, std::string_view text);
  std::string GetFileDuration(std::string_view key) const;
  // Recording date in seconds since 1970 (0 when unknown).
  void SetFileDateTime(std::string_view key, int64_t seconds);
  int64_t GetFileDateTime(std::string_view key) const;
  void SetFileFrameRate(std::string_view key, double fps);
  double GetFileFrameRate(std::string_view key) const;
  void SetFileBitRate(std::string_view key, int32_t value);
  int32_t GetFileBitRate(std::string_view key) const;
  void SetFileAudioBitRate(std::string_view key, int32_t value);
  int32_t GetFileAudioBitRate(std::string_view key) const;
  void SetFileVideoBitRate(std::string_view key, int32_t value);
  int32_t GetFileVideoBitRate(std::string_view key) const;
  void SetFileAudioCodec(std::string_view key, std::string_view value);
  std::string GetFileAudioCodec(std::string_view key) const;
  void SetFileVideoCodec(std::string_view key, std::string_view value);
  std::string GetFileVideoCodec(std::string_view key) const;
  void SetFileTitle(std::string_view key, std::string_view value);
  std::string GetFileTitle(std::string_view key) const;
  // The protection text of a picker item. Kept in memory only and wiped when forgotten.
  void SetFilePassword(std::string_view key, std::string_view value);
  std::string GetFilePassword(std::string_view key) const;
  void SetFileObjectID(std::string_view key, std::string_view value);
  std::string GetFileObjectID(std::string_view key) const;
  // Recording start of a picker item: its own text, or a file time.
  void SetHaldenStartTime(std::string_view key, std::string_view value);
  std::string GetHaldenStartTime(std::string_view key) const;
  void SetHaldenFileTime(std::string_view key, FileTime value);
  // False when no file time was stored for the path.
  bool GetHaldenFileTime(std::string_view key, FileTime* value) const;
  void SetFileRBCapsule(std::string_view key, int32_t capsuleId);
  int32_t GetFileRBCapsule(std::string_view key) const;
  void SetFileCodecType(std::string_view key, int value);
  int GetFileCodecType(std::string_view key) const;
  void SetFileTitleChange(std::string_view key, int value);
  int GetFileTitleChange(std::string_view key) const;
  // The two lengths and the title flag through one lookup, for a reader that takes all three
  // of many paths at once (the capacity count).
  struct LengthProperties {
    int32_t timeMs = 0;
    int32_t restMs = 0;
    int titleChange = 0;
  };
  LengthProperties GetFileLengthProperties(std::string_view key) const;
  void SetFileQuillType(std::string_view key, int value);  // picker kind
  int GetFileQuillType(std::string_view key) const;
  void SetFileThumnailPath(std::string_view key, std::string_view path);
  std::string GetFileThumnailPath(std::string_view key) const;  // empty: none
  void SetFileBCheck(std::string_view key, int value);
  int GetFileBCheck(std::string_view key) const;
  void SetFileDeleteMM(std::string_view key, int value);
  int GetFileDeleteMM(std::string_view key) const;

  // --- Device file naming --------------------------------------------------------------
  // Folder number of a camera folder name ("100ABCDE" -> 100); 0 when the name has no
  // three leading digits followed by five name characters.
  static int _get_dcf_dir_number_from_dir_name(std::string_view name);
  // File number of a camera file name ("DSC_0042.JPG" -> 42); 0 when the name is not four
  // name characters, four digits, a dot and a three-character extension.
  static int _get_dcf_file_number_from_file_name(std::string_view name);
  // File number of a player file name ("M4V00001.MP4" -> 1); 0 when the name is not three
  // letters or digits, five digits, a dot and a three-character extension.
  static int _get_mqroot_file_number_from_file_name(std::string_view name);

 private:
  // Finds (or with create, makes) the properties of a path; the caller holds the lock.
  FileProperties* find(std::string_view key) const;
  FileProperties& make(std::string_view key);

  class Access;  // waits for another thread's bracket, then locks
  template <typename T>
  T get(std::string_view key, T FileProperties::*member) const;
  template <typename T, typename V>
  void set(std::string_view key, T FileProperties::*member, V value);

  mutable std::mutex mutex_;
  mutable std::condition_variable bracketFree_;
  std::thread::id bracketOwner_;
  int bracketDepth_ = 0;
  std::map<std::string, std::unique_ptr<FileProperties>, std::less<>> files_;
  std::atomic<uint64_t> changes_{0};
};

}  // namespace fileprops
