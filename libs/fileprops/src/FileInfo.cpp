/*
 * Stores named properties for each file key in one map guarded by a mutex, reads and writes
 * registry DWORD values, writes the movie settings file, and pulls numbers out of device folder
 * and file names. Each public accessor takes an Access guard, and setters reach a record through
 * make while getters use find. Begin and End let one thread run several calls as a group that no
 * other thread can interleave. Every setter and every successful Delete bumps the changes_
 * counter.
 */
#include "fileprops/FileInfo.h"

#include <algorithm>

#include "fileprops/movie_settings_file.h"

namespace fileprops {

// One record per key. Every field starts at zero or empty, so a getter for a key that was never
// set returns the same value as a fresh record.
struct FileProperties {
  std::string name, url, type, createTime, updateTime, duration;
  std::string audioCodec, videoCodec, title, password, objectId, haldenStartTime, thumbnailPath;
  int contentsType = 0, imageIndex = 0, orientation = 0, existRest = 0, width = 0, height = 0;
  int codecType = 0, titleChange = 0, quillType = 0, bCheck = 0, deleteMM = 0;
  int32_t startTime = 0, time = 0, restTime = 0, preConTime = 0, frames = 0;
  int32_t bitRate = 0, audioBitRate = 0, videoBitRate = 0, rbCapsule = 0;
  int64_t size = 0, dateTime = 0;
  double frameRate = 0;
  FileTime haldenFileTime = 0;
  bool hasHaldenFileTime = false;

  ~FileProperties() { wipe(password); }

  // Zeroes the bytes the string holds and then empties it. The capacity stays allocated but holds
  // only zeros.
  static void wipe(std::string& secret) {
    // volatile stores so that the compiler keeps them although the text dies next.
    volatile char* bytes = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
    secret.clear();
  }
};

// Holds the object's lock; waits first while another thread is inside a Begin/End bracket.
class CFileInfo::Access {
 public:
  // Holds mutex_ for the guard's whole lifetime. A thread that owns the open Begin/End bracket
  // gets through at once, so its own calls inside the bracket do not deadlock. Other threads wait
  // on bracketFree_ until the depth is back to zero.
  explicit Access(const CFileInfo& info) : lock_(info.mutex_) {
    const auto self = std::this_thread::get_id();
    info.bracketFree_.wait(lock_, [&] {
      return info.bracketDepth_ == 0 || info.bracketOwner_ == self;
    });
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

CFileInfo::CFileInfo() = default;
CFileInfo::~CFileInfo() = default;

// --- Registry keys ---------------------------------------------------------------------

namespace {

// Tries create first and falls back to open when create gives an invalid key. The result may still
// be invalid.
lp::reg::Key createOrOpen(lp::reg::Hive hive, const char* path) {
  lp::reg::Key key = lp::reg::Key::create(hive, path);
  if (!key.valid()) key = lp::reg::Key::open(hive, path);
  return key;
}

// Returns 0 on success, otherwise a Status cast to long. It returns Failed when the key is
// invalid, value is null, or the stored value is not a four-byte DWORD, and in those cases *value
// is left unchanged.
long readDword(const lp::reg::Key& key, std::string_view name, uint32_t* value) {
  if (!key.valid() || value == nullptr) return static_cast<long>(lp::reg::Status::Failed);
  uint32_t type = 0;
  uint32_t read = 0;
  uint32_t size = sizeof read;
  const lp::reg::Status status = key.read(name, &type, &read, &size);
  if (status != lp::reg::Status::Ok) return static_cast<long>(status);
  if (type != lp::reg::kDword || size != sizeof read) {
    return static_cast<long>(lp::reg::Status::Failed);
  }
  *value = read;
  return 0;
}

// A negative int is stored as its unsigned 32-bit pattern, so -1 becomes 0xFFFFFFFF.
long writeDword(const lp::reg::Key& key, std::string_view name, int value) {
  if (!key.valid()) return static_cast<long>(lp::reg::Status::Failed);
  return static_cast<long>(key.writeDword(name, static_cast<uint32_t>(value)));
}

}  // namespace

// The current-user keys use create only, with no open fallback.
CFileInfo::HKEY CFileInfo::GetRegCurrentUserHandleVersion() {
  return lp::reg::Key::create(lp::reg::Hive::CurrentUser, kSettingsKeyPath);
}

CFileInfo::HKEY CFileInfo::GetRegCurrentUserHandle() {
  return lp::reg::Key::create(lp::reg::Hive::CurrentUser, kUserKeyPath);
}

CFileInfo::HKEY CFileInfo::GetRegLocalMachineHandle() {
  return createOrOpen(lp::reg::Hive::LocalMachine, kProductKeyPath);
}

CFileInfo::HKEY CFileInfo::GetRegLocalMachineUtilitiesHandle() {
  return createOrOpen(lp::reg::Hive::LocalMachine, kUtilitiesKeyPath);
}

void CFileInfo::CloseRegKeyHandle(HKEY& key) { key = HKEY(); }

long CFileInfo::GetRegCurrentUser(const HKEY& key, std::string_view name, uint32_t* value) {
  return readDword(key, name, value);
}

long CFileInfo::GetRegLocalMachine(const HKEY& key, std::string_view name, uint32_t* value) {
  return readDword(key, name, value);
}

long CFileInfo::SetRegCurrentUser(const HKEY& key, std::string_view name, int value) {
  return writeDword(key, name, value);
}

long CFileInfo::SetRegLocalMachine(const HKEY& key, std::string_view name, int value) {
  return writeDword(key, name, value);
}

// The values are not range-checked here, and the result is false when the shared folder or the
// write fails.
bool CFileInfo::SetMovieSettingsToINI(int quality, int sound, int squeezed) {
  return writeMovieSettingsFile(MovieSettings{quality, sound, squeezed});
}

// --- Per-file properties ---------------------------------------------------------------

void CFileInfo::Begin() {
  // Waits like Access does, then claims the bracket. Nested Begin calls from the owning thread
  // only raise the depth, so each one needs its own End.
  std::unique_lock<std::mutex> lock(mutex_);
  const auto self = std::this_thread::get_id();
  bracketFree_.wait(lock, [&] { return bracketDepth_ == 0 || bracketOwner_ == self; });
  bracketOwner_ = self;
  ++bracketDepth_;
}

void CFileInfo::End() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A call from a thread that does not own the bracket, or with no bracket open, is ignored.
  // Waiters are woken only when the outermost End drops the depth to zero, and the lock is
  // released first so they can take it.
  if (bracketDepth_ == 0 || bracketOwner_ != std::this_thread::get_id()) return;
  if (--bracketDepth_ == 0) {
    bracketOwner_ = std::thread::id();
    lock.unlock();
    bracketFree_.notify_all();
  }
}

// A key that is absent changes nothing and is not counted.
bool CFileInfo::Delete(std::string_view key) {
  Access access(*this);
  const auto it = files_.find(key);
  if (it == files_.end()) return false;
  files_.erase(it);
  changes_.fetch_add(1, std::memory_order_release);
  return true;
}

// The caller must already hold Access. The pointer is owned by the map and stays valid only until
// the key is deleted.
FileProperties* CFileInfo::find(std::string_view key) const {
  const auto it = files_.find(key);
  return it == files_.end() ? nullptr : it->second.get();
}

// The caller must already hold Access. A missing key gets a default record, so even setting a
// value to zero creates the entry.
FileProperties& CFileInfo::make(std::string_view key) {
  // Every setter comes here for the properties it changes.
  changes_.fetch_add(1, std::memory_order_release);
  auto it = files_.find(key);
  if (it == files_.end()) {
    it = files_.emplace(std::string(key), std::make_unique<FileProperties>()).first;
  }
  return *it->second;
}

template <typename T>
T CFileInfo::get(std::string_view key, T FileProperties::*member) const {
  Access access(*this);
  const FileProperties* file = find(key);
  // A missing key yields T{}, which matches a fresh record's defaults.
  return file ? file->*member : T{};
}

template <typename T, typename V>
void CFileInfo::set(std::string_view key, T FileProperties::*member, V value) {
  Access access(*this);
  // T(value) converts the argument, for example a string_view into an owned std::string.
  make(key).*member = T(value);
}

// Expands to a Set/Get pair over one FileProperties member, each taking the lock once through set
// or get.
#define LP_FILE_PROPERTY(Name, Type, ArgType, member)                                     \
  void CFileInfo::Set##Name(std::string_view key, ArgType value) {                        \
    set(key, &FileProperties::member, value);                                              \
  }                                                                                        \
  Type CFileInfo::Get##Name(std::string_view key) const {                                  \
    return get(key, &FileProperties::member);                                              \
  }

LP_FILE_PROPERTY(FileName, std::string, std::string_view, name)
LP_FILE_PROPERTY(FileUrl, std::string, std::string_view, url)
LP_FILE_PROPERTY(FileContentsType, int, int, contentsType)
LP_FILE_PROPERTY(ImageIndex, int, int, imageIndex)
LP_FILE_PROPERTY(FileOrientaion, int, int, orientation)
LP_FILE_PROPERTY(FileStartTime, int32_t, int32_t, startTime)
LP_FILE_PROPERTY(FileExistRest, int, int, existRest)
LP_FILE_PROPERTY(FileType, std::string, std::string_view, type)
LP_FILE_PROPERTY(FileCreateTime, std::string, std::string_view, createTime)
LP_FILE_PROPERTY(FileUpdateTime, std::string, std::string_view, updateTime)
LP_FILE_PROPERTY(FileSize, int64_t, int64_t, size)
LP_FILE_PROPERTY(FileWidth, int, int, width)
LP_FILE_PROPERTY(FileHeight, int, int, height)
LP_FILE_PROPERTY(FileTime, int32_t, int32_t, time)
LP_FILE_PROPERTY(FileRestTime, int32_t, int32_t, restTime)
LP_FILE_PROPERTY(FilePreConTime, int32_t, int32_t, preConTime)
LP_FILE_PROPERTY(FileFlame, int32_t, int32_t, frames)
LP_FILE_PROPERTY(FileDuration, std::string, std::string_view, duration)
LP_FILE_PROPERTY(FileDateTime, int64_t, int64_t, dateTime)
LP_FILE_PROPERTY(FileFrameRate, double, double, frameRate)
LP_FILE_PROPERTY(FileBitRate, int32_t, int32_t, bitRate)
LP_FILE_PROPERTY(FileAudioBitRate, int32_t, int32_t, audioBitRate)
LP_FILE_PROPERTY(FileVideoBitRate, int32_t, int32_t, videoBitRate)
LP_FILE_PROPERTY(FileAudioCodec, std::string, std::string_view, audioCodec)
LP_FILE_PROPERTY(FileVideoCodec, std::string, std::string_view, videoCodec)
LP_FILE_PROPERTY(FileTitle, std::string, std::string_view, title)
LP_FILE_PROPERTY(FileObjectID, std::string, std::string_view, objectId)
LP_FILE_PROPERTY(HaldenStartTime, std::string, std::string_view, haldenStartTime)
LP_FILE_PROPERTY(FileRBCapsule, int32_t, int32_t, rbCapsule)
LP_FILE_PROPERTY(FileCodecType, int, int, codecType)
LP_FILE_PROPERTY(FileTitleChange, int, int, titleChange)
LP_FILE_PROPERTY(FileQuillType, int, int, quillType)
LP_FILE_PROPERTY(FileThumnailPath, std::string, std::string_view, thumbnailPath)
LP_FILE_PROPERTY(FileBCheck, int, int, bCheck)
LP_FILE_PROPERTY(FileDeleteMM, int, int, deleteMM)

#undef LP_FILE_PROPERTY

void CFileInfo::SetFilePassword(std::string_view key, std::string_view value) {
  Access access(*this);
  FileProperties& file = make(key);
  // Zeroes the old secret before the assign, since assign may reuse the same buffer and leave old
  // bytes past the new length.
  FileProperties::wipe(file.password);
  file.password.assign(value);
}

std::string CFileInfo::GetFilePassword(std::string_view key) const {
  return get(key, &FileProperties::password);
}

CFileInfo::LengthProperties CFileInfo::GetFileLengthProperties(std::string_view key) const {
  // Reads the three fields under one lock, so they come from the same moment. A missing key gives
  // a default LengthProperties.
  Access access(*this);
  const FileProperties* file = find(key);
  if (file == nullptr) return {};
  return {file->time, file->restTime, file->titleChange};
}

void CFileInfo::SetHaldenFileTime(std::string_view key, FileTime value) {
  Access access(*this);
  FileProperties& file = make(key);
  file.haldenFileTime = value;
  // The flag tells a stored zero apart from a value that was never set.
  file.hasHaldenFileTime = true;
}

bool CFileInfo::GetHaldenFileTime(std::string_view key, FileTime* value) const {
  Access access(*this);
  const FileProperties* file = find(key);
  if (file == nullptr || !file->hasHaldenFileTime) return false;
  // A null value only tests whether a time is present.
  if (value != nullptr) *value = file->haldenFileTime;
  return true;
}

// --- Device file naming ----------------------------------------------------------------

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameChar(char c) {
  return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isAlnum(char c) { return isNameChar(c) && c != '_'; }

// Returns -1 as soon as any character is not a digit, and an empty view gives 0.
int digitsValue(std::string_view digits) {
  int value = 0;
  for (char c : digits) {
    if (!isDigit(c)) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// True only when name[dot] is '.', exactly three letters or digits follow, and nothing comes after
// them. Underscores are not allowed there.
bool hasExtension(std::string_view name, size_t dot) {
  return name.size() == dot + 4 && name[dot] == '.' &&
         std::all_of(name.begin() + dot + 1, name.end(), isAlnum);
}

}  // namespace

int CFileInfo::_get_dcf_dir_number_from_dir_name(std::string_view name) {
  // Takes an eight-character name with three leading digits and five letters, digits or
  // underscores, so "100MEDIA" gives 100. Any failed check, a non-digit such as "10XMEDIA", and
  // "000MEDIA" all give 0.
  if (name.size() != 8 || !std::all_of(name.begin() + 3, name.end(), isNameChar)) return 0;
  return std::max(0, digitsValue(name.substr(0, 3)));
}

int CFileInfo::_get_dcf_file_number_from_file_name(std::string_view name) {
  // Takes a twelve-character name of four name characters, four digits, a dot and three letters or
  // digits, so "DSC_0042.JPG" gives 42.
  if (!hasExtension(name, 8) || !std::all_of(name.begin(), name.begin() + 4, isNameChar)) {
    return 0;
  }
  return std::max(0, digitsValue(name.substr(4, 4)));
}

int CFileInfo::_get_mqroot_file_number_from_file_name(std::string_view name) {
  // Takes three letters or digits, five digits and a three-character extension, so "MOV00017.MP4"
  // gives 17.
  if (!hasExtension(name, 8) || !std::all_of(name.begin(), name.begin() + 3, isAlnum)) return 0;
  return std::max(0, digitsValue(name.substr(3, 5)));
}

}  // namespace fileprops
