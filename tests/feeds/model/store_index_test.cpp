/*
 * Tests how CRSSMamager keeps its store: the channelInfo.xml index, one channel.xml per channel
 * folder, and the IsUpDataing claim that the MainProgram and FeedTray roles share through the
 * index. Each test builds files with the StoreTest helpers and constructs a manager, which loads
 * the index in its constructor. It then checks the loaded names, the index as read back by index()
 * (paths relative to feeds), any set-aside files, and the messages on stderr. The other program is
 * stood in for by a second manager, a named presence mutex, or a forked child holding the file
 * lock.
 */
#include "platform/named_object.h"
#include "store_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using namespace lp::feeds;
using lp::test::StoreTest;
using Index = std::vector<std::pair<std::string, std::string>>;

// The index is written with absolute paths and no version attribute, yet both channels load and
// IsOldStore stays true until a save. After the save, feeds + "/News/channel.xml" comes back as
// "/News/channel.xml" and the root has version 2.0.
TEST_F(StoreTest, ReadsTheOldFormAndWritesTheCurrentOne) {
  makeChannel("News");
  makeChannel("Sport");
  writeIndex({{feeds + "/News/channel.xml", "none"}, {feeds + "/Sport/channel.xml", "none"}},
             nullptr);
  CRSSMamager manager(FeedRole::MainProgram, settings);
  EXPECT_EQ(names(manager), (std::vector<std::string>{"News", "Sport"}));
  EXPECT_TRUE(manager.IsOldStore());
  EXPECT_EQ(manager.SaveChannelInfo(feeds), 0);
  EXPECT_FALSE(manager.IsOldStore());
  std::string version;
  EXPECT_EQ(index(&version), (Index{{"/News/channel.xml", "none"}, {"/Sport/channel.xml", "none"}}));
  EXPECT_EQ(version, "2.0");
}

// With version 1.0, the backslash path "\\News\\channel.xml" is still expected to find the News
// folder, and the store counts as old.
TEST_F(StoreTest, AnyOtherVersionReadsRelativePathsAsAnOldStore) {
  makeChannel("News");
  writeIndex({{"\\News\\channel.xml", "none"}}, "1.0");
  CRSSMamager manager(FeedRole::MainProgram, settings);
  EXPECT_EQ(names(manager), (std::vector<std::string>{"News"}));
  EXPECT_TRUE(manager.IsOldStore());
}

// Of the three entries, only the first is expected to load: the second climbs out of feeds through
// "/../" into another temp folder, and the third names a file other than channel.xml.
TEST_F(StoreTest, TakesOnlyChannelFoldersOfTheStoreFromTheIndex) {
  makeChannel("News");
  lp::test::TempFolder elsewhere;
  fs::create_directories(elsewhere.path() / "Evil");
  lp::test::writeText(elsewhere.path() / "Evil/channel.xml", "<channel><name>Evil</name></channel>");
  // fs::relative gives the way from feeds to the other folder, so this entry looks relative but
  // lands outside the store.
  writeIndex({{"/News/channel.xml", "none"},
              {"/../" + fs::relative(elsewhere.path(), feeds).string() + "/Evil/channel.xml", "none"},
              {"/News/other.xml", "none"}});
  CRSSMamager manager(FeedRole::MainProgram, settings);
  EXPECT_EQ(names(manager), (std::vector<std::string>{"News"}));
}

// The entry for the absent Gone folder is kept, in index order, by FeedTray but dropped by
// MainProgram, whose save then writes an index without it.
TEST_F(StoreTest, MissingStoreFilesAreDroppedByTheMainProgramAndKeptByFeedTray) {
  makeChannel("News");
  writeIndex({{"/Gone/channel.xml", "none"}, {"/News/channel.xml", "none"}});
  {
    CRSSMamager tray(FeedRole::FeedTray, settings);
    ASSERT_EQ(tray.GetChannelCount(), 2);
    EXPECT_EQ(tray.GetChannel(0)->userDefXmlName, feeds + "/Gone/channel.xml");
  }
  CRSSMamager main(FeedRole::MainProgram, settings);
  EXPECT_EQ(names(main), (std::vector<std::string>{"News"}));
  main.SaveChannelInfo(feeds);
  EXPECT_EQ(index(), (Index{{"/News/channel.xml", "none"}}));
}

// With no channelInfo.xml, LoadChannelInfo returns -1 and the list stays empty.
TEST_F(StoreTest, MissingIndexLoadsNothing) {
  CRSSMamager manager(FeedRole::MainProgram, settings);
  EXPECT_EQ(manager.LoadChannelInfo(feeds), -1);
  EXPECT_EQ(manager.GetChannelCount(), 0);
}

// Each row gives the starting IsUpDataing of News, the operation, the expected return and the
// state after. For example, {"lp", kStateClaimUpdata, false, "lp"} means a claim for "updata"
// fails while "lp" holds the channel. Entry A stays "none" throughout, so only the matching record
// changes.
TEST_F(StoreTest, ClaimOperations) {
  CRSSMamager manager(FeedRole::MainProgram, settings);
  struct Case {
    const char* state;
    int operation;
    bool result;
    const char* after;
  };
  const Case cases[] = {
      {"lp", kStateFree, true, "none"},         {"updata", kStateFree, true, "none"},
      {"lp", kStateFreeLp, true, "none"},       {"updata", kStateFreeLp, true, "updata"},
      {"updata", kStateFreeUpdata, true, "none"}, {"lp", kStateFreeUpdata, true, "lp"},
      {"none", kStateClaimUpdata, true, "updata"}, {"lp", kStateClaimUpdata, false, "lp"},
      {"none", kStateClaimLp, true, "lp"},      {"updata", kStateClaimLp, false, "updata"},
      {"none", kStateTest, true, "none"},       {"lp", kStateTest, false, "lp"},
  };
  for (const Case& test : cases) {
    // The index is rewritten for each row, so every row starts from its own state while the same
    // manager is reused.
    writeIndex({{"/A/channel.xml", "none"}, {"/News/channel.xml", test.state}});
    EXPECT_EQ(manager.SetChannelUpdatingState(feeds, feeds + "/News/channel.xml", test.operation, false),
              test.result)
        << test.state << " " << test.operation;
    EXPECT_EQ(index(), (Index{{"/A/channel.xml", "none"}, {"/News/channel.xml", test.after}}));
  }
  // A channel the index does not list counts as claimed and changes nothing.
  writeIndex({{"/News/channel.xml", "lp"}});
  EXPECT_TRUE(manager.SetChannelUpdatingState(feeds, feeds + "/Other/channel.xml", kStateClaimLp, false));
  EXPECT_EQ(index(), (Index{{"/News/channel.xml", "lp"}}));
}

// A CheckChannelState object claims through its manager's role and gives the claim back when it is
// destroyed. The tray's object fails because main holds "lp", and an object with an empty path
// cannot claim.
TEST_F(StoreTest, ClaimObjectsHoldAndGiveBackTheirChannel) {
  std::string path = makeChannel("News");
  writeIndex({{"/News/channel.xml", "none"}});
  CRSSMamager main(FeedRole::MainProgram, settings);
  CRSSMamager tray(FeedRole::FeedTray, settings);
  {
    CheckChannelState mine(feeds, path, &main);
    EXPECT_TRUE(mine.Claim());
    EXPECT_EQ(index(), (Index{{"/News/channel.xml", "lp"}}));
    CheckChannelState theirs(feeds, path, &tray);
    EXPECT_FALSE(theirs.Claim());
    CheckChannelState empty(feeds, "", &main);
    EXPECT_FALSE(empty.Claim());
  }
  EXPECT_EQ(index(), (Index{{"/News/channel.xml", "none"}}));
  {
    // This object has no path and is tied to a channel only through ApplyToChannel; after the
    // claim and the free, it no longer counts as claimed.
    CheckChannelState download(feeds, "", &main);
    EXPECT_TRUE(download.ApplyToChannel(main.GetChannel(0).get(), kStateClaimLp));
    EXPECT_TRUE(download.ApplyToChannel(main.GetChannel(0).get(), kStateFree));
    EXPECT_FALSE(download.IsClaimed());
    // FeedTray claims it now; the released object must not take that claim away.
    CheckChannelState trays(feeds, path, &tray);
    EXPECT_TRUE(trays.Claim());
  }
  // The final "none" comes from trays giving back its own FeedTray claim at the end of the block.
  EXPECT_EQ(index(), (Index{{"/News/channel.xml", "none"}}));
}

// The index is rewritten after loading, so FeedTray's "updata" on News exists only on disk, and
// the save must keep it rather than write the "none" it loaded. "News" and "news" differ only in
// case and remain two records.
TEST_F(StoreTest, WritingTheIndexKeepsTheOtherProgramsClaims) {
  makeChannel("News");
  makeChannel("news");
  writeIndex({{"/News/channel.xml", "none"}, {"/news/channel.xml", "none"}});
  CRSSMamager main(FeedRole::MainProgram, settings);
  writeIndex({{"/News/channel.xml", "updata"}, {"/news/channel.xml", "none"}});
  main.channels().Append(main.GetChannel(1));  // a duplicate record is written once
  EXPECT_EQ(main.SaveChannelInfo(feeds), 0);
  EXPECT_EQ(index(), (Index{{"/News/channel.xml", "updata"}, {"/news/channel.xml", "none"}}));
}

// At construction, with no presence mutex of the other program, both claims go to "none". When
// that mutex exists, only the role's own claim is freed: MainProgram frees "lp", and FeedTray
// frees "updata".
TEST_F(StoreTest, StartUpResetFreesAllOrOnlyOwnClaims) {
  makeChannel("A");
  makeChannel("B");
  const Index claimed = {{"/A/channel.xml", "lp"}, {"/B/channel.xml", "updata"}};
  struct Case {
    FeedRole role;
    const char* otherRunning;  // presence mutex of the other program, or null
    Index expected;
  };
  const Case cases[] = {
      {FeedRole::MainProgram, nullptr, {{"/A/channel.xml", "none"}, {"/B/channel.xml", "none"}}},
      {FeedRole::MainProgram, kFeedTrayMutexName, {{"/A/channel.xml", "none"}, {"/B/channel.xml", "updata"}}},
      {FeedRole::FeedTray, nullptr, {{"/A/channel.xml", "none"}, {"/B/channel.xml", "none"}}},
      {FeedRole::FeedTray, kMainProgramMutexName, {{"/A/channel.xml", "lp"}, {"/B/channel.xml", "none"}}},
  };
  for (const Case& test : cases) {
    writeIndex(claimed);
    // presence lives only for one iteration, so no row sees the previous row's mutex.
    std::unique_ptr<lp::NamedMutex> presence;
    if (test.otherRunning) presence = lp::NamedMutex::create(test.otherRunning, false);
    CRSSMamager manager(test.role, settings);
    EXPECT_EQ(index(), test.expected) << (test.otherRunning ? test.otherRunning : "alone");
  }
}

// A and B get a changed item status; then B is marked "updata" on disk and C's file gets an extra
// newline. When main is destroyed, only A's status is written, B keeps kItemNew, and C's last two
// characters are still newlines, so C was not rewritten.
TEST_F(StoreTest, ClosingWritesOnlyChangedChannelsTheOtherProgramDoesNotHold) {
  std::string a = makeChannel("A");
  std::string b = makeChannel("B");
  std::string c = makeChannel("C");
  writeIndex({{"/A/channel.xml", "none"}, {"/B/channel.xml", "none"}, {"/C/channel.xml", "none"}});
  {
    CRSSMamager main(FeedRole::MainProgram, settings);
    main.GetChannel(0)->items[0]->itemStatus = kItemDownloaded;
    main.GetChannel(1)->items[0]->itemStatus = kItemDownloaded;
    writeIndex({{"/A/channel.xml", "none"}, {"/B/channel.xml", "updata"}, {"/C/channel.xml", "none"}});
    // Someone else rewrote C meanwhile: an unchanged record must not overwrite it.
    lp::test::writeText(c, lp::test::readText(c) + "\n");
  }
  // Reads a channel file into a fresh CRSSChannelInfo and returns its first item's status.
  auto read = [&](const std::string& path) {
    auto channel = std::make_shared<CRSSChannelInfo>();
    EXPECT_EQ(channel->ReadChannelXml(path, feeds), 0);
    return channel->items[0]->itemStatus.load();
  };
  EXPECT_EQ(read(a), kItemDownloaded);
  EXPECT_EQ(read(b), kItemNew);
  EXPECT_EQ(lp::test::readText(c).substr(lp::test::readText(c).size() - 2), "\n\n");
}

// A holder that dies gives the lock back at once; a live one keeps it past a time-out.
TEST_F(StoreTest, AKilledLockHolderDoesNotBlockTheOther) {
  // The forked child acts as FeedTray: it takes the store's FileLock, writes one byte to the pipe,
  // and then pauses while holding the lock.
  std::string path = makeChannel("News");
  writeIndex({{"/News/channel.xml", "none"}});
  CRSSMamager main(FeedRole::MainProgram, settings);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  int pid = lp::test::forkChild([&] {
    CRSSMamager holder(FeedRole::FeedTray, settings);
    CRSSMamager::FileLock lock(holder);
    if (!lock.Lock()) return 1;
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) return 2;
    pause();
    return 0;
  });
  char byte = 0;
  // This read blocks until the child reports that it holds the lock, so the claim below is sure to
  // meet the held lock.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  // While the live holder keeps the lock, this claim is expected to return false.
  EXPECT_FALSE(main.SetChannelUpdatingState(feeds, path, kStateClaimLp, false));

  // loaded starts at 1, so a load that never finished cannot be mistaken for LoadChannelInfo's
  // success value of 0.
  int loaded = 1;
  // The loader can start while the child still holds the lock; once the child is killed, the load
  // must finish with 0 and one channel.
  std::thread loader([&] {
    main.ClearChannels();
    loaded = main.LoadChannelInfo(feeds);
  });
  kill(pid, SIGKILL);
  // waitChild is expected to report a death by SIGKILL as 128 plus the signal number.
  EXPECT_EQ(lp::test::waitChild(pid), 128 + SIGKILL);
  loader.join();
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(main.GetChannelCount(), 1);
  // With the holder dead, the same claim that failed before now succeeds.
  EXPECT_TRUE(main.SetChannelUpdatingState(feeds, path, kStateClaimLp, false));
  close(ready[0]);
  close(ready[1]);
}

namespace {

// The index (or the file of that name) set aside in the feed folder.
std::vector<fs::path> setAsideIndexes(const std::string& feeds, const std::string& name = kChannelInfoFileName) {
  // Only the prefix name + ".damaged-" is matched, so every set-aside entry is found whatever
  // suffix follows it.
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(feeds))
    if (e.path().filename().string().starts_with(name + ".damaged-")) found.push_back(e.path());
  return found;
}

}  // namespace

// An index that does not load (damaged, a FIFO, oversized, a link that is not the account's
// own to its own file) loads, when no save left a copy of it, as an empty list without
// waiting, and is set aside with a message before the next save writes a new one.
TEST_F(StoreTest, AnIndexThatDoesNotLoadIsSetAsideBeforeTheNextSave) {
  // asideType is the type the set-aside entry must have as seen without following links, so a FIFO
  // or a link is moved as it stands.
  struct Case {
    const char* what;
    std::function<void(const std::string& index)> plant;
    fs::file_type asideType;
  };
  // The text stops in the middle of an element name, so it cannot be parsed.
  const std::string damaged = "<?xml version=\"1.0\"?><rssInfo version=\"2.0\"><channel><channelSa";
  const std::vector<Case> cases = {
      {"damaged", [&](const std::string& index) { lp::test::writeText(index, damaged); }, fs::file_type::regular},
      {"FIFO", [](const std::string& index) { ASSERT_EQ(mkfifo(index.c_str(), 0600), 0); },
       fs::file_type::fifo},
      {"1 GiB sparse", [](const std::string& index) {
         lp::test::writeText(index, "<rssInfo version=\"2.0\"/>");
         // The file is extended to 1 << 30 bytes (1 GiB), with a valid start followed by zeros.
         fs::resize_file(index, uint64_t(1) << 30);
       }, fs::file_type::regular},
      {"dangling link", [&](const std::string& index) { fs::create_symlink(feeds + "/gone.xml", index); },
       fs::file_type::symlink},
      {"link to another account's file", [&](const std::string& index) {
         writeIndex({{"/News/channel.xml", "none"}});
         fs::rename(index, feeds + "/theirs.xml");
         // chown needs root, which is why this row is skipped for other users; the link then
         // points to a file the running account does not own.
         ASSERT_EQ(chown((feeds + "/theirs.xml").c_str(), 65534, 65534), 0);
         fs::create_symlink(feeds + "/theirs.xml", index);
       }, fs::file_type::symlink},
  };
  makeChannel("News");
  const std::string index = feeds + "/channelInfo.xml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (geteuid() != 0 && std::string(c.what) == "link to another account's file") {
      std::printf("skipped \"%s\": only root can give a file to another account\n", c.what);
      continue;
    }
    // Set-asides from earlier rows and theirs.xml are removed, so each row must produce exactly
    // one new set-aside.
    for (const fs::path& old : setAsideIndexes(feeds)) fs::remove_all(old);
    fs::remove(feeds + "/theirs.xml");
    c.plant(index);

    // stderr is captured around construction because the message is printed while the index loads.
    testing::internal::CaptureStderr();
    CRSSMamager manager(FeedRole::MainProgram, settings);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(manager.GetChannelCount(), 0);
    EXPECT_NE(said.find("the feed index " + index), std::string::npos) << said;
    EXPECT_NE(said.find("set aside as " + index + ".damaged-"), std::string::npos) << said;
    const std::vector<fs::path> aside = setAsideIndexes(feeds);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fs::symlink_status(aside[0]).type(), c.asideType);
    if (std::string(c.what) == "damaged") {
      EXPECT_EQ(lp::test::readText(aside[0]), damaged);
    }

    // After the save, the index is a regular file again, the count of set-asides is still 1, and
    // the damaged text is unchanged, so the save does not set anything aside a second time.
    EXPECT_EQ(manager.SaveChannelInfo(feeds), 0);
    EXPECT_EQ(fs::symlink_status(index).type(), fs::file_type::regular);
    EXPECT_EQ(setAsideIndexes(feeds).size(), 1u);
    if (std::string(c.what) == "damaged") {
      EXPECT_EQ(lp::test::readText(aside[0]), damaged);
    }
    // The index and its copy are removed, so the next row has no copy of a last save to restore
    // from.
    fs::remove(index);
    fs::remove(feeds + "/" + kChannelInfoCopyFileName);
  }
}

// A damaged index, or one that is no index this program reads, is replaced by the copy its last
// save kept: the subscriptions come back (their claims freed), a channel removed without its
// files stays removed, the count is said where the set-aside is, and the next save keeps them in
// the copy. A missing index, and one that lists no channel, still start empty.
TEST_F(StoreTest, ADamagedIndexGivesBackTheChannelsOfItsLastSave) {
  // setAside tells whether the row expects a set-aside and a restore from the copy; the missing
  // and empty-list rows expect neither.
  struct Case {
    const char* what;
    std::function<void(const std::string& index)> damage;
    bool setAside;
  };
  const std::vector<Case> cases = {
      {"cut", [](const std::string& index) { fs::resize_file(index, fs::file_size(index) / 2); }, true},
      {"emptied", [](const std::string& index) { fs::resize_file(index, 0); }, true},
      {"replaced by a folder", [](const std::string& index) {
         fs::remove(index);
         fs::create_directory(index);
         lp::test::writeText(index + "/notes.txt", "x");
       }, true},
      {"replaced by an empty folder", [](const std::string& index) {
         fs::remove(index);
         fs::create_directory(index);
       }, true},
      {"another root element", [](const std::string& index) {
         lp::test::writeText(index, "<?xml version=\"1.0\"?><html><body><p>Not found</p></body></html>");
       }, true},
      {"a version this program does not know", [](const std::string& index) {
         std::string text = lp::test::readText(index);
         // 13 is the length of version="2.0": seven letters, =, two quotes and three characters.
         text.replace(text.find("version=\"2.0\""), 13, "version=\"3.0\"");
         lp::test::writeText(index, text);
       }, true},
      {"missing", [](const std::string& index) { fs::remove(index); }, false},
      {"listing no channel", [](const std::string& index) {
         lp::test::writeText(index, "<?xml version=\"1.0\"?><rssInfo version=\"2.0\"/>");
       }, false},
  };
  const std::string indexFile = feeds + "/channelInfo.xml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The store is rebuilt for each row, so no copy or set-aside survives from an earlier row.
    fs::remove_all(feeds);
    fs::create_directories(feeds);
    {
      CRSSMamager manager(FeedRole::MainProgram, settings);
      int subscribed = -1;
      // subscribed ends as the index of the last subscription, Removed, which is the channel
      // deleted next.
      for (const std::string title : {"News", "Radio", "Removed"}) {
        const std::string feed = (folder.path() / (title + ".xml")).string();
        lp::test::writeText(feed, lp::test::rssDocument(title, {{"One", "http://v/one.mp4"}}));
        subscribed = manager.SubscribeChannel(feed, "http://f/" + title + ".xml");
        ASSERT_GE(subscribed, 0);
      }
      manager.DeleteChannel(subscribed, false);  // "Removed", keeping its files
      // FeedTray held News at the last save and has freed it since, in the index only.
      const std::string news = feeds + "/News/channel.xml";
      // The save writes News as claimed by "updata" into the copy; the free afterwards changes
      // only the index, which the damage then destroys.
      ASSERT_TRUE(manager.SetChannelUpdatingState(feeds, news, kStateClaimUpdata, false));
      ASSERT_EQ(manager.SaveChannelInfo(feeds), 0);
      ASSERT_TRUE(manager.SetChannelUpdatingState(feeds, news, kStateFreeUpdata, false));
    }
    c.damage(indexFile);

    // While FeedTray runs, the start frees only the main program's own claims.
    auto feedTray = lp::NamedMutex::create(kFeedTrayMutexName, false);
    testing::internal::CaptureStderr();
    CRSSMamager main(FeedRole::MainProgram, settings);
    const std::string said = testing::internal::GetCapturedStderr();
    // Removed's files still exist, yet Removed is not expected to come back from the copy.
    EXPECT_TRUE(fs::exists(feeds + "/Removed/channel.xml"));
    if (!c.setAside) {
      EXPECT_EQ(names(main), std::vector<std::string>{});
      EXPECT_EQ(said.find("the feed index"), std::string::npos) << said;
      EXPECT_TRUE(setAsideIndexes(feeds).empty());
      // When nothing was set aside, TakeIndexSetAside gives nothing.
      EXPECT_FALSE(main.TakeIndexSetAside());
      continue;
    }
    EXPECT_EQ(names(main), (std::vector<std::string>{"News", "Radio"}));
    EXPECT_NE(said.find("set aside as " + indexFile + ".damaged-"), std::string::npos) << said;
    EXPECT_NE(said.find("the feed list is taken from the copy of its last save, " + feeds + "/" +
                        kChannelInfoCopyFileName + " (channels listed: 2)"),
              std::string::npos)
        << said;
    const std::vector<fs::path> aside = setAsideIndexes(feeds);
    ASSERT_EQ(aside.size(), 1u);
    // The note gives the set-aside path and whether the copy restored the list.
    const auto note = main.TakeIndexSetAside();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->aside, aside[0].string());
    EXPECT_TRUE(note->restored);
    EXPECT_FALSE(main.TakeIndexSetAside()) << "handed out once";
    // News comes back as "none" even though the copy had "updata" and FeedTray's mutex is held, so
    // restored claims are freed, unlike the start-up reset.
    EXPECT_EQ(index(), (Index{{"/News/channel.xml", "none"}, {"/Radio/channel.xml", "none"}}));
    ASSERT_EQ(main.SaveChannelInfo(feeds), 0);
    // A fresh manager reads the new save, and the unchanged set-aside list shows the save set
    // nothing more aside.
    CRSSMamager next(FeedRole::MainProgram, settings);
    EXPECT_EQ(names(next), (std::vector<std::string>{"News", "Radio"}));
    EXPECT_EQ(setAsideIndexes(feeds), aside);
    // Renaming the copy over the index lets index() read the copy itself, showing the save
    // refreshed it too.
    fs::rename(feeds + "/" + kChannelInfoCopyFileName, indexFile);
    EXPECT_EQ(index(), (Index{{"/News/channel.xml", "none"}, {"/Radio/channel.xml", "none"}})) << "the copy";
  }
}

// The account's own link to its own index is followed; a FIFO at a channel's store file is
// passed over without waiting, and the index stays.
TEST_F(StoreTest, AnOwnLinkedIndexLoadsAndAFifoChannelFileDoesNotBlock) {
  makeChannel("News");
  fs::create_directories(feeds + "/Radio");
  // Opening a FIFO for reading waits for a writer, so the load must pass over Radio's file without
  // opening it that way.
  ASSERT_EQ(mkfifo((feeds + "/Radio/channel.xml").c_str(), 0600), 0);
  writeIndex({{"/News/channel.xml", "none"}, {"/Radio/channel.xml", "none"}});
  // The index is moved out of feeds and linked back by a link the account owns, a link the load is
  // expected to follow.
  fs::rename(feeds + "/channelInfo.xml", folder.path() / "index.xml");
  fs::create_symlink(folder.path() / "index.xml", feeds + "/channelInfo.xml");

  CRSSMamager manager(FeedRole::MainProgram, settings);
  // Only News is required as the first row; whether Radio is listed is not checked.
  ASSERT_GE(manager.GetChannelCount(), 1);
  EXPECT_EQ(manager.GetChannel(0)->name, "News");
  EXPECT_TRUE(setAsideIndexes(feeds).empty());
  // A save replaces the file the link names, and the link stays.
  EXPECT_EQ(manager.SaveChannelInfo(feeds), 0);
  // The save writes through the link to index.xml and leaves the link in place.
  EXPECT_TRUE(fs::is_symlink(feeds + "/channelInfo.xml"));
  EXPECT_NE(lp::test::readText(folder.path() / "index.xml").find("News"), std::string::npos);
}

// An index and a copy that both cannot be read: each is set aside, with its line, before the next
// save writes a new index and copy, so neither is lost unseen.
TEST_F(StoreTest, ADamagedIndexAndADamagedCopyAreBothSetAside) {
  // Both the index and its copy hold the same unparsable text, so nothing loads and the note
  // reports no restore.
  makeChannel("News");
  const std::string index = feeds + "/channelInfo.xml", copy = feeds + "/" + kChannelInfoCopyFileName;
  const std::string damaged = "<?xml version=\"1.0\"?><rssInfo version=\"2.0\"><channel><channelSa";
  lp::test::writeText(index, damaged);
  lp::test::writeText(copy, damaged);
  testing::internal::CaptureStderr();
  CRSSMamager manager(FeedRole::MainProgram, settings);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(manager.GetChannelCount(), 0);
  EXPECT_NE(said.find("the copy of the feed index " + copy), std::string::npos) << said;
  EXPECT_NE(said.find("set aside as " + index + ".damaged-"), std::string::npos) << said;
  const auto note = manager.TakeIndexSetAside();
  ASSERT_TRUE(note);
  EXPECT_FALSE(note->restored);
  ASSERT_EQ(manager.SaveChannelInfo(feeds), 0);
  // The save sets the copy aside under its own name with ".damaged-", keeping its damaged text,
  // just as it does for the index.
  const std::vector<fs::path> copies = setAsideIndexes(feeds, kChannelInfoCopyFileName);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(lp::test::readText(copies[0]), damaged);
  ASSERT_EQ(setAsideIndexes(feeds).size(), 1u);
  EXPECT_EQ(lp::test::readText(setAsideIndexes(feeds)[0]), damaged);
}

// A channel whose channel.xml is cut, zeroed or a folder keeps its row under the title its folder
// bears, with one line naming the file, which is left as it is. Cut while the program runs, its
// row keeps the name and address read before.
TEST_F(StoreTest, AChannelFileThatCannotBeReadIsNamedAndListedUnderItsFoldersTitle) {
  struct Case {
    const char* what;
    std::function<void(const std::string& file)> damage;
  };
  const std::vector<Case> cases = {
      {"cut", [](const std::string& file) { fs::resize_file(file, fs::file_size(file) / 2); }},
      {"zeroed", [](const std::string& file) { lp::test::writeText(file, std::string(fs::file_size(file), '\0')); }},
      {"a folder", [](const std::string& file) {
         fs::remove(file);
         fs::create_directory(file);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(feeds);
    fs::create_directories(feeds);
    makeChannel("News");
    const std::string radio = makeChannel("Radio Days");
    writeIndex({{"/News/channel.xml", "none"}, {"/Radio Days/channel.xml", "none"}});
    c.damage(radio);
    // before holds the damaged bytes only for a regular file; for the folder case it stays empty
    // and the unchanged check is skipped.
    const auto before = fs::status(radio).type() == fs::file_type::regular ? lp::test::readText(radio) : std::string();
    testing::internal::CaptureStderr();
    {
      CRSSMamager manager(FeedRole::MainProgram, settings);
      EXPECT_EQ(names(manager), (std::vector<std::string>{"News", "Radio Days"}));
      EXPECT_EQ(manager.SaveChannelInfo(feeds), 0);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    // The path must appear only once in the output, even across a load and a save, while both rows
    // stay in the index.
    const size_t named = said.find("the channel file " + radio);
    ASSERT_NE(named, std::string::npos) << said;
    EXPECT_EQ(said.find(radio, named + radio.size()), std::string::npos) << said;
    if (!before.empty()) {
      EXPECT_EQ(lp::test::readText(radio), before);
    }
    EXPECT_EQ(index(), (Index{{"/News/channel.xml", "none"}, {"/Radio Days/channel.xml", "none"}}));

    fs::remove_all(radio);
    // A fresh Radio Days with its own address is loaded by a running manager, then damaged before
    // the reload.
    makeChannel("Radio Days", "http://f/days.xml");
    CRSSMamager running(FeedRole::MainProgram, settings);
    c.damage(radio);
    // The list is cleared first, so the two rows checked below come from ReloadChannelInfo.
    running.ClearChannels();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(running.ReloadChannelInfo());
    // The reload's messages are captured only to keep them off the test output.
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(running.GetChannelCount(), 2);
    // The row keeps the name and address read before the damage, and IsSubscribed still finds it
    // by that address.
    EXPECT_EQ(running.GetChannel(1)->name, "Radio Days");
    EXPECT_EQ(running.GetChannel(1)->url, "http://f/days.xml");
    EXPECT_TRUE(running.IsSubscribed("http://f/days.xml"));
  }
}
