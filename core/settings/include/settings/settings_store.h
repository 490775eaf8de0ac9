// The settings store: one getter and one setter per setting, shared by every program of the
// suite (the main program, FeedTray, LpMceTray, LpKzMon). Each call is a complete
// transaction on the registry; nothing is cached, so a value written by one program is seen
// by the next call of another. A getter that finds its value missing (or unreadable) gives
// the default and writes it back, unless its comment says otherwise.
//
// Text getters fill a caller's buffer of size bytes (260 unless told): it is zero-filled
// first, and a stored text of size bytes or more counts as a failed read, so the result is
// always zero-terminated and the buffer is never written beyond its size.
#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr size_t kSettingsTextSize = 260;

// --- Video conversion (per-user settings key) ----------------------------------------------
// VIDEO_RECORD_TYPE 0-7; missing: 2; a stored value above 7 reads as 2 (and stays stored).
void GetVideoRecordType(uint32_t* value);
void SetVideoRecordType(int value);
// VIDEO_CODEC 0-2; missing: 0; above 2 reads as 0.
void GetVideoCodec(uint32_t* value);
void SetVideoCodec(int value);
// VIDEO_QUALITY 0-4; missing: 0; above 4 reads as 0.
void GetVideoQuality(uint32_t* value);
void SetVideoQuality(int value);
void GetVideoSqueezed(uint32_t* value);  // missing: 0
void SetVideoSqueezed(int value);
void GetVideoSound(uint32_t* value);  // missing: 0
void SetVideoSound(int value);
// DISPALY (spelled so), in the per-user key of CFileInfo::GetRegCurrentUserHandle: whether
// the output-size notice is shown; missing: 1.
void GetDisplay(uint32_t* value);
void SetDisplay(int value);
// Machine-wide utilities key: whether long outputs are split, and the piece length in minutes.
void GetDivideEnable(uint32_t* value);  // missing: 0
void SetDivideEnable(int value);
void GetDivideTime(uint32_t* value);  // missing: 5
void SetDivideTime(int value);
void GetTranscodeAll(uint32_t* value);  // missing: 1
void SetTranscodeAll(int value);
void GetAutoTransfer(uint32_t* value);  // missing: 0
void SetAutoTransfer(int value);
void GetWaitTime(uint32_t* value);  // minutes; missing: 5
// The automatic-transfer countdown of so many WAIT_TIME minutes, in seconds: the stored number
// brought into the range whose seconds an int holds.
int WaitTimeSeconds(uint32_t minutes);
void SetWaitTime(int value);

// --- Feeds ---------------------------------------------------------------------------------
void GetRssAutoUpdate(uint32_t* value);  // missing: 0
void SetRssAutoUpdate(int value);
// The two halves of the time of the last feed update (seconds since 1970 UTC); missing:
// 0xFFFFFFFF, written back.
void GetRssLastUpdateHTime(uint32_t* value);
void GetRssLastUpdateLTime(uint32_t* value);
void SetRssLastUpdateHTime(int value);
void SetRssLastUpdateLTime(int value);
void GetRssUpdateInterval(uint32_t* value);  // choice 0-5; missing: 0
void SetRssUpdateInterval(int value);
void GetRssAddEpisode(uint32_t* value);  // missing: 0
void SetRssAddEpisode(int value);
void GetRssAddToLList(uint32_t* value);  // missing: 0
void SetRssAddToLList(int value);
void GetRssAutoDelete(uint32_t* value);  // missing: 0
void SetRssAutoDelete(int value);
void GetRssEpisodeNum(uint32_t* value);  // missing: 5
void SetRssEpisodeNum(int value);
// RSS_FOLDER: when missing, unreadable or not an existing folder, the default feed folder
// (MakeDefaultVideoFolder type 2) is created, returned and stored.
void GetRssFolder(char* buffer, int size);
void StoreRssFolder(const char* path);

// --- Network -------------------------------------------------------------------------------
void GetRssUseProxy(uint32_t* value);  // 0 system settings, 1 named proxy, 2 direct; missing: 0
void SetRssUseProxy(int value);
void GetRssProxyAddress(char* buffer, size_t size = kSettingsTextSize);  // missing: ""
void SetRssProxyAddress(const char* text);
void GetRssProxyPort(uint32_t* value);  // missing: 0
void SetRssProxyPort(int value);
void GetRssHoldOnUserPwd(uint32_t* value);  // missing: 0
void SetRssHoldOnUserPwd(int value);
void GetRssProxyUserName(char* buffer, size_t size = kSettingsTextSize);  // missing: ""
void SetRssProxyUserName(const char* text);
void GetRssProxyAuthRequired(uint32_t* value);  // missing: 0
void SetRssProxyAuthRequired(int value);
// The deciphered proxy password, zero-terminated; empty when none is stored or it cannot be
// deciphered. A missing value is stored as the empty value. The password is never logged.
void GetProxyPassword(char* buffer, int size);
// Deciphers the stored password into buffer: 1 on success (also for the empty password),
// 0 when it cannot be read or deciphered (the buffer then holds the empty text).
int DecryptProxyPassword(char* buffer, int size);
// Clears the stored password (stores the empty value). The text is never stored: the only
// caller passes the empty text, and a password must not reach the store in clear.
void ClearProxyPassword(const char* text);

// --- Conversion options ---------------------------------------------------------------------
// MOVIE_RECORD_CHECK; with probe non-zero the store is not touched: 1 when the Media Center
// tray converter runs (its mutex "Global\LP MCE Monitor" exists), else 0.
void GetMovieRecordCheck(uint32_t* value, int probe);
void SetMovieRecordCheck(int value);
void GetTvRecordType(uint32_t* value);  // 1 Reelbox, 2 Korvo, 3 Media Center; missing: 0
void SetTvRecordType(int value);
// MOVIE_CONVERTED_CHECK is stored inverted: the setter stores 1 for 0, 0 for 1, any other
// value as it is; the getter answers the inverse; missing: stores 1 and answers 0.
void GetMovieConvertedCheck(uint32_t* value);
void SetMovieConvertedCheck(int value);
// SAVE_FOLDER of the utilities key; when missing or not an existing folder, the default
// converted-video folder (MakeDefaultVideoFolder type 1) is created, returned and stored.
void GetSaveFolder(char* buffer, size_t size = kSettingsTextSize);
void SetSaveFolder(const char* path);
void GetFirstRun(uint32_t* value);  // LP_FIRST_RUN; missing: 0
void SetFirstRun(int value);

// --- Product key (machine-wide) ---------------------------------------------------------------
// SUPPORT_SITE_ADDRESS; when it cannot be read, the installation's default address,
// returned and stored.
void GetSupportSiteAddress(char* buffer, size_t size = kSettingsTextSize);
// Read-only switches written by the install: a missing value gives 0 and nothing is
// written. The result is 0 when the key was opened, non-zero (value untouched) otherwise.
long GetEnableTlSupport(uint32_t* value);
long GetEnableMobilePhoneSupport(uint32_t* value);

// --- Helpers of the same keys -----------------------------------------------------------------
// The default folders: type 1 "<common videos>/Lumaport/ConvertedVideos", type 2
// "<user's videos>/Lumaport/RSS"; every level is created. The buffer gets the empty text
// when the path does not fit.
void MakeDefaultVideoFolder(char* buffer, int type, size_t size = kSettingsTextSize);
// True while FeedTray runs a feed update (its mutex "LP3UPDATAINGEVENT061124" exists).
bool IsFeedUpdateRunning();
// Windows keeps a per-user virtualised copy of machine keys; Linux has no such copy, so
// there is never one to find or delete.
bool HasVirtualStoreCopy();
void DeleteVirtualStoreCopy();

// Name tables from the LumaportRes bundle, indexed by the values above.
void LoadDeviceNames(std::array<QString, 4>& names);
void LoadVideoRecordTypeNames(std::array<QString, 8>& names);  // by VIDEO_RECORD_TYPE
void LoadVideoCodecNames(std::array<QString, 3>& names);       // by VIDEO_CODEC
void LoadVideoQualityNames(std::array<QString, 5>& names);     // by VIDEO_QUALITY
void LoadImageSelNames(std::array<QString, 2>& names);
void LoadHvxImageSelNames(std::array<QString, 3>& names);

namespace lp::settings {

// Enciphers a proxy password and stores it as RSS_PROXY_USER_PWD (the empty password as
// the empty value). False, leaving the stored value as it was, when the installation's
// pass phrase is missing or the store refuses the write.
bool storeProxyPassword(std::string_view password);

// Enciphers or deciphers (the same operation) bytes in place with the proxy-password cipher
// of the installation's pass phrase. False, leaving the bytes as they were, without a pass
// phrase. Other stores of the suite keep their passwords with it too.
bool CryptWithPassPhrase(uint8_t* data, size_t length);

// Name of the machine-wide value (product key) that holds the installation's 8-character
// pass phrase of the stored proxy password.
inline constexpr char kPassPhraseValue[] = "PROXY_PASS_PHRASE";

}  // namespace lp::settings

namespace lp::settings {

// A per-user setting asked every tick (the automatic transfer's countdown, the idle refresh):
// its getter runs again only after the per-user store was written (by any program), so a
// program at rest reads nothing. One per thread that asks.
class WatchedSetting {
 public:
  using Getter = void (*)(uint32_t*);
  explicit WatchedSetting(Getter get) : get_(get) {}
  uint32_t value();

 private:
  Getter get_;
  uint64_t seen_ = 0;  // the store's change count the value was read under; 0: never read
  uint32_t value_ = 0;
};

}  // namespace lp::settings
