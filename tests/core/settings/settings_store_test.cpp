/*
 * Tests the settings getters and setters against the per-user and machine keys. A getter that
 * finds no value, or one of the wrong type, answers a fixed default and writes it back, while
 * out-of-range indexes, over-long texts and a busy store give the default without touching what is
 * stored. Most DWORD settings run through one table of name, key, getter, setter and default;
 * texts, the inverted MOVIE_CONVERTED_CHECK, folders, the enciphered proxy password and the mutex
 * probes get tests of their own. Changes made by a forked child process must be visible to the
 * parent on its next read.
 */
#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fileprops/FileInfo.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "settings/install_defaults.h"
#include "test_support.h"

namespace {

using lp::reg::Hive;
using lp::reg::Key;

// Settings and User are per-user keys; Utilities is machine-wide, which is why DIVIDE_ENABLE and
// DIVIDE_TIME are checked there.
enum class Where { Settings, User, Utilities };

Key keyOf(Where where) {
  switch (where) {
    case Where::Settings: return Key::create(Hive::CurrentUser, fileprops::kSettingsKeyPath);
    case Where::User: return Key::create(Hive::CurrentUser, fileprops::kUserKeyPath);
    case Where::Utilities: return Key::create(Hive::LocalMachine, fileprops::kUtilitiesKeyPath);
  }
  // Reached for none of the three enumerators; an empty Key only satisfies the return type.
  return {};
}

// True only when the read reports Ok, so a missing value is told apart from a stored zero.
bool storedDword(Where where, const char* name, uint32_t& value) {
  return keyOf(where).readDword(name, value) == lp::reg::Status::Ok;
}

// Returns the raw type and bytes; tests use it where the stored form matters, such as a single
// zero byte or binary cipher text.
lp::reg::Value stored(Where where, const char* name) {
  lp::reg::Value value;
  keyOf(where).read(name, value);
  return value;
}

// fallback is both what the getter answers for a missing value and what it must have written back.
struct DwordCase {
  const char* name;
  Where where;
  void (*get)(uint32_t*);
  void (*set)(int);
  uint32_t fallback;
};

// The MOVIE_RECORD_CHECK entry wraps its two-argument getter in a captureless lambda, which
// converts to the plain function pointer; passing 0 makes it behave like the other store getters,
// unlike the probe test below that passes 1 and leaves the store alone.
const DwordCase kDwords[] = {
    {"VIDEO_RECORD_TYPE", Where::Settings, GetVideoRecordType, SetVideoRecordType, 2},
    {"VIDEO_CODEC", Where::Settings, GetVideoCodec, SetVideoCodec, 0},
    {"VIDEO_QUALITY", Where::Settings, GetVideoQuality, SetVideoQuality, 0},
    {"VIDEO_SQUEEZED", Where::Settings, GetVideoSqueezed, SetVideoSqueezed, 0},
    {"VIDEO_SOUND", Where::Settings, GetVideoSound, SetVideoSound, 0},
    {"DISPALY", Where::User, GetDisplay, SetDisplay, 1},
    {"DIVIDE_ENABLE", Where::Utilities, GetDivideEnable, SetDivideEnable, 0},
    {"DIVIDE_TIME", Where::Utilities, GetDivideTime, SetDivideTime, 5},
    {"TRANSCODE_ALL", Where::Settings, GetTranscodeAll, SetTranscodeAll, 1},
    {"AUTO_TRANSFER", Where::Settings, GetAutoTransfer, SetAutoTransfer, 0},
    {"WAIT_TIME", Where::Settings, GetWaitTime, SetWaitTime, 5},
    {"RSS_AUTO_UPDATE", Where::Settings, GetRssAutoUpdate, SetRssAutoUpdate, 0},
    {"RSS_LAST_UPDATE_HTIME", Where::Settings, GetRssLastUpdateHTime, SetRssLastUpdateHTime,
     0xFFFFFFFFu},
    {"RSS_LAST_UPDATE_LTIME", Where::Settings, GetRssLastUpdateLTime, SetRssLastUpdateLTime,
     0xFFFFFFFFu},
    {"RSS_UPDATE_INTERVAL", Where::Settings, GetRssUpdateInterval, SetRssUpdateInterval, 0},
    {"RSS_ADD_EPISODE", Where::Settings, GetRssAddEpisode, SetRssAddEpisode, 0},
    {"RSS_ADDTO_LLIST", Where::Settings, GetRssAddToLList, SetRssAddToLList, 0},
    {"RSS_AUTO_DELETE", Where::Settings, GetRssAutoDelete, SetRssAutoDelete, 0},
    {"RSS_EPISODE_NUM", Where::Settings, GetRssEpisodeNum, SetRssEpisodeNum, 5},
    {"RSS_USE_PROXY", Where::Settings, GetRssUseProxy, SetRssUseProxy, 0},
    {"RSS_PROXY_PORT", Where::Settings, GetRssProxyPort, SetRssProxyPort, 0},
    {"RSS_HOLDON_USERPWD", Where::Settings, GetRssHoldOnUserPwd, SetRssHoldOnUserPwd, 0},
    {"RSS_PROXY_AUTH_REQUIRED", Where::Settings, GetRssProxyAuthRequired,
     SetRssProxyAuthRequired, 0},
    {"TV_RECORD_TYPE", Where::Settings, GetTvRecordType, SetTvRecordType, 0},
    {"LP_FIRST_RUN", Where::Settings, GetFirstRun, SetFirstRun, 0},
    {"MOVIE_RECORD_CHECK", Where::Settings, [](uint32_t* v) { GetMovieRecordCheck(v, 0); },
     SetMovieRecordCheck, 0},
};

TEST(SettingsStore, MissingDwordGivesDefaultAndIsWrittenBack) {
  lp::test::ScopedRoot root;
  for (const DwordCase& c : kDwords) {
    SCOPED_TRACE(c.name);
    // 12345 matches no fallback, so the check proves the getter wrote value.
    uint32_t value = 12345;
    c.get(&value);
    EXPECT_EQ(value, c.fallback);
    uint32_t back = 0;
    // ASSERT stops the case: without the write-back the following comparison would read a value
    // that is not there.
    ASSERT_TRUE(storedDword(c.where, c.name, back));
    EXPECT_EQ(back, c.fallback);
  }
  // DISPALY lives only in the per-user key of its own.
  uint32_t unused = 0;
  EXPECT_FALSE(storedDword(Where::Settings, "DISPALY", unused));
}

TEST(SettingsStore, SetterStoresAndGetterReadsBack) {
  lp::test::ScopedRoot root;
  for (const DwordCase& c : kDwords) {
    SCOPED_TRACE(c.name);
    // 1 lies inside every index range checked further down (record type up to 7, codec up to 2,
    // quality up to 4), so no range check replaces it.
    c.set(1);
    uint32_t back = 0;
    ASSERT_TRUE(storedDword(c.where, c.name, back));
    EXPECT_EQ(back, 1u);
    uint32_t value = 0;
    c.get(&value);
    EXPECT_EQ(value, 1u);
  }
}

// Counts calls that reach the underlying getter, as opposed to calls WatchedSetting answers
// itself.
int g_waitTimeReads = 0;
void countedWaitTime(uint32_t* value) {
  ++g_waitTimeReads;
  GetWaitTime(value);
}

// The countdown asks every second: at rest nothing is read, and a change made by this program
// or another one is seen at the next ask.
TEST(SettingsStore, WatchedSettingReadsOnlyAfterTheStoreWasWritten) {
  lp::test::ScopedRoot root;
  lp::settings::WatchedSetting wait(countedWaitTime);
  EXPECT_EQ(wait.value(), 5u);  // missing: the default, written back
  EXPECT_EQ(wait.value(), 5u);
  // The count is taken only after the second call: the first call's write-back changes the store,
  // so the second call may read once more.
  const int reads = g_waitTimeReads;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(wait.value(), 5u);
  EXPECT_EQ(g_waitTimeReads, reads);
  // A write by this process must be seen by the next value() call.
  SetWaitTime(7);
  EXPECT_EQ(wait.value(), 7u);
  // forkChild runs the lambda in a child process and waitChild returns its exit status; the write
  // comes from outside this process, and 0 means the child finished normally.
  ASSERT_EQ(lp::test::waitChild(lp::test::forkChild([] {
              SetWaitTime(9);
              return 0;
            })),
            0);
  EXPECT_EQ(wait.value(), 9u);
}

TEST(SettingsStore, DwordOfAnotherTypeCountsAsMissing) {
  lp::test::ScopedRoot root;
  // A string under a DWORD name is treated as missing: the getter answers 5 and replaces it with a
  // DWORD.
  keyOf(Where::Settings).writeString("WAIT_TIME", "9");
  uint32_t value = 0;
  GetWaitTime(&value);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(stored(Where::Settings, "WAIT_TIME").type, lp::reg::kDword);
}

struct RangeCase {
  const char* name;
  void (*get)(uint32_t*);
  uint32_t stored, answered;
};

// An out-of-range index reads as its replacement; the stored value is not touched.
TEST(SettingsStore, RangeChecksReplaceWithoutStoring) {
  lp::test::ScopedRoot root;
  // Each row is stored value and answer: record type keeps 7 but turns 8 into 2, and 0xFFFFFFFF
  // gives 2 as well; codec keeps 2 but turns 3 into 0; quality keeps 4 but turns 5 into 0. Each
  // replacement equals that setting's table fallback.
  const RangeCase cases[] = {
      {"VIDEO_RECORD_TYPE", GetVideoRecordType, 8, 2},
      {"VIDEO_RECORD_TYPE", GetVideoRecordType, 7, 7},
      {"VIDEO_RECORD_TYPE", GetVideoRecordType, 0xFFFFFFFFu, 2},
      {"VIDEO_CODEC", GetVideoCodec, 3, 0},
      {"VIDEO_CODEC", GetVideoCodec, 2, 2},
      {"VIDEO_QUALITY", GetVideoQuality, 5, 0},
      {"VIDEO_QUALITY", GetVideoQuality, 4, 4},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.stored));
    // Written straight to the key so the setter cannot reject or adjust the value first.
    keyOf(Where::Settings).writeDword(c.name, c.stored);
    uint32_t value = 77;
    c.get(&value);
    EXPECT_EQ(value, c.answered);
    uint32_t back = 0;
    ASSERT_TRUE(storedDword(Where::Settings, c.name, back));
    EXPECT_EQ(back, c.stored);
  }
}

TEST(SettingsStore, MovieConvertedCheckIsStoredInverted) {
  lp::test::ScopedRoot root;
  // A missing value reads as 0 yet is stored as raw 1, the inverted form of that 0.
  uint32_t value = 9;
  GetMovieConvertedCheck(&value);
  EXPECT_EQ(value, 0u);
  uint32_t raw = 0;
  ASSERT_TRUE(storedDword(Where::Settings, "MOVIE_CONVERTED_CHECK", raw));
  EXPECT_EQ(raw, 1u);

  // Only 0 and 1 swap: setting 1 stores 0 and setting 0 stores 1, while 2 is stored and read as 2.
  const struct { int set; uint32_t raw, read; } cases[] = {{1, 0, 1}, {0, 1, 0}, {2, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    SetMovieConvertedCheck(c.set);
    ASSERT_TRUE(storedDword(Where::Settings, "MOVIE_CONVERTED_CHECK", raw));
    EXPECT_EQ(raw, c.raw);
    GetMovieConvertedCheck(&value);
    EXPECT_EQ(value, c.read);
  }
}

TEST(SettingsStore, MachineSwitchesAreReadOnly) {
  lp::test::ScopedRoot root;
  const Key product = Key::create(Hive::LocalMachine, fileprops::kProductKeyPath);
  uint32_t tl = 7, phone = 7;
  // These getters return 0 whether or not the value exists; only the output tells them apart.
  EXPECT_EQ(GetEnableTlSupport(&tl), 0);
  EXPECT_EQ(GetEnableMobilePhoneSupport(&phone), 0);
  EXPECT_EQ(tl, 0u);
  EXPECT_EQ(phone, 0u);
  std::vector<std::string> names;
  ASSERT_EQ(product.valueNames(names), lp::reg::Status::Ok);
  // The empty value list shows the getters wrote no default into the machine key.
  EXPECT_TRUE(names.empty());

  product.writeDword("ENABLE_TL_SUPPORT", 1);
  EXPECT_EQ(GetEnableTlSupport(&tl), 0);
  EXPECT_EQ(tl, 1u);
}

TEST(SettingsStore, SecondProcessSeesValueAtOnce) {
  lp::test::ScopedRoot root;
  uint32_t value = 0;
  // The parent reads first, so a value it may already hold still must give way to the child's 17.
  GetWaitTime(&value);
  const int child = lp::test::forkChild([] {
    SetWaitTime(17);
    return 0;
  });
  ASSERT_EQ(lp::test::waitChild(child), 0);
  GetWaitTime(&value);
  EXPECT_EQ(value, 17u);
}

// --- Texts ----------------------------------------------------------------------------------

struct TextCase {
  const char* name;
  Where where;
  void (*get)(char*, size_t);
  const char* fallback;
};

// Values of the buffer's size or more count as a failed read: the getter's default, always
// zero-terminated, never a byte written beyond the buffer (ASan watches the heap buffer).
TEST(SettingsStore, TextOfBufferSizeOrMoreCountsAsFailedRead) {
  lp::test::ScopedRoot root;
  const TextCase cases[] = {
      {"RSS_PROXY_ADDRESS", Where::Settings, GetRssProxyAddress, ""},
      {"RSS_PROXY_USER_NAME", Where::Settings, GetRssProxyUserName, ""},
  };
  for (const TextCase& c : cases) {
    // 259 characters fit with their terminator; 260 and 261 do not and count as a failed read.
    for (size_t length : {259u, 260u, 261u}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(length));
      const std::string text(length, 'x');
      keyOf(c.where).writeString(c.name, text);
      // The '#' fill shows any byte the getter leaves unwritten, and the vector puts the buffer on
      // the heap where overruns are caught.
      std::vector<char> buffer(kSettingsTextSize, '#');
      c.get(buffer.data(), buffer.size());
      // Checked for the empty fallback too, so a failed read must still leave the last byte zero.
      EXPECT_EQ(buffer.back(), 0);
      EXPECT_EQ(std::string(buffer.data()), length < 260 ? text : std::string(c.fallback));
      std::string back;
      keyOf(c.where).readString(c.name, back);
      // The long text survives: a failed read here must not write the default back.
      EXPECT_EQ(back, text);  // a text too long for the buffer is no missing value
    }
  }

  // Same rule for the machine-wide support address, whose fallback is a non-empty text.
  const Key product = Key::create(Hive::LocalMachine, fileprops::kProductKeyPath);
  for (size_t length : {259u, 260u, 261u}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'w');
    product.writeString("SUPPORT_SITE_ADDRESS", text);
    std::vector<char> buffer(kSettingsTextSize, '#');
    GetSupportSiteAddress(buffer.data(), buffer.size());
    EXPECT_EQ(std::string(buffer.data()),
              length < 260 ? text : std::string(lp::settings::kSupportSiteAddress));
    std::string back;
    product.readString("SUPPORT_SITE_ADDRESS", back);
    EXPECT_EQ(back, text);
  }
}

// Another process holds the store past the busy time-out while the getters run: they answer
// their defaults and leave every stored value as it was.
TEST(SettingsStore, BusyStoreKeepsItsValues) {
  lp::test::ScopedRoot root;
  SetWaitTime(44);
  SetRssProxyAddress("proxy.example:8080");
  const auto feeds = root.path() / "feeds";
  std::filesystem::create_directories(feeds);
  StoreRssFolder(feeds.c_str());

  // locked tells the parent the child holds the exclusive transaction; release tells the child to
  // commit and exit.
  int locked[2], release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  // The child returns 1 when it cannot open the store or begin the transaction, 2 when a pipe
  // fails, and 0 after committing.
  const int child = lp::test::forkChild([&] {
    sqlite3* db = nullptr;
    if (sqlite3_open(lp::paths::userStoreFile().c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
      return 1;
    char c = 1;
    if (write(locked[1], &c, 1) != 1 || read(release[0], &c, 1) != 1) return 2;
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
  });
  char c = 0;
  // Blocks until the child holds the lock, so the getters below are sure to meet a busy store.
  ASSERT_EQ(read(locked[0], &c, 1), 1);

  uint32_t waitTime = 0;
  char address[kSettingsTextSize] = "#";
  char folder[kSettingsTextSize] = "#";
  // Each getter runs on its own thread while the lock is held.
  std::thread dword([&] { GetWaitTime(&waitTime); });
  std::thread text([&] { GetRssProxyAddress(address); });
  std::thread path([&] { GetRssFolder(folder, sizeof folder); });
  dword.join();
  text.join();
  path.join();
  // The DWORD default, the empty proxy text and the default RSS folder, instead of 44, the stored
  // address and the feeds folder.
  EXPECT_EQ(waitTime, 5u);
  EXPECT_STREQ(address, "");
  EXPECT_EQ(folder, (lp::paths::videos() / "Lumaport" / "RSS").string());

  ASSERT_EQ(write(release[1], &c, 1), 1);
  EXPECT_EQ(lp::test::waitChild(child), 0);
  for (int fd : {locked[0], locked[1], release[0], release[1]}) close(fd);
  // After the commit the stored values are unchanged, proving the busy getters wrote no defaults
  // over them.
  GetWaitTime(&waitTime);
  EXPECT_EQ(waitTime, 44u);
  GetRssProxyAddress(address);
  EXPECT_STREQ(address, "proxy.example:8080");
  GetRssFolder(folder, sizeof folder);
  EXPECT_EQ(folder, feeds.string());
}

TEST(SettingsStore, EmptyProxyTextsAreOneZeroByte) {
  lp::test::ScopedRoot root;
  char buffer[kSettingsTextSize];
  GetRssProxyAddress(buffer);
  EXPECT_STREQ(buffer, "");
  // An empty text is stored as one zero byte, not as no bytes.
  EXPECT_EQ(stored(Where::Settings, "RSS_PROXY_ADDRESS").data, std::vector<uint8_t>{0});

  SetRssProxyUserName("proxyuser");
  // "proxyuser" is stored as its 9 characters, without a terminating zero.
  EXPECT_EQ(stored(Where::Settings, "RSS_PROXY_USER_NAME").data.size(), 9u);
  GetRssProxyUserName(buffer);
  EXPECT_STREQ(buffer, "proxyuser");
  SetRssProxyUserName("");
  EXPECT_EQ(stored(Where::Settings, "RSS_PROXY_USER_NAME").data, std::vector<uint8_t>{0});
  GetRssProxyUserName(buffer);
  EXPECT_STREQ(buffer, "");
}

TEST(SettingsStore, SupportAddressDefaultIsStored) {
  lp::test::ScopedRoot root;
  char buffer[kSettingsTextSize];
  GetSupportSiteAddress(buffer);
  EXPECT_STREQ(buffer, lp::settings::kSupportSiteAddress);
  std::string back;
  Key::create(Hive::LocalMachine, fileprops::kProductKeyPath)
      .readString("SUPPORT_SITE_ADDRESS", back);
  EXPECT_EQ(back, lp::settings::kSupportSiteAddress);
}

TEST(SettingsStore, FolderThatIsGoneIsReplacedByTheCreatedDefault) {
  lp::test::ScopedRoot root;
  const auto gone = root.path() / "gone";
  std::filesystem::create_directories(gone);
  // Both folders point at the same existing directory; removing it makes both stored values stale.
  StoreRssFolder(gone.c_str());
  SetSaveFolder(gone.c_str());
  char buffer[kSettingsTextSize];
  GetRssFolder(buffer, sizeof buffer);
  EXPECT_EQ(buffer, gone.string());
  std::filesystem::remove(gone);

  // The getter answers the default folder, creates it and stores it in place of the missing one.
  GetRssFolder(buffer, sizeof buffer);
  const auto feeds = lp::paths::videos() / "Lumaport" / "RSS";
  EXPECT_EQ(buffer, feeds.string());
  EXPECT_TRUE(std::filesystem::is_directory(feeds));
  std::string back;
  keyOf(Where::Settings).readString("RSS_FOLDER", back);
  EXPECT_EQ(back, feeds.string());

  // The save folder falls back to a different default, kept in the machine-wide utilities key.
  GetSaveFolder(buffer);
  const auto converted = lp::paths::commonVideos() / "Lumaport" / "ConvertedVideos";
  EXPECT_EQ(buffer, converted.string());
  EXPECT_TRUE(std::filesystem::is_directory(converted));
  keyOf(Where::Utilities).readString("SAVE_FOLDER", back);
  EXPECT_EQ(back, converted.string());
}

// --- Proxy password ---------------------------------------------------------------------------

class ProxyPassword : public ::testing::Test {
 protected:
  // root_ is constructed before SetUp runs, so this pass phrase lands in the test's own store.
  void SetUp() override {
    Key::create(Hive::LocalMachine, fileprops::kProductKeyPath)
        .writeString(lp::settings::kPassPhraseValue, "Tq7vLm2x");
  }
  // Copies the zero-terminated buffer into a std::string for comparison.
  std::string read() {
    char buffer[kSettingsTextSize];
    GetProxyPassword(buffer, sizeof buffer);
    return buffer;
  }
  lp::test::ScopedRoot root_;
};

TEST_F(ProxyPassword, MissingValueReadsEmptyAndIsStoredEmpty) {
  EXPECT_EQ(read(), "");
  const lp::reg::Value value = stored(Where::Settings, "RSS_PROXY_USER_PWD");
  EXPECT_EQ(value.type, lp::reg::kBinary);
  // A missing password is written back as an empty binary value, not as text.
  EXPECT_TRUE(value.data.empty());
}

TEST_F(ProxyPassword, RoundTripsEnciphered) {
  ASSERT_TRUE(lp::settings::storeProxyPassword("s3cret pass"));
  const lp::reg::Value value = stored(Where::Settings, "RSS_PROXY_USER_PWD");
  EXPECT_EQ(value.type, lp::reg::kBinary);
  // 11 bytes for the 11 characters: the cipher text keeps the length and carries no terminator.
  ASSERT_EQ(value.data.size(), 11u);
  EXPECT_NE(std::string(value.data.begin(), value.data.end()), "s3cret pass");
  EXPECT_EQ(read(), "s3cret pass");

  // The text passed to ClearProxyPassword is ignored; the stored value becomes empty.
  ClearProxyPassword("");
  EXPECT_TRUE(stored(Where::Settings, "RSS_PROXY_USER_PWD").data.empty());
  EXPECT_EQ(read(), "");
}

// A password whose cipher text begins with a zero byte still reads back whole.
TEST_F(ProxyPassword, CipherTextStartingWithZeroReadsBack) {
  ASSERT_TRUE(lp::settings::storeProxyPassword("A"));
  // XOR of the first cipher byte with 'A' gives the first key-stream byte, assuming it does not
  // depend on the plain text.
  const uint8_t keyStream = stored(Where::Settings, "RSS_PROXY_USER_PWD").data.at(0) ^ 'A';
  // A zero key-stream byte would make the new password start with a zero byte, which could not
  // hold "rest" as a C string.
  ASSERT_NE(keyStream, 0);
  // Its first byte equals the key stream, so that byte enciphers to zero.
  std::string password(1, static_cast<char>(keyStream));
  password += "rest";
  ASSERT_TRUE(lp::settings::storeProxyPassword(password));
  EXPECT_EQ(stored(Where::Settings, "RSS_PROXY_USER_PWD").data.at(0), 0);
  EXPECT_EQ(read(), password);
}

TEST_F(ProxyPassword, TooLongForTheBufferReadsEmpty) {
  for (size_t length : {259u, 260u, 261u}) {
    SCOPED_TRACE(length);
    const std::string password(length, 'p');
    // Storing succeeds at every length; only reading into the fixed buffer fails.
    ASSERT_TRUE(lp::settings::storeProxyPassword(password));
    std::vector<char> buffer(kSettingsTextSize, '#');
    GetProxyPassword(buffer.data(), static_cast<int>(buffer.size()));
    EXPECT_EQ(std::string(buffer.data()), length < 260 ? password : "");
    // DecryptProxyPassword returns 1 when the password fits and 0 otherwise, leaving an empty
    // buffer.
    EXPECT_EQ(DecryptProxyPassword(buffer.data(), static_cast<int>(buffer.size())),
              length < 260 ? 1 : 0);
  }
}

TEST_F(ProxyPassword, ClearNeverStoresItsText) {
  ClearProxyPassword("not stored");
  EXPECT_TRUE(stored(Where::Settings, "RSS_PROXY_USER_PWD").data.empty());
}

TEST_F(ProxyPassword, WithoutPassPhraseNothingIsStoredOrRead) {
  ASSERT_TRUE(lp::settings::storeProxyPassword("kept"));
  Key::create(Hive::LocalMachine, fileprops::kProductKeyPath)
      .deleteValue(lp::settings::kPassPhraseValue);
  EXPECT_FALSE(lp::settings::storeProxyPassword("other"));
  // 4 bytes are still the cipher text of "kept": the failed store left it unchanged.
  EXPECT_EQ(stored(Where::Settings, "RSS_PROXY_USER_PWD").data.size(), 4u);
  char buffer[kSettingsTextSize];
  // Without the phrase even the stored cipher text cannot be read, so the answer is 0 and an empty
  // buffer.
  EXPECT_EQ(DecryptProxyPassword(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

// --- Probes ---------------------------------------------------------------------------------

TEST(SettingsStore, ProbesSeeTheOtherProgramsMutexes) {
  lp::test::ScopedRoot root;
  // Both probes are negative while no other program holds the named mutexes.
  EXPECT_FALSE(IsFeedUpdateRunning());
  uint32_t value = 5;
  GetMovieRecordCheck(&value, 1);
  EXPECT_EQ(value, 0u);
  {
    // The mutexes exist only inside this block; their destruction afterwards must make both probes
    // negative again.
    auto feed = lp::NamedMutex::create("LP3UPDATAINGEVENT061124", false);
    auto mce = lp::NamedMutex::create("Global\\LP MCE Monitor", false);
    ASSERT_TRUE(feed && mce);
    EXPECT_TRUE(IsFeedUpdateRunning());
    GetMovieRecordCheck(&value, 1);
    EXPECT_EQ(value, 1u);
  }
  EXPECT_FALSE(IsFeedUpdateRunning());
  GetMovieRecordCheck(&value, 1);
  EXPECT_EQ(value, 0u);
  // The probe leaves the store alone.
  uint32_t unused = 0;
  EXPECT_FALSE(storedDword(Where::Settings, "MOVIE_RECORD_CHECK", unused));
}

}  // namespace
