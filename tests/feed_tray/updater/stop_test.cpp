// Stopping a run at each of its phases, and a run whose process was killed.
#include "run_fixture.h"

#include "clipkit/Movie.h"
#include "clipkit/testing.h"

#include "feed_tray/episode_conversion.h"
#include "feed_tray/run_handover.h"
#include "feed_tray/run_journal.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/stoppable_wait.h"
#include "settings/settings_store.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>

// The process's stop request, which a signal raises.
extern "C" std::atomic<bool> lp_process_stop_request;

namespace fs = std::filesystem;
using namespace lp::feedtray;
using lp::test::Answer;
using lp::test::readText;

namespace {

using lp::test::feedDate;
using lp::test::lines;

// A stop waits for neither the network nor a lock; this bound only catches one that does (the
// withheld feed and the held lock last far longer), with room for a loaded machine.
constexpr auto kStopReturns = std::chrono::seconds(5);

class FeedTrayStop : public lp::test::RunTest {
 protected:
  // One channel whose feed offers one new episode served as given.
  std::string channelWith(Answer episode, Answer feed = {}) {
    channelXml = subscribe("/s.xml", {{"old", server->url("/e/old.mp4"), feedDate(1)}});
    std::string document =
        lp::test::rssDocument("s", {{"new one", server->url("/e/new.mp4"), feedDate(5)}});
    feed.body = document;
    answer("/s.xml", feed);
    answer("/e/new.mp4", std::move(episode));
    return channelXml;
  }

  // Stops and checks what a stop leaves: only RSSAutoStop.txt of the status files, no
  // temporary, partial or placeholder file, no claim, no mutex; no journal, but for an episode
  // downloaded and not converted, carried over to the next run.
  void stopAndCheck(FeedTrayWnd& wnd, bool episodeDownloaded = false) {
    auto before = std::chrono::steady_clock::now();
    wnd.StopFeedUpdate();
    // Stopping a conversion waits for the converter to close its output; nothing else waits.
    if (!episodeDownloaded) {
      EXPECT_LT(std::chrono::steady_clock::now() - before, kStopReturns);
    }
    ASSERT_TRUE(waitFor([&] { return !wnd.IsStopping(); }, 30000));
    waitFor([] { return false; }, 300);  // two report periods: nothing comes back
    std::vector<std::string> status;
    for (const auto& entry : fs::directory_iterator(lp::paths::commonVideos()))
      status.push_back(entry.path().filename().string());
    EXPECT_EQ(status, std::vector<std::string>{kAutoStopFile});
    EXPECT_FALSE(lp::NamedMutex::exists(kUpdatingMutexName));
    std::string channelFolder = fs::path(channelXml).parent_path().string();
    if (episodeDownloaded) {
      RunJournal::Contents carried;
      ASSERT_TRUE(RunJournal::read(RunJournal::defaultPath(), carried));
      EXPECT_FALSE(carried.open);
      EXPECT_EQ(carried.downloaded, (std::vector<RunJournal::Downloaded>{
                                        {server->url("/e/new.mp4"), channelFolder + "/new one.mp4"}}));
      EXPECT_TRUE(carried.lines.empty());
    } else {
      EXPECT_FALSE(fs::exists(RunJournal::defaultPath()));
    }
    for (const auto& entry : fs::directory_iterator(channelFolder)) {
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
      if (!episodeDownloaded) {
        EXPECT_NE(entry.path().filename(), "new one.mp4");
      }
    }
    EXPECT_TRUE(saveFolderEntries().empty());
    EXPECT_EQ(readText(feeds + "/channelInfo.xml").find("updata"), std::string::npos);
    EXPECT_EQ(wnd.updateState(), kIdle);
  }

  std::string channelXml;
};

TEST_F(FeedTrayStop, InTheFirstPassWhileTheFeedIsWithheld) {
  serve();
  channelWith({Answer::Full, clipBytes(1000)}, {Answer::Withheld, {}});
  auto wnd = window();
  wnd->StartFeedUpdate();
  ASSERT_TRUE(waitFor([&] { return servedCount("/s.xml") >= 2; }));
  stopAndCheck(*wnd);
  EXPECT_EQ(servedCount("/e/new.mp4"), 0);
}

TEST_F(FeedTrayStop, MidDownload) {
  serve();
  channelWith({Answer::Drip, std::string(400000, 'x')});
  auto wnd = window();
  wnd->StartFeedUpdate();
  ASSERT_TRUE(waitFor([&] { return fs::exists(statusFile(kDownloadingFile)); }));
  stopAndCheck(*wnd);
}

TEST_F(FeedTrayStop, MidConversion) {
  serve();
  ASSERT_TRUE(convertEpisodes(0));
  channelWith({Answer::Full, longClipBytes()});
  auto wnd = window();
  wnd->StartFeedUpdate();
  ASSERT_TRUE(waitFor([&] { return wnd->updateState() == kConverting; }));
  // The episode being converted is reported as 8 with its percentage, line 2 its file.
  std::string url = server->url("/e/new.mp4");
  ASSERT_TRUE(waitFor([&] {
    return readText(statusFile(kVideoUrlFile)).find(url + "\t8\t") != std::string::npos;
  }));
  std::string progress = readText(statusFile(kVideoUrlFile));
  EXPECT_NE(progress.find("\r\n" + fs::path(channelXml).parent_path().string() + "/new one.mp4\r\n"),
            std::string::npos)
      << progress;
  stopAndCheck(*wnd, true);
}

// A signal's stop (the process's stop request raised) while the second of two episodes converts:
// the first one's line is appended before the end while nobody holds the list's lock, and the
// second episode, downloaded and not converted, is carried over to the next run.
TEST_F(FeedTrayStop, BySignalAppendsWhatIsConvertedAndCarriesTheRest) {
  serve();
  ASSERT_TRUE(convertEpisodes(0));
  SetRssAddEpisode(1);
  channelXml = subscribe("/s.xml", {{"old", server->url("/e/old.mp4"), feedDate(1)}});
  answer("/s.xml", {Answer::Full, lp::test::rssDocument("s", {{"first", server->url("/e/1.mp4"), feedDate(5)},
                                                              {"second", server->url("/e/2.mp4"), feedDate(4)}})});
  answer("/e/1.mp4", {Answer::Full, clipBytes(1000)});
  answer("/e/2.mp4", {Answer::Full, longClipBytes()});
  auto wnd = window();
  wnd->StartFeedUpdate();
  // The second conversion runs once the first episode's output is journalled as converted.
  RunJournal::Contents run;
  ASSERT_TRUE(waitFor([&] {
    return RunJournal::read(RunJournal::defaultPath(), run) && run.converted.size() == 1 && !run.lines.empty();
  }));
  const std::vector<std::string> converted = run.lines;
  lp::requestProcessStop();
  wnd->Close();
  const bool ended = waitFor([&] { return !wnd->IsStopping(); }, 30000);
  lp_process_stop_request = false;
  ASSERT_TRUE(ended);
  EXPECT_EQ(lines(readText(feeds + "/" + kAddFileListFile)), converted);
  RunJournal::Contents carried;
  ASSERT_TRUE(RunJournal::read(RunJournal::defaultPath(), carried));
  EXPECT_FALSE(carried.open);
  EXPECT_TRUE(carried.lines.empty());
  ASSERT_EQ(carried.downloaded.size(), 1u);
  EXPECT_EQ(carried.downloaded[0].url, server->url("/e/2.mp4"));
}

TEST_F(FeedTrayStop, WaitsForAStoreLockHeldElsewhereWithoutBlocking) {
  const std::string heldFlag = (folder.path() / "held").string();
  const std::string releaseFlag = (folder.path() / "release").string();
  lp::test::GatedChild holder([&] {
    auto lock = lp::NamedEvent::create(lp::feeds::kFileLockEventName, true);
    if (!lock || lock->wait(5000) != lp::WaitResult::Acquired) return 1;
    lp::test::writeText(heldFlag, "1");
    for (int i = 0; i < 6000 && !fs::exists(releaseFlag); ++i) usleep(10000);
    lock->set();
    return 0;
  });
  serve();
  channelWith({Answer::Full, clipBytes(1000)});
  holder.open();
  ASSERT_TRUE(waitFor([&] { return fs::exists(heldFlag); }, 20000));
  auto wnd = window();
  wnd->StartFeedUpdate();
  waitFor([] { return false; }, 200);
  auto before = std::chrono::steady_clock::now();
  wnd->StopFeedUpdate();
  EXPECT_LT(std::chrono::steady_clock::now() - before, kStopReturns);
  waitFor([] { return false; }, 300);
  EXPECT_TRUE(wnd->IsStopping());  // the update thread still waits for the lock
  lp::test::writeText(releaseFlag, "1");
  EXPECT_EQ(holder.wait(), 0);
  ASSERT_TRUE(waitFor([&] { return !wnd->IsStopping(); }, 30000));
  EXPECT_TRUE(fs::exists(statusFile(kAutoStopFile)));
  EXPECT_FALSE(lp::NamedMutex::exists(kUpdatingMutexName));
  EXPECT_EQ(servedCount("/s.xml"), 1);  // only the subscription fetched it
}

TEST_F(FeedTrayStop, ASecondStopAddsNothing) {
  serve();
  channelWith({Answer::Drip, std::string(400000, 'x')});
  auto wnd = window();
  wnd->StartFeedUpdate();
  ASSERT_TRUE(waitFor([&] { return fs::exists(statusFile(kDownloadingFile)); }));
  int continued = 0;
  wnd->StopFeedUpdate([&] { ++continued; });
  wnd->StopFeedUpdate([&] { ++continued; });
  ASSERT_TRUE(waitFor([&] { return !wnd->IsStopping(); }, 30000));
  waitFor([] { return false; }, 200);
  EXPECT_EQ(continued, 2);  // both callers went on after the one stop
  EXPECT_TRUE(fs::exists(statusFile(kAutoStopFile)));
}

}  // namespace

namespace {

// The output lines of a journal: what a run writes reads back the same, and a line that names
// only the output (journals of earlier versions) removes it only while it is an empty
// reservation of ours that nobody holds, with its data.
TEST_F(FeedTrayStop, JournalledOutputsGoOnlyWhileTheyAreTheDeadRunsOwn) {
  char save[260] = {};
  GetSaveFolder(save, sizeof save);
  const std::string journal = (folder.path() / "run.journal").string();
  const std::string output = std::string(save) + "/MAS00001.MP4", data = std::string(save) + "/MAS00001.tmp";
  {
    const clipkit::OutputClaim claim{output, data, 2049, 12, 13};
    RunJournal written(journal);
    written.open();
    written.addOutput(claim);
    RunJournal::Contents contents;
    ASSERT_TRUE(RunJournal::read(journal, contents));
    EXPECT_EQ(contents.outputs, std::vector<clipkit::OutputClaim>{claim});
    written.close();
  }
  const struct {
    const char* name;
    std::string atOutput;  // what the output name holds
    bool partial;          // data beside it
    bool kept;
  } cases[] = {
      {"an abandoned reservation", "", true, false},
      {"a video converted meanwhile", "finished video", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lp::test::writeText(output, c.atOutput);
    if (c.partial) lp::test::writeText(data, "partial");
    lp::test::writeText(journal, "run\nO\t" + output + "\n");
    EXPECT_TRUE(FinishInterruptedRun(journal, settings));
    EXPECT_EQ(saveFolderEntries(), c.kept ? std::vector<std::string>{output} : std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(journal));
    fs::remove(output);
  }
}

// A conversion that fails removes its output only while the names hold what it wrote: the save
// folder is every member's, and once the converter gave its names up anyone may put a file or a
// link there before the failure is handled.
TEST_F(FeedTrayStop, AFailedConversionRemovesOnlyItsOwnOutput) {
  ASSERT_TRUE(convertEpisodes(0));
  char save[260] = {};
  GetSaveFolder(save, sizeof save);
  const std::string saveFolder = save;
  const fs::path source = folder.path() / "broken.mp4", victim = folder.path() / "victim.mp4";
  const std::string journalPath = (folder.path() / "run.journal").string();
  auto taken = [](const std::string& name) { return fs::exists(fs::symlink_status(name)); };
  enum class Planted { Nothing, File, Link };
  for (const Planted planted : {Planted::Nothing, Planted::File, Planted::Link}) {
    SCOPED_TRACE(static_cast<int>(planted));
    lp::test::writeText(source, "not a video");
    lp::test::writeText(victim, "someone's video");
    RunState run;
    run.updateState = kConverting;
    auto item = std::make_shared<lp::feeds::CRSSItemInfo>();
    item->itemStatus = lp::feeds::kItemDownloaded;
    item->itemUrl = "http://127.0.0.1/e/broken.mp4";
    item->itemVideoPath = source.string();
    run.downloads.push_back(std::make_shared<DownloadEntry>(item));
    RunJournal journal(journalPath);
    journal.open();
    RunHandover handover(settings, run, journal);
    bool finished = false;
    EpisodeConversion conversion(run, journal, handover, 100, 0,
                                 {nullptr, [] { return true; }, [&] { finished = true; }});
    ASSERT_TRUE(conversion.pickSources());
    conversion.start();
    // The folder's first number: the converter may have failed and given it up already.
    const clipkit::OutputClaim claim = clipkit::claimOf(saveFolder + "/MAS00001.MP4");
    // No event is handled yet, so the failure waits while the converter gives its names up.
    ASSERT_TRUE(lp::test::waitUntil([&] { return !taken(claim.output) && !taken(claim.data); }));
    if (planted == Planted::File) lp::test::writeText(claim.output, "theirs");
    if (planted == Planted::Link) fs::create_symlink(victim, claim.output);
    ASSERT_TRUE(waitFor([&] { return finished; }));
    EXPECT_EQ(saveFolderEntries(), planted == Planted::Nothing ? std::vector<std::string>{}
                                                               : std::vector<std::string>{claim.output});
    if (planted == Planted::File) { EXPECT_EQ(readText(claim.output), "theirs"); }
    if (planted == Planted::Link) { EXPECT_TRUE(fs::is_symlink(claim.output)); }
    EXPECT_EQ(readText(victim), "someone's video");
    fs::remove(claim.output);
    journal.close();
  }
}

// An output of the save folder that holds data and is not finished yet.
bool partialDataIn(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".tmp" && entry.file_size(ec) > 0) return true;
  return false;
}

// Holds this process's conversions for good at their first look at the room once their output
// holds data: a kill then finds the conversion begun and unfinished whatever the machine's load,
// so the clip need not outlast the test's reactions.
void holdConversionsOnceWritten() {
  clipkit::testing::Limits limits;
  limits.spaceCheckEvery = 4096;
  limits.freeSpace = [](const fs::path& folder, int64_t, uint64_t& freeBytes) {
    while (partialDataIn(folder)) pause();  // until the test kills the process
    std::error_code ec;
    freeBytes = fs::space(folder, ec).available;
    return !ec;
  };
  clipkit::testing::setLimits(limits);
}

// Killed mid-conversion: ten seconds convert to about 180 KB, several times the converter's
// 64 KiB write buffer, so the output holds data long before its end.
constexpr int kKilledClipMs = 10000;

// A FeedTray killed in the middle of a run; the next start finishes the run as a stop.
enum class KilledWhile {
  Downloading,
  Converting,
  // The main program held the channel while FeedTray wrote the download back: the store still
  // showed the episode downloading when the conversion was killed.
  ConvertingUnwritten,
  // The user converted another video before FeedTray started again: it took the freed number.
  ConvertingThenNumberReused,
  // The output was finished, its hand-over and the run's end still to come.
  Converted,
};

class FeedTrayKilled : public FeedTrayStop, public testing::WithParamInterface<KilledWhile> {};

TEST_P(FeedTrayKilled, TheNextStartFinishesTheRun) {
  const bool converting = GetParam() != KilledWhile::Downloading;
  const bool finished = GetParam() == KilledWhile::Converted;
  const bool unwritten = GetParam() == KilledWhile::ConvertingUnwritten;
  const bool reused = GetParam() == KilledWhile::ConvertingThenNumberReused;
  // The converter writes into the save folder, as the installed machine sets it.
  char save[260] = {};
  GetSaveFolder(save, sizeof save);
  lp::reg::Key::create(lp::reg::Hive::LocalMachine, "SOFTWARE\\Orvane Corporation\\Lumaport 3\\Lumaport Utilities")
      .writeString("SAVE_FOLDER", save);
  const std::string pidFile = (folder.path() / "pid").string();
  lp::test::GatedChild child([&] {
    lp::test::writeText(pidFile, std::to_string(getpid()));
    if (converting && !finished) holdConversionsOnceWritten();
    // A finished run holds its final progress for longer than the test.
    auto wnd = window({}, finished ? 3600 * 1000 : 20);
    wnd->StartFeedUpdate();
    while (true) waitFor([] { return false; }, 1000);
    return 0;
  });
  serve();
  if (converting) {
    ASSERT_TRUE(convertEpisodes(0));
    channelWith({unwritten ? Answer::Gated : Answer::Full, finished ? clipBytes(1000) : longClipBytes(kKilledClipMs)});
  } else {
    channelWith({Answer::Drip, std::string(800000, 'x')});
  }
  child.open();
  // The running main program claims the channel (its feed window downloads) until FeedTray died.
  std::unique_ptr<lp::NamedMutex> mainProgramRuns;
  auto mainProgramClaim = [&](int operation) {
    lp::feeds::CRSSMamager mainProgram(lp::feeds::FeedRole::MainProgram, settings);
    EXPECT_TRUE(mainProgram.SetChannelUpdatingState(feeds, channelXml, operation, false));
  };
  if (unwritten) {
    ASSERT_TRUE(waitFor([&] { return servedCount("/e/new.mp4") == 1; }));
    mainProgramRuns = lp::NamedMutex::create(lp::feeds::kMainProgramMutexName, true);
    mainProgramClaim(lp::feeds::kStateClaimLp);
    gate = true;
  }
  const char* sign = converting ? kVideoUrlFile : kDownloadingFile;
  ASSERT_TRUE(waitFor([&] { return fs::exists(statusFile(sign)); }));
  // A conversion is killed once its partial data has been written.
  auto partialData = [&] { return partialDataIn(save); };
  const std::string episodeUrl = server->url("/e/new.mp4");
  auto outputFinished = [&] {
    std::vector<std::string> progress = lines(readText(statusFile(kVideoUrlFile)));
    return !progress.empty() && progress[0].find(episodeUrl + "\t2\t") != std::string::npos;
  };
  const bool killedAsMeant = !converting || (finished ? waitFor(outputFinished) : waitFor(partialData));
  kill(std::stoi(readText(pidFile)), SIGKILL);
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  ASSERT_TRUE(killedAsMeant) << testing::PrintToString(saveFolderEntries());
  ASSERT_TRUE(fs::exists(RunJournal::defaultPath()));
  std::vector<std::string> keptVideos;
  if (reused) {
    const std::vector<std::string> left = saveFolderEntries();
    Movie movie;
    MovieNoticeQueue notices;
    std::string output;
    const fs::path clip = folder.path() / "user.mp4";
    lp::test::writeText(clip.string(), clipBytes(1000));
    ASSERT_EQ(movie.ConverterRSSVideo(clip.c_str(), output, &notices), ERR_MOVIE_NONE);
    MovieNoticeQueue::Notice end;
    ASSERT_TRUE(notices.take(end, 60000));
    ASSERT_EQ(end.code, MOVIE_END_DONE);
    ASSERT_TRUE(std::find(left.begin(), left.end(), output) != left.end());
    keptVideos.push_back(output);
  }
  if (unwritten) {
    mainProgramClaim(lp::feeds::kStateFreeLp);
    mainProgramRuns.reset();
  }

  // The finished output is handed over; nothing else is.
  std::string output;
  if (finished) {
    keptVideos = saveFolderEntries();
    ASSERT_EQ(keptVideos.size(), 1u);
    output = keptVideos[0];
  }
  auto restarted = window();
  restarted->Start(false);
  EXPECT_EQ(lines(readText(feeds + "/" + kAddFileListFile)), finished ? keptVideos : std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(statusFile(kAutoStopFile)));
  EXPECT_FALSE(fs::exists(statusFile(sign)));
  std::string channelFolder = fs::path(channelXml).parent_path().string();
  for (const auto& entry : fs::directory_iterator(channelFolder))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  // The partial data is gone; a video that took the number meanwhile stays.
  EXPECT_EQ(saveFolderEntries(), keptVideos);
  // An episode killed while downloading is new again; one killed while converting stays
  // downloaded with its file, so the next run neither loses nor fetches it again, and is carried
  // over to the next run to be converted; a finished output is the episode's converted file.
  const std::string episodeFile = channelFolder + "/new one.mp4";
  RunJournal::Contents carried;
  if (converting && !finished) {
    ASSERT_TRUE(RunJournal::read(RunJournal::defaultPath(), carried));
    EXPECT_FALSE(carried.open);
    EXPECT_EQ(carried.downloaded, (std::vector<RunJournal::Downloaded>{{episodeUrl, episodeFile}}));
  } else {
    EXPECT_FALSE(fs::exists(RunJournal::defaultPath()));
  }
  auto checkEpisode = [&] {
    lp::feeds::CRSSChannelInfo channel;
    ASSERT_EQ(channel.ReadChannelXml(channelXml, feeds), 0);
    ASSERT_EQ(channel.items.size(), 2u);
    const auto& episode = *channel.items[0];
    EXPECT_EQ(episode.itemUrl, server->url("/e/new.mp4"));
    EXPECT_EQ(episode.itemStatus, converting ? lp::feeds::kItemDownloaded : lp::feeds::kItemNew);
    EXPECT_EQ(episode.itemVideoPath, converting ? episodeFile : "");
    EXPECT_EQ(episode.itemConvertPath, output);
    EXPECT_EQ(fs::exists(episodeFile), converting);
    EXPECT_EQ(channel.items[1]->itemStatus, lp::feeds::kItemNew);
  };
  checkEpisode();
  EXPECT_EQ(readText(feeds + "/channelInfo.xml").find("updata"), std::string::npos);
  if (!converting) return;
  // The next run converts a carried-over episode from its download and hands the output over.
  runToEnd(*restarted);
  std::vector<std::string> handedOver = lines(readText(feeds + "/" + kAddFileListFile));
  if (!finished) {
    ASSERT_EQ(handedOver.size(), 1u);
    output = handedOver[0];
    EXPECT_TRUE(fs::exists(output));
    EXPECT_EQ(lines(readText(statusFile(kVideoNameFile))), (std::vector<std::string>{output, episodeUrl}));
  }
  EXPECT_EQ(handedOver, std::vector<std::string>{output});
  checkEpisode();
  EXPECT_FALSE(fs::exists(RunJournal::defaultPath()));
  EXPECT_EQ(servedCount("/e/new.mp4"), 1);
  EXPECT_FALSE(fs::exists(channelFolder + "/new one(1).mp4"));
}

INSTANTIATE_TEST_SUITE_P(Phases, FeedTrayKilled,
                         testing::Values(KilledWhile::Downloading, KilledWhile::Converting,
                                         KilledWhile::ConvertingUnwritten, KilledWhile::ConvertingThenNumberReused,
                                         KilledWhile::Converted),
                         [](const testing::TestParamInfo<KilledWhile>& info) {
                           switch (info.param) {
                             case KilledWhile::Downloading: return "MidDownload";
                             case KilledWhile::Converting: return "MidConversion";
                             case KilledWhile::ConvertingThenNumberReused: return "MidConversionThenTheNumberReused";
                             case KilledWhile::Converted: return "AfterTheOutputWasFinished";
                             case KilledWhile::ConvertingUnwritten: break;
                           }
                           return "MidConversionBeforeTheStoreShowedTheDownload";
                         });

}  // namespace
