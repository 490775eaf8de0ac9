// Update runs end to end: feeds and enclosures from a loopback server, the real store, real
// clips converted by Movie, the status and hand-over files as the main program reads them.
#include "run_fixture.h"

#include "feed_tray/run_journal.h"
#include "feeds/enclosure_fetch.h"
#include "handover/handover.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "settings/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <tuple>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace lp::feedtray;
using lp::feeds::CRSSChannelInfo;
using lp::test::Answer;
using lp::test::FeedItem;
using lp::test::readText;

namespace {

using lp::test::feedDate;
using lp::test::lines;

// Loads a channel's XML from the store. A nonzero return from ReadChannelXml is a non-fatal
// failure, and the object is still returned so the caller's later checks run against whatever was
// read.
std::shared_ptr<CRSSChannelInfo> readChannel(const std::string& path, const std::string& feeds) {
  auto channel = std::make_shared<CRSSChannelInfo>();
  EXPECT_EQ(channel->ReadChannelXml(path, feeds), 0);
  return channel;
}

// Searches the items linearly by enclosure URL. On a miss it records a failure and returns a fresh
// default item, so later EXPECTs compare against empty fields instead of dereferencing null.
lp::feeds::ItemPtr itemByUrl(const CRSSChannelInfo& channel, const std::string& url) {
  for (const auto& item : channel.items)
    if (item->itemUrl == url) return item;
  ADD_FAILURE() << "no item " << url;
  return std::make_shared<lp::feeds::CRSSItemInfo>();
}

// Collects the entries whose name starts with a dot. The tests use it to check that no dot-named
// temporary or partial file is left in a channel folder after a run.
std::vector<std::string> hiddenFiles(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().front() == '.') out.push_back(entry.path().string());
  return out;
}

class FeedTrayRun : public lp::test::RunTest {};

// One full run over channel A, whose eight enclosures each get a different server answer, while a
// child process holds channel B the way the main program does.
TEST_F(FeedTrayRun, DownloadsEachEnclosureAsItsAnswerAllows) {
  // These two flag files are the handshake with the child. The child writes the locked flag once
  // its claim on B holds, and the test writes the release flag after the run so the child can
  // exit.
  const std::string lockedFlag = (folder.path() / "locked").string();
  const std::string releaseFlag = (folder.path() / "release").string();
  std::string lockedChannel;
  // The main program holds channel B while FeedTray runs.
  lp::test::GatedChild mainProgram([&] {
    auto presence = lp::NamedMutex::create(lp::feeds::kMainProgramMutexName, true);
    lp::feeds::CRSSMamager manager(lp::feeds::FeedRole::MainProgram, settings);
    lp::feeds::CheckChannelState claim(manager.GetRssFolder(), readText(lockedFlag + ".path"), &manager);
    if (!claim.Claim()) return 1;
    lp::test::writeText(lockedFlag, "1");
    // The child holds the claim for at most 6000 × 10 ms, which is 60 s, or until the release flag
    // appears.
    for (int i = 0; i < 6000 && !fs::exists(releaseFlag); ++i) usleep(10000);
    return 0;
  });
  serve();
  std::string clip = clipBytes(1000);
  SetRssAddEpisode(1);
  SetRssAddToLList(0);
  // Each channel is subscribed with one old episode dated day 1, so the refreshed feeds'
  // later-dated items are the new ones.
  std::string channelA = subscribe("/a.xml", {{"old", server->url("/e/old.mp4"), feedDate(1)}});
  std::string channelB = subscribe("/b.xml", {{"b old", server->url("/e/bold.mp4"), feedDate(1)}});
  lp::test::writeText(lockedFlag + ".path", channelB);
  answer("/a.xml", {Answer::Full,
                    lp::test::rssDocument("a", {{"clip", server->url("/e/clip.mp4"), feedDate(9)},
                                                {"no length", server->url("/e/nolength.mp4"), feedDate(8)},
                                                {"short", server->url("/e/short.mp4"), feedDate(7)},
                                                {"broken", server->url("/e/broken.mp4"), feedDate(6)},
                                                {"text", server->url("/e/notes.txt"), feedDate(5)},
                                                {"a/b:c", server->url("/e/same1.mp4"), feedDate(4)},
                                                {"a/b:c", server->url("/e/same2.mp4"), feedDate(3)},
                                                {"x&#13;&#10;y", server->url("/e/crlf.mp4"), feedDate(2)}})});
  answer("/b.xml", {Answer::Full,
                    lp::test::rssDocument("b", {{"b new", server->url("/e/bnew.mp4"), feedDate(9)}})});
  answer("/e/clip.mp4", {Answer::Full, clip});
  answer("/e/nolength.mp4", {Answer::NoLength, std::string(5000, 'x')});
  answer("/e/short.mp4", {Answer::Full, std::string(1999, 'x')});
  answer("/e/broken.mp4", {Answer::CutShort, std::string(3000, 'x')});
  answer("/e/same1.mp4", {Answer::Full, clip});
  answer("/e/same2.mp4", {Answer::Full, clip});
  answer("/e/crlf.mp4", {Answer::Full, clip});
  answer("/e/bnew.mp4", {Answer::Full, clip});
  std::string channelBBefore = readText(channelB);

  mainProgram.open();
  // The test waits up to 20 s for the child's claim before the run starts, so the run sees B as
  // held from its start.
  ASSERT_TRUE(waitFor([&] { return fs::exists(lockedFlag); }, 20000));
  auto wnd = window();
  runToEnd(*wnd);
  // The child is released only after the run has ended, so B stays held for the whole run.
  lp::test::writeText(releaseFlag, "1");
  EXPECT_EQ(mainProgram.wait(), 0);

  auto a = readChannel(channelA, feeds);
  std::string folderA = a->savedFolder;
  const std::pair<const char*, int> states[] = {
      {"/e/clip.mp4", 2},  {"/e/nolength.mp4", 6}, {"/e/short.mp4", 6}, {"/e/broken.mp4", 6},
      {"/e/notes.txt", 5}, {"/e/same1.mp4", 2},    {"/e/same2.mp4", 2}, {"/e/crlf.mp4", 2}};
  std::set<std::string> downloaded;
  // An item expected in state 2 must have its file on disk and is collected. Every other state
  // must leave the video path empty.
  for (auto [path, state] : states) {
    auto item = itemByUrl(*a, server->url(path));
    EXPECT_EQ(item->itemStatus, state) << path;
    if (state == 2) {
      EXPECT_TRUE(fs::exists(item->itemVideoPath)) << path;
      downloaded.insert(item->itemVideoPath);
    } else {
      EXPECT_EQ(item->itemVideoPath, "") << path;
    }
  }
  EXPECT_EQ(downloaded, (std::set<std::string>{folderA + "/clip.mp4", folderA + "/a_b_c.mp4",
                                                 folderA + "/a_b_c(1).mp4", folderA + "/x__y.mp4"}));
  // The text enclosure is never requested at all, not fetched and then dropped.
  EXPECT_EQ(servedCount("/e/notes.txt"), 0);
  EXPECT_TRUE(hiddenFiles(folderA).empty());
  // The held channel was neither refreshed nor written.
  EXPECT_EQ(servedCount("/b.xml"), 1);
  EXPECT_EQ(readText(channelB), channelBBefore);

  // The video-name file alternates a downloaded path with the no-convert marker. Four downloads
  // give 8 lines, and the paths must be exactly the downloaded set.
  auto pairs = lines(readText(statusFile(kVideoNameFile)));
  ASSERT_EQ(pairs.size(), 8u);
  std::set<std::string> named;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    named.insert(pairs[i]);
    EXPECT_EQ(pairs[i + 1], kNoConvert);
  }
  EXPECT_EQ(named, downloaded);
  // The set comparison together with the size of 4 shows that each download is added exactly once.
  auto added = lines(readText(feeds + "/" + kAddFileListFile));
  EXPECT_EQ(std::set<std::string>(added.begin(), added.end()), downloaded);
  EXPECT_EQ(added.size(), 4u);

  // After the run, the updating mutex, the run journal and the downloading status file are all
  // gone.
  EXPECT_FALSE(lp::NamedMutex::exists(kUpdatingMutexName));
  EXPECT_FALSE(fs::exists(RunJournal::defaultPath()));
  EXPECT_FALSE(fs::exists(statusFile(kDownloadingFile)));
  std::string index = readText(feeds + "/channelInfo.xml");
  // The channel index must carry neither the "updata" nor the ">lp<" text, so no channel is left
  // marked.
  EXPECT_EQ(index.find("updata"), std::string::npos);
  EXPECT_EQ(index.find(">lp<"), std::string::npos);  // the child gave its claim back
}

TEST_F(FeedTrayRun, ConvertedEpisodesNameTheirOwnOutputs) {
  serve();
  ASSERT_TRUE(convertEpisodes(6));
  SetRssAddEpisode(1);
  std::string channel = subscribe("/c.xml", {{"old", server->url("/e/old.mp4"), feedDate(1)}});
  // The longer clip comes first in the feed, the shorter first in the download order.
  answer("/c.xml", {Answer::Full,
                    lp::test::rssDocument("c", {{"long", server->url("/e/long.mp4"), feedDate(3)},
                                                {"brief", server->url("/e/brief.mp4"), feedDate(4)},
                                                {"bad", server->url("/e/bad.mp4"), feedDate(2)}})});
  answer("/e/long.mp4", {Answer::Full, clipBytes(3000)});
  answer("/e/brief.mp4", {Answer::Full, clipBytes(1000)});
  // These bytes download but fail conversion, so the episode still gets a pair in the video-name
  // file.
  answer("/e/bad.mp4", {Answer::Full, std::string(5000, 'x')});  // downloads, does not convert
  auto wnd = window();
  runToEnd(*wnd);

  auto c = readChannel(channel, feeds);
  auto pairs = lines(readText(statusFile(kVideoNameFile)));
  ASSERT_EQ(pairs.size(), 6u);
  std::map<std::string, std::string> outputOf;
  // With conversion on, each pair is the output line followed by the source URL. The map keys each
  // source URL to its output.
  for (size_t i = 0; i < pairs.size(); i += 2) outputOf[pairs[i + 1]] = pairs[i];
  const std::tuple<const char*, int, const char*> lengths[] = {{"/e/long.mp4", 3000, "long"},
                                                                {"/e/brief.mp4", 1000, "brief"}};
  // Each output must last within 300 ms of its source, carry the episode's title, and be the
  // item's recorded convert path.
  for (auto [path, ms, title] : lengths) {
    std::string output = outputOf[server->url(path)];
    cliptest::TrackInfo info;
    ASSERT_TRUE(cliptest::readTracks(output, info)) << path;
    EXPECT_NEAR(info.durationMs, ms, 300) << path;
    EXPECT_EQ(info.title, title) << path;  // the episode's name
    EXPECT_EQ(itemByUrl(*c, server->url(path))->itemConvertPath, output);
  }
  EXPECT_EQ(outputOf[server->url("/e/bad.mp4")], "");  // a failed conversion has no output
  // The add list holds only the two converted outputs, and each one exists on disk.
  for (const auto& line : lines(readText(feeds + "/" + kAddFileListFile)))
    EXPECT_TRUE(fs::exists(line)) << line;
  EXPECT_EQ(lines(readText(feeds + "/" + kAddFileListFile)).size(), 2u);
  // The save folder keeps no .tmp data file and no empty file.
  for (const auto& entry : saveFolderEntries()) {
    EXPECT_NE(fs::path(entry).extension(), ".tmp");
    EXPECT_GT(fs::file_size(entry), 0u) << entry;  // no placeholder left
  }
  EXPECT_TRUE(hiddenFiles(c->savedFolder).empty());
}

// The last records of a run's conversions stay for the main program's poller to read: the run
// ends only when the hold is over (here: longer than the test).
TEST_F(FeedTrayRun, TheFinalConversionProgressStaysBeforeTheRunEnds) {
  // StartFeedUpdate is used instead of runToEnd so the test can look at the status files while the
  // run is still held.
  serve();
  ASSERT_TRUE(convertEpisodes(6));
  SetRssAddEpisode(1);
  subscribe("/h.xml", {{"old", server->url("/e/old.mp4"), feedDate(1)}});
  answer("/h.xml", {Answer::Full, lp::test::rssDocument("h", {{"one", server->url("/e/1.mp4"), feedDate(3)}})});
  answer("/e/1.mp4", {Answer::Full, clipBytes(1000)});
  auto wnd = window({}, 3600 * 1000);
  wnd->StartFeedUpdate();
  std::vector<std::string> progress;
  // The wait ends when the progress file has exactly one two-line record and its URL line shows
  // state 2.
  ASSERT_TRUE(waitFor([&] {
    progress = lines(readText(statusFile(kVideoUrlFile)));
    return progress.size() == 2 && progress[0].find(server->url("/e/1.mp4") + "\t2\t") != std::string::npos;
  }));
  // The run is still converting, and neither the add list nor the auto-update record has been
  // written yet.
  EXPECT_EQ(wnd->updateState(), kConverting);
  EXPECT_FALSE(fs::exists(feeds + "/" + kAddFileListFile));
  EXPECT_EQ(readText(statusFile(kAutoUpdateFile)), "");
}

TEST_F(FeedTrayRun, ALineThatCannotBeAppendedStaysForLater) {
  serve();
  SetRssAddEpisode(1);
  subscribe("/p.xml", {{"old", server->url("/e/old.mp4"), feedDate(1)}});
  answer("/p.xml", {Answer::Full, lp::test::rssDocument("p", {{"one", server->url("/e/1.mp4"), feedDate(3)}})});
  answer("/e/1.mp4", {Answer::Full, clipBytes(1000)});
  // Something that is no file holds the list's name: the append fails.
  fs::create_directories(feeds + "/" + kAddFileListFile);
  auto wnd = window();
  runToEnd(*wnd);
  RunJournal::Contents journal;
  // The failed append leaves the journal behind with that single line, which names an output that
  // exists.
  ASSERT_TRUE(RunJournal::read(RunJournal::defaultPath(), journal));
  ASSERT_EQ(journal.lines.size(), 1u);
  EXPECT_TRUE(fs::exists(journal.lines[0]));
  // The next run's end delivers it.
  fs::remove(feeds + "/" + kAddFileListFile);
  runToEnd(*wnd);
  EXPECT_EQ(lines(readText(feeds + "/" + kAddFileListFile)), journal.lines);
  EXPECT_FALSE(fs::exists(RunJournal::defaultPath()));
}

// Any process may hold addfilelist.txt's lock for as long as it likes: the line a killed run left
// waits in the journal across starts, said once, and is appended once, after the release.
TEST_F(FeedTrayRun, ALineWaitsForTheListsLockAcrossStarts) {
  // The video path is only a name; the test never creates that file.
  const std::string list = feeds + "/" + kAddFileListFile;
  const std::string video = (folder.path() / "MAS00001.MP4").string();
  {
    RunJournal killed;
    killed.open();
    killed.setPendingLines({video});
  }
  std::optional<lp::test::HoldingChild> holder;
  // The child creates the list with the hand-over mode, sets that mode, and takes an exclusive
  // flock. Its return value reports whether all three steps succeeded.
  holder.emplace([&] {
    // Made as a writer makes it, so that only its lock keeps the appends out.
    static const int fd = ::open(list.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, lp::handover::kHandoverFileMode);
    return fd >= 0 && ::fchmod(fd, lp::handover::kHandoverFileMode) == 0 && ::flock(fd, LOCK_EX) == 0;
  });
  ASSERT_TRUE(holder->holding());
  std::optional<lp::test::StderrToFile> err;
  // Standard error goes to a file so the notice about the held lock can be counted.
  err.emplace(folder.path() / "stderr");
  // Each start while the lock is held must keep the line in the journal and leave the list empty.
  for (int start = 1; start <= 2; ++start) {
    auto wnd = window();
    wnd->Start(false);
    RunJournal::Contents left;
    ASSERT_TRUE(RunJournal::read(RunJournal::defaultPath(), left)) << "start " << start;
    EXPECT_EQ(left.lines, std::vector<std::string>{video}) << "start " << start;
    EXPECT_EQ(readText(list), "");
  }
  const std::string said = err->text();
  err.reset();
  const std::string notice = "1 video(s) wait to be added to " + list + ", whose lock is held by process " +
                             std::to_string(holder->pid()) + " (";
  EXPECT_NE(said.find(notice), std::string::npos) << said;
  EXPECT_EQ(said.find(notice), said.rfind(notice)) << said;
  // Ending the holder releases the lock. The two starts that follow must append the line once in
  // total and remove the journal.
  holder.reset();
  for (int start = 3; start <= 4; ++start) {
    auto wnd = window();
    wnd->Start(false);
  }
  EXPECT_EQ(lines(readText(list)), std::vector<std::string>{video});
  EXPECT_FALSE(fs::exists(RunJournal::defaultPath()));
}

// A run whose store does not open takes nothing over: the downloads an interrupted run carried
// over stay for the next one.
TEST_F(FeedTrayRun, ARunWithoutItsStoreKeepsTheCarriedDownloads) {
  // Port 1 means nothing is served there; the entry only has to survive the run.
  const std::vector<RunJournal::Downloaded> carried = {{"http://127.0.0.1:1/e/1.mp4", feeds + "/c/one.mp4"}};
  RunJournal::carryOver(RunJournal::defaultPath(), carried);
  // Clearing the settings' folder is what keeps the run's store from opening.
  settings.folder.clear();
  auto wnd = window();
  wnd->StartFeedUpdate();
  // The wait ends once the run is back to idle and the window is no longer busy.
  ASSERT_TRUE(waitFor([&] { return wnd->updateState() == kIdle && !wnd->IsBusy(); }));
  RunJournal::Contents left;
  ASSERT_TRUE(RunJournal::read(RunJournal::defaultPath(), left));
  // The journal remains, not marked open, and holds the carried downloads unchanged.
  EXPECT_FALSE(left.open);
  EXPECT_EQ(left.downloaded, carried);
}

TEST_F(FeedTrayRun, AReaderNeverSeesTheEndBeforeTheResultsNorATornFile) {
  // The main program's poller, faster than it is.
  lp::test::GatedChild reader([&] {
    // The reader polls about every 2 ms, 15000 times or roughly 30 s, and exits with 3 if it never
    // sees the end.
    for (int i = 0; i < 15000; ++i) {
      std::string progress = readText(statusFile(kDownloadingFile));
      // A non-empty downloading file that does not end in CRLF was read half-written, so the
      // reader exits with 1.
      if (!progress.empty() && progress.substr(progress.size() - 2) != "\r\n") return 1;
      // Once the auto-update file holds the section, the results must already be complete: ending
      // in CRLF with 4 lines, a path and a marker for each of the two downloads. Otherwise the
      // reader exits with 2.
      if (readText(statusFile(kAutoUpdateFile)) == kAutoUpdateSection) {
        std::string results = readText(statusFile(kVideoNameFile));
        return results.size() > 2 && results.substr(results.size() - 2) == "\r\n" &&
                       lines(results).size() == 4
                   ? 0
                   : 2;
      }
      usleep(2000);
    }
    return 3;
  });
  serve();
  std::string clip = clipBytes(1000);
  SetRssAddEpisode(1);
  subscribe("/r.xml", {{"old", server->url("/e/old.mp4"), feedDate(1)}});
  answer("/r.xml", {Answer::Full, lp::test::rssDocument("r", {{"one", server->url("/e/1.mp4"), feedDate(3)},
                                                               {"two", server->url("/e/2.mp4"), feedDate(2)}})});
  // The first episode is dripped so that many progress writes happen while the reader polls.
  answer("/e/1.mp4", {Answer::Drip, clip});
  answer("/e/2.mp4", {Answer::Full, clip});
  reader.open();
  auto wnd = window();
  runToEnd(*wnd);
  EXPECT_EQ(reader.wait(), 0);
}

}  // namespace
