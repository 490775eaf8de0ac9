/*
 * Reads and writes the program's settings through CFileInfo handles and lp::reg keys. Each DWORD
 * setting is a Get/Set pair over getDword and setDword, which open the key a Handle names, act on
 * it and close it. A getter writes a missing value's default back, leaves an unreadable store
 * alone, and may replace an out-of-range answer. Texts and folders go through readTextValue with
 * the same split between missing and unreadable. The proxy password is stored RC4-encrypted as a
 * binary value, and the name tables load the resource strings whose order gives the stored
 * indices.
 */
#include "settings/settings_store.h"

#include <nettle/arcfour.h>
#include <nettle/md5.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fileprops/FileInfo.h"
#include "platform/global_names.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/shared_names.h"
#include "settings/install_defaults.h"
#include "text_value.h"

namespace lp::settings {

// Gets its result in two steps: a bounded read into a zeroed buffer, then a type check. On any
// failure the buffer is zeroed again, so a caller never sees part of a rejected value.
bool readTextValue(const lp::reg::Key& key, const char* name, char* buffer, size_t size,
                   bool plainOnly, lp::reg::Status* status) {
  lp::reg::Status ignored = lp::reg::Status::Failed;
  // With no status pointer given, the answer goes to a local, so the code below can always assign
  // through result.
  lp::reg::Status& result = status ? *status : ignored;
  result = lp::reg::Status::Failed;
  if (buffer == nullptr || size == 0) return false;
  std::memset(buffer, 0, size);
  if (!key.valid()) return false;
  uint32_t type = 0;
  // One byte is held back for the terminator. With size 8 the store may fill at most 7 bytes, and
  // the zeroed eighth byte ends the text. The cap only matters where size_t is wider than 32 bits.
  uint32_t length = static_cast<uint32_t>(std::min<size_t>(size - 1, UINT32_MAX));
  result = key.read(name, &type, buffer, &length);
  // REG_SZ always passes, and REG_EXPAND_SZ passes only when plainOnly is false. Every other type
  // counts as a failure even though the read succeeded, and status is then left at Ok.
  if (result != lp::reg::Status::Ok ||
      (type != lp::reg::kSz && (plainOnly || type != lp::reg::kExpandSz))) {
    std::memset(buffer, 0, size);
    return false;
  }
  return true;
}

uint32_t WatchedSetting::value() {
  // The count is taken before the read: a write during it moves the count again, and a
  // default the getter writes back costs one more read, not a stale value.
  const uint64_t count = lp::reg::changeCount(lp::reg::Hive::CurrentUser);
  // The cached value_ answers until the current-user change count moves. Any write to that hive,
  // including one to an unrelated value, causes one fresh read through get_.
  if (count != seen_) {
    get_(&value_);
    seen_ = count;
  }
  return value_;
}

}  // namespace lp::settings

using fileprops::CFileInfo;
using lp::settings::readTextValue;

namespace {

// The keys the accessors reach through CFileInfo.
enum class Handle { Settings, User, Utilities, Product };

// Each call returns a newly opened handle, which the caller must close through the same CFileInfo.
CFileInfo::HKEY openHandle(CFileInfo& info, Handle handle) {
  switch (handle) {
    case Handle::Settings: return info.GetRegCurrentUserHandleVersion();
    case Handle::User: return info.GetRegCurrentUserHandle();
    case Handle::Utilities: return info.GetRegLocalMachineUtilitiesHandle();
    case Handle::Product: return info.GetRegLocalMachineHandle();
  }
  // Reached only for a value outside the four enumerators, and gives a default-constructed handle.
  return {};
}

enum class DwordRead { Read, Missing, Unreadable };

// Missing: no such value, or one that is not a DWORD (as the registry answered with another
// type), which the getter repairs. Unreadable: the store could not be read (busy, damaged);
// whatever it holds stays.
DwordRead readDword(const lp::reg::Key& key, const char* name, uint32_t* value) {
  // An invalid key counts as Failed, so it reads as Unreadable rather than Missing, and no default
  // is written to it.
  lp::reg::Value stored;
  const lp::reg::Status status = key.valid() ? key.read(name, stored) : lp::reg::Status::Failed;
  if (status == lp::reg::Status::NotFound) return DwordRead::Missing;
  if (status != lp::reg::Status::Ok) return DwordRead::Unreadable;
  // A value of the right type but not exactly 4 bytes long is also treated as Missing, so the
  // getter overwrites it with the default.
  if (stored.type != lp::reg::kDword || stored.data.size() != sizeof *value)
    return DwordRead::Missing;
  std::memcpy(value, stored.data.data(), sizeof *value);  // little-endian, as the store keeps it
  return DwordRead::Read;
}

// The DWORD getter of every value: read; a missing value gives the default, which is written
// back on the same key (a refused write-back is ignored); an unreadable store gives the
// default and is left alone. Then the range check, whose replacement is answered but not
// stored.
void getDword(Handle handle, const char* name, uint32_t fallback, uint32_t* value,
              uint32_t maximum = UINT32_MAX, uint32_t replacement = 0) {
  if (value == nullptr) return;
  CFileInfo info;
  CFileInfo::HKEY key = openHandle(info, handle);
  const DwordRead read = readDword(key, name, value);
  // readDword leaves *value untouched unless it answers Read, so the fallback is set here for both
  // other outcomes.
  if (read != DwordRead::Read) *value = fallback;
  // This write-back happens only for Missing. For example, GetVideoRecordType with no stored value
  // answers 2 and stores 2.
  if (read == DwordRead::Missing) info.SetRegCurrentUser(key, name, static_cast<int>(fallback));
  // The range check comes after the fallback, so it also covers a stored value. GetVideoRecordType
  // reading 9 answers 2 (maximum 7, replacement 2), while the store keeps 9.
  if (*value > maximum) *value = replacement;
  info.CloseRegKeyHandle(key);
}

// The Utilities handle is written through the local-machine setter and every other handle through
// the current-user setter. The value is written unchecked: getters enforce ranges only when
// reading.
void setDword(Handle handle, const char* name, int value) {
  CFileInfo info;
  CFileInfo::HKEY key = openHandle(info, handle);
  if (handle == Handle::Utilities) {
    info.SetRegLocalMachine(key, name, value);
  } else {
    info.SetRegCurrentUser(key, name, value);
  }
  info.CloseRegKeyHandle(key);
}

// Stores a text without its terminator; with emptyAsZero an empty text is one zero byte.
void writeText(const lp::reg::Key& key, const char* name, const char* text, bool emptyAsZero) {
  if (!key.valid()) return;
  const size_t length = text ? std::strlen(text) : 0;
  // Gives the empty write a valid data pointer. With emptyAsZero the stored value is this single
  // zero byte, otherwise it has length zero.
  static const char kZero = 0;
  if (length == 0) {
    key.write(name, lp::reg::kSz, &kZero, emptyAsZero ? 1 : 0);
  } else {
    key.write(name, lp::reg::kSz, text, length);
  }
}

void setText(Handle handle, const char* name, const char* text, bool emptyAsZero) {
  CFileInfo info;
  CFileInfo::HKEY key = openHandle(info, handle);
  writeText(key, name, text, emptyAsZero);
  info.CloseRegKeyHandle(key);
}

// Copies text into a zero-filled buffer; the empty text when it does not fit.
void copyText(const std::string& text, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  std::memset(buffer, 0, size);
  // Needs room for the terminator. With size 5, "abcd" is copied, while "abcde" leaves the buffer
  // empty.
  if (text.size() < size) std::memcpy(buffer, text.data(), text.size());
}

bool isFolder(const char* path) {
  std::error_code ec;
  // The error_code overload makes an inaccessible path return false instead of throwing. An empty
  // buffer, which is what a failed readTextValue leaves, is rejected before the filesystem is
  // asked.
  return path[0] != 0 && std::filesystem::is_directory(path, ec);
}

// GetRssFolder and GetSaveFolder: the stored folder while it exists, else the default one.
void getFolder(Handle handle, const char* name, int type, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  CFileInfo info;
  CFileInfo::HKEY key = openHandle(info, handle);
  lp::reg::Status status = lp::reg::Status::Failed;
  const bool read = readTextValue(key, name, buffer, size, false, &status);
  // This covers three cases: no value, a value that is not a folder (including one that no longer
  // exists), and an unreadable store. All three answer the default folder made for the given type.
  if (!read || !isFolder(buffer)) {
    MakeDefaultVideoFolder(buffer, type, size);
    // A folder that is gone, or no value at all, is replaced; an unreadable one is kept.
    if (read || status == lp::reg::Status::NotFound) writeText(key, name, buffer, false);
  }
  info.CloseRegKeyHandle(key);
}

// The binary value holding the encrypted proxy password, shared by the read, store and clear
// functions below.
constexpr char kSettingsName[] = "RSS_PROXY_USER_PWD";

// --- Proxy password cipher -------------------------------------------------------------------
// RC4 keyed with the first 40 bits of the MD5 of the pass phrase, padded with eleven zero
// bytes: the key the default provider derives for RC4, so that every program of the suite
// that shares the pass phrase reads the others' passwords.
class PasswordCipher {
 public:
  // Keys the cipher from the pass phrase value in the product key. It fails when that key is
  // unusable, the value is unreadable, or the phrase is not exactly kPassPhraseLength long. On
  // failure rc4_ stays zeroed, so callers must not call crypt.
  bool init() {
    CFileInfo info;
    CFileInfo::HKEY product = info.GetRegLocalMachineHandle();
    std::string phrase;
    const bool read = product.valid() &&
                      product.readString(lp::settings::kPassPhraseValue, phrase) ==
                          lp::reg::Status::Ok &&
                      phrase.size() == lp::settings::kPassPhraseLength;
    if (read) {
      uint8_t digest[MD5_DIGEST_SIZE];
      md5_ctx md5;
      md5_init(&md5);
      md5_update(&md5, phrase.size(), reinterpret_cast<const uint8_t*>(phrase.data()));
      md5_digest(&md5, sizeof digest, digest);
      // Sixteen bytes: five digest bytes followed by eleven zeros.
      uint8_t key[16] = {};
      std::memcpy(key, digest, 5);
      arcfour_set_key(&rc4_, sizeof key, key);
      wipe(key, sizeof key);
      wipe(digest, sizeof digest);
    }
    // The phrase copy is wiped whether or not the key was set.
    wipe(phrase.data(), phrase.size());
    return read;
  }
  // RC4 encrypts and decrypts with the same operation, in place. The keystream advances with each
  // call, so each message needs a freshly initialised cipher.
  void crypt(uint8_t* data, size_t length) { arcfour_crypt(&rc4_, length, data, data); }
  ~PasswordCipher() { wipe(&rc4_, sizeof rc4_); }

  // Writes through volatile so the zeroing of buffers about to be freed cannot be dropped as dead
  // stores.
  static void wipe(void* data, size_t length) {
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) bytes[i] = 0;
  }

 private:
  // Holds the key schedule; the destructor wipes it.
  arcfour_ctx rc4_{};
};

}  // namespace

// --- DWORD values --------------------------------------------------------------------------

void GetVideoRecordType(uint32_t* v) { getDword(Handle::Settings, "VIDEO_RECORD_TYPE", 2, v, 7, 2); }
void SetVideoRecordType(int v) { setDword(Handle::Settings, "VIDEO_RECORD_TYPE", v); }
// Range 0..2 matches the three entries of LoadVideoCodecNames, whose index is the value stored
// here.
void GetVideoCodec(uint32_t* v) { getDword(Handle::Settings, "VIDEO_CODEC", 0, v, 2, 0); }
void SetVideoCodec(int v) { setDword(Handle::Settings, "VIDEO_CODEC", v); }
// Range 0..4 matches the five entries of LoadVideoQualityNames.
void GetVideoQuality(uint32_t* v) { getDword(Handle::Settings, "VIDEO_QUALITY", 0, v, 4, 0); }
void SetVideoQuality(int v) { setDword(Handle::Settings, "VIDEO_QUALITY", v); }
void GetVideoSqueezed(uint32_t* v) { getDword(Handle::Settings, "VIDEO_SQUEEZED", 0, v); }
void SetVideoSqueezed(int v) { setDword(Handle::Settings, "VIDEO_SQUEEZED", v); }
void GetVideoSound(uint32_t* v) { getDword(Handle::Settings, "VIDEO_SOUND", 0, v); }
void SetVideoSound(int v) { setDword(Handle::Settings, "VIDEO_SOUND", v); }
void GetDisplay(uint32_t* v) { getDword(Handle::User, "DISPALY", 1, v); }
void SetDisplay(int v) { setDword(Handle::User, "DISPALY", v); }
void GetDivideEnable(uint32_t* v) { getDword(Handle::Utilities, "DIVIDE_ENABLE", 0, v); }
void SetDivideEnable(int v) { setDword(Handle::Utilities, "DIVIDE_ENABLE", v); }
void GetDivideTime(uint32_t* v) { getDword(Handle::Utilities, "DIVIDE_TIME", 5, v); }
void SetDivideTime(int v) { setDword(Handle::Utilities, "DIVIDE_TIME", v); }
void GetTranscodeAll(uint32_t* v) { getDword(Handle::Settings, "TRANSCODE_ALL", 1, v); }
void SetTranscodeAll(int v) { setDword(Handle::Settings, "TRANSCODE_ALL", v); }
void GetAutoTransfer(uint32_t* v) { getDword(Handle::Settings, "AUTO_TRANSFER", 0, v); }
void SetAutoTransfer(int v) { setDword(Handle::Settings, "AUTO_TRANSFER", v); }
void GetWaitTime(uint32_t* v) { getDword(Handle::Settings, "WAIT_TIME", 5, v); }
// The minutes are kept within 0..INT_MAX/60, so multiplying by 60 cannot overflow int. With a
// 32-bit int the bound is 35791394 minutes, or 2147483640 seconds.
int WaitTimeSeconds(uint32_t minutes) { return lp::reg::numberInRange(minutes, 0, INT_MAX / 60) * 60; }
void SetWaitTime(int v) { setDword(Handle::Settings, "WAIT_TIME", v); }

void GetRssAutoUpdate(uint32_t* v) { getDword(Handle::Settings, "RSS_AUTO_UPDATE", 0, v); }
void SetRssAutoUpdate(int v) { setDword(Handle::Settings, "RSS_AUTO_UPDATE", v); }
void GetRssLastUpdateHTime(uint32_t* v) {
  getDword(Handle::Settings, "RSS_LAST_UPDATE_HTIME", 0xFFFFFFFFu, v);
}
void GetRssLastUpdateLTime(uint32_t* v) {
  getDword(Handle::Settings, "RSS_LAST_UPDATE_LTIME", 0xFFFFFFFFu, v);
}
void SetRssLastUpdateHTime(int v) { setDword(Handle::Settings, "RSS_LAST_UPDATE_HTIME", v); }
void SetRssLastUpdateLTime(int v) { setDword(Handle::Settings, "RSS_LAST_UPDATE_LTIME", v); }
void GetRssUpdateInterval(uint32_t* v) { getDword(Handle::Settings, "RSS_UPDATE_INTERVAL", 0, v); }
void SetRssUpdateInterval(int v) { setDword(Handle::Settings, "RSS_UPDATE_INTERVAL", v); }
void GetRssAddEpisode(uint32_t* v) { getDword(Handle::Settings, "RSS_ADD_EPISODE", 0, v); }
void SetRssAddEpisode(int v) { setDword(Handle::Settings, "RSS_ADD_EPISODE", v); }
void GetRssAddToLList(uint32_t* v) { getDword(Handle::Settings, "RSS_ADDTO_LLIST", 0, v); }
void SetRssAddToLList(int v) { setDword(Handle::Settings, "RSS_ADDTO_LLIST", v); }
void GetRssAutoDelete(uint32_t* v) { getDword(Handle::Settings, "RSS_AUTO_DELETE", 0, v); }
void SetRssAutoDelete(int v) { setDword(Handle::Settings, "RSS_AUTO_DELETE", v); }
void GetRssEpisodeNum(uint32_t* v) { getDword(Handle::Settings, "RSS_EPISODE_NUM", 5, v); }
void SetRssEpisodeNum(int v) { setDword(Handle::Settings, "RSS_EPISODE_NUM", v); }

void GetRssUseProxy(uint32_t* v) { getDword(Handle::Settings, "RSS_USE_PROXY", 0, v); }
void SetRssUseProxy(int v) { setDword(Handle::Settings, "RSS_USE_PROXY", v); }
void GetRssProxyPort(uint32_t* v) { getDword(Handle::Settings, "RSS_PROXY_PORT", 0, v); }
void SetRssProxyPort(int v) { setDword(Handle::Settings, "RSS_PROXY_PORT", v); }
void GetRssHoldOnUserPwd(uint32_t* v) { getDword(Handle::Settings, "RSS_HOLDON_USERPWD", 0, v); }
void SetRssHoldOnUserPwd(int v) { setDword(Handle::Settings, "RSS_HOLDON_USERPWD", v); }
void GetRssProxyAuthRequired(uint32_t* v) {
  getDword(Handle::Settings, "RSS_PROXY_AUTH_REQUIRED", 0, v);
}
void SetRssProxyAuthRequired(int v) { setDword(Handle::Settings, "RSS_PROXY_AUTH_REQUIRED", v); }

void GetTvRecordType(uint32_t* v) { getDword(Handle::Settings, "TV_RECORD_TYPE", 0, v); }
void SetTvRecordType(int v) { setDword(Handle::Settings, "TV_RECORD_TYPE", v); }
void GetFirstRun(uint32_t* v) { getDword(Handle::Settings, "LP_FIRST_RUN", 0, v); }
void SetFirstRun(int v) { setDword(Handle::Settings, "LP_FIRST_RUN", v); }

// A nonzero probe answers 1 when the named mutex exists and 0 otherwise. In that case the stored
// setting is neither read nor written.
void GetMovieRecordCheck(uint32_t* value, int probe) {
  if (value == nullptr) return;
  if (probe != 0) {
    *value = lp::NamedMutex::exists(lp::kMceMonitorRunningName) ? 1 : 0;
    return;
  }
  getDword(Handle::Settings, "MOVIE_RECORD_CHECK", 0, value);
}
void SetMovieRecordCheck(int v) { setDword(Handle::Settings, "MOVIE_RECORD_CHECK", v); }

void GetMovieConvertedCheck(uint32_t* value) {
  if (value == nullptr) return;
  getDword(Handle::Settings, "MOVIE_CONVERTED_CHECK", 1, value);
  // The stored value is the inverse of the answer for 0 and 1, and other values pass through
  // unchanged. A missing value is stored as 1 and read as 0.
  if (*value == 0) *value = 1;
  else if (*value == 1) *value = 0;
}

void SetMovieConvertedCheck(int value) {
  // Mirrors the getter's inversion, so Set(x) followed by Get returns x for every x.
  const int stored = value == 0 ? 1 : value == 1 ? 0 : value;
  setDword(Handle::Settings, "MOVIE_CONVERTED_CHECK", stored);
}

// --- Texts and folders -----------------------------------------------------------------------

namespace {
// The proxy texts: missing or unreadable, they read as empty; a missing one is stored as one
// zero byte.
void getProxyText(const char* name, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  CFileInfo info;
  CFileInfo::HKEY key = info.GetRegCurrentUserHandleVersion();
  lp::reg::Status status = lp::reg::Status::Failed;
  // Only NotFound creates the value, as a single zero byte. For any other failure the zeroed
  // buffer is answered and the store is left as it is.
  if (!readTextValue(key, name, buffer, size, false, &status) &&
      status == lp::reg::Status::NotFound)
    writeText(key, name, "", true);
  info.CloseRegKeyHandle(key);
}
}  // namespace

void GetRssProxyAddress(char* buffer, size_t size) {
  getProxyText("RSS_PROXY_ADDRESS", buffer, size);
}
void SetRssProxyAddress(const char* text) {
  setText(Handle::Settings, "RSS_PROXY_ADDRESS", text, true);
}

void GetRssProxyUserName(char* buffer, size_t size) {
  getProxyText("RSS_PROXY_USER_NAME", buffer, size);
}
void SetRssProxyUserName(const char* text) {
  setText(Handle::Settings, "RSS_PROXY_USER_NAME", text, true);
}

void GetRssFolder(char* buffer, int size) {
  // A non-positive int is rejected before the conversion, where -1 would otherwise become a huge
  // size_t.
  if (size <= 0) return;
  getFolder(Handle::Settings, "RSS_FOLDER", 2, buffer, static_cast<size_t>(size));
}
void StoreRssFolder(const char* path) { setText(Handle::Settings, "RSS_FOLDER", path, false); }

void GetSaveFolder(char* buffer, size_t size) {
  getFolder(Handle::Utilities, "SAVE_FOLDER", 1, buffer, size);
}
void SetSaveFolder(const char* path) { setText(Handle::Utilities, "SAVE_FOLDER", path, false); }

void GetSupportSiteAddress(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  CFileInfo info;
  CFileInfo::HKEY key = info.GetRegLocalMachineHandle();
  lp::reg::Status status = lp::reg::Status::Failed;
  // On failure the built-in address is answered. It is written back only when the value does not
  // exist, so an unreadable one is not overwritten.
  if (!readTextValue(key, "SUPPORT_SITE_ADDRESS", buffer, size, false, &status)) {
    copyText(lp::settings::kSupportSiteAddress, buffer, size);
    if (status == lp::reg::Status::NotFound)
      writeText(key, "SUPPORT_SITE_ADDRESS", lp::settings::kSupportSiteAddress, false);
  }
  info.CloseRegKeyHandle(key);
}

namespace {

// Returns Failed as a long for a null pointer or an unusable product key, and 0 otherwise. A
// switch that is unreadable answers 0 and is never written back.
long getProductSwitch(const char* name, uint32_t* value) {
  if (value == nullptr) return static_cast<long>(lp::reg::Status::Failed);
  CFileInfo info;
  const CFileInfo::HKEY key = info.GetRegLocalMachineHandle();
  if (!key.valid()) return static_cast<long>(lp::reg::Status::Failed);
  uint32_t read = 0;
  *value = key.readDword(name, read) == lp::reg::Status::Ok ? read : 0;
  return 0;
}

}  // namespace

long GetEnableTlSupport(uint32_t* value) { return getProductSwitch("ENABLE_TL_SUPPORT", value); }
long GetEnableMobilePhoneSupport(uint32_t* value) {
  return getProductSwitch("ENABLE_MOBILE_PHONE_SUPPORT", value);
}

// Type 1 gives the shared folder and any other type the per-user folder under the videos folder.
// Both are created if needed. The path is copied with copyText, so a buffer too small for it
// receives the empty text.
void MakeDefaultVideoFolder(char* buffer, int type, size_t size) {
  std::filesystem::path folder;
  if (type == 1) {
    // Shared by every account of the machine; sticky, so nobody removes or replaces another's
    // videos (its parent keeps the plain shared mode).
    folder = lp::shared::pathOf("Lumaport/ConvertedVideos");
    lp::shared::prepareFolder(folder);
  } else {
    folder = lp::paths::videos() / "Lumaport" / "RSS";
    lp::paths::ensureFolder(folder, 0755);
  }
  copyText(folder.string(), buffer, size);
}

bool IsFeedUpdateRunning() { return lp::NamedMutex::exists("LP3UPDATAINGEVENT061124"); }

// Always answers false, which matches the no-op DeleteVirtualStoreCopy.
bool HasVirtualStoreCopy() { return false; }

// Windows may virtualise the machine-wide utilities key per user; Linux never does.
void DeleteVirtualStoreCopy() {}

// --- Proxy password --------------------------------------------------------------------------

int DecryptProxyPassword(char* buffer, int size) {
  // Returns 1 for success and 0 otherwise. The buffer is zeroed first, so on 0 it holds the empty
  // text.
  if (buffer == nullptr || size <= 0) return 0;
  std::memset(buffer, 0, static_cast<size_t>(size));
  CFileInfo info;
  CFileInfo::HKEY key = info.GetRegCurrentUserHandleVersion();
  lp::reg::Value stored;
  int result = 0;
  if (key.valid() && key.read(kSettingsName, stored) == lp::reg::Status::Ok &&
      stored.type == lp::reg::kBinary) {
    // A zero-length value is a stored empty password, and it succeeds without needing the pass
    // phrase.
    if (stored.data.empty()) {
      result = 1;
    } else if (stored.data.size() < static_cast<size_t>(size)) {
      PasswordCipher cipher;
      if (cipher.init()) {
        cipher.crypt(stored.data.data(), stored.data.size());
        std::memcpy(buffer, stored.data.data(), stored.data.size());
        result = 1;
      }
    }
  }
  // The decrypted bytes left in stored are wiped whether or not the decryption ran.
  PasswordCipher::wipe(stored.data.data(), stored.data.size());
  info.CloseRegKeyHandle(key);
  return result;
}

void GetProxyPassword(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  std::memset(buffer, 0, static_cast<size_t>(size));
  {
    CFileInfo info;
    CFileInfo::HKEY key = info.GetRegCurrentUserHandleVersion();
    lp::reg::Value stored;
    // A missing value is created as an empty password. A value that cannot be read for another
    // reason is left alone.
    if (key.valid() && key.read(kSettingsName, stored) == lp::reg::Status::NotFound) {
      key.write(kSettingsName, lp::reg::kBinary, nullptr, 0);
    }
    info.CloseRegKeyHandle(key);
  }
  // The decryption result is discarded; on failure the caller receives the zeroed buffer.
  DecryptProxyPassword(buffer, size);
}

// The argument is ignored. The value becomes zero bytes long, which DecryptProxyPassword reads as
// an empty password with result 1.
void ClearProxyPassword(const char*) {
  CFileInfo info;
  CFileInfo::HKEY key = info.GetRegCurrentUserHandleVersion();
  if (key.valid()) key.write(kSettingsName, lp::reg::kBinary, nullptr, 0);
  info.CloseRegKeyHandle(key);
}

namespace lp::settings {

// Encrypts or decrypts data in place. On false the data is unchanged, because no key could be
// made.
bool CryptWithPassPhrase(uint8_t* data, size_t length) {
  PasswordCipher cipher;
  if (!cipher.init()) return false;
  cipher.crypt(data, length);
  return true;
}

bool storeProxyPassword(std::string_view password) {
  CFileInfo info;
  CFileInfo::HKEY key = info.GetRegCurrentUserHandleVersion();
  if (!key.valid()) return false;
  // An empty password is stored as a zero-length value without the pass phrase, matching how
  // DecryptProxyPassword reads it.
  if (password.empty()) {
    return key.write(kSettingsName, lp::reg::kBinary, nullptr, 0) == lp::reg::Status::Ok;
  }
  PasswordCipher cipher;
  if (!cipher.init()) return false;
  // Encrypts a copy, so the caller's text is never changed; the copy is wiped after the write.
  std::vector<uint8_t> bytes(password.begin(), password.end());
  cipher.crypt(bytes.data(), bytes.size());
  const bool ok =
      key.write(kSettingsName, lp::reg::kBinary, bytes.data(), bytes.size()) == lp::reg::Status::Ok;
  PasswordCipher::wipe(bytes.data(), bytes.size());
  return ok;
}

}  // namespace lp::settings

// --- Name tables ----------------------------------------------------------------------------

namespace {

template <size_t N>
void loadNames(std::array<QString, N>& names, const int (&ids)[N]) {
  // Entry i gets the string of ids[i], so the order of the ids fixes the index each name stands
  // for.
  for (size_t i = 0; i < N; ++i) names[i] = lp::resString(ids[i]);
}

}  // namespace

void LoadDeviceNames(std::array<QString, 4>& names) { loadNames(names, {325, 326, 327, 328}); }
// Eight names for VIDEO_RECORD_TYPE values 0..7; for example, index 7 is string 337. The
// capability dialog finds these indices by matching texts.
void LoadVideoRecordTypeNames(std::array<QString, 8>& names) {
  loadNames(names, {331, 332, 382, 381, 334, 335, 336, 337});
}
// Index 2 is string 14032, so storing VIDEO_CODEC 2 selects that name.
void LoadVideoCodecNames(std::array<QString, 3>& names) { loadNames(names, {338, 339, 14032}); }
void LoadVideoQualityNames(std::array<QString, 5>& names) {
  loadNames(names, {384, 383, 322, 323, 324});
}
void LoadImageSelNames(std::array<QString, 2>& names) { loadNames(names, {329, 330}); }
void LoadHvxImageSelNames(std::array<QString, 3>& names) { loadNames(names, {385, 386, 330}); }
