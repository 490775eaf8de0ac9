// Every writer of a shared file acts relative to the folder the gate opened and checked: when the
// folder is exchanged for a link to another folder right after the check (as a member of the
// group can do with any folder in a group-writable, non-sticky one), the writer's file still
// lands in the folder it checked, now moved aside, and the link's target is left as it was. What
// they write there is the group's alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app_windows/progress_estimator.h"
#include "clip_fixture.h"
#include "feed_conversion.h"
#include "clipkit/Movie.h"
#include "clipkit/testing.h"
#include "drive_helpers/drive_helpers.h"
#include "feed_tray/output.h"
#include "fileprops/FileInfo.h"
#include "fileprops/movie_settings_file.h"
#include "handover/handover.h"
#include "mce_sink/conv_task_queue.h"
#include "mce_tray/tray_log.h"
#include "platform/drive_table.h"
#include "platform/install.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shared_names.h"
#include "recorded_output/recorded_output.h"
#include "test_support.h"
#include "video/model/batch_files.h"
#include "video/model/batch_rules.h"
#include "video/model/file_names.h"

namespace {

namespace fs = std::filesystem;
namespace shared = lp::shared;

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every entry below folder with its content (a folder's as "<folder>").
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    entries[e.path().lexically_relative(folder).string()] = e.is_directory() ? "<folder>" : readText(e.path());
  return entries;
}

// A download whose name is longer than the page keeps (60 bytes), and that name cut to the 50 kept.
constexpr const char kLongName[] = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee.mp4";
constexpr const char kShortName[] = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee.mp4";

// The names the writers use, each planted in the canary so that a write, rename or removal that
// went there by path would show.
constexpr const char* kDecoys[] = {"ConvTask.txt",      "ConvTaskInProgress.txt", "ConvTaskRetried.txt",
                                   "lp_convrate.dat",   "TVOutPut.ini",           "TVOutPut.ini.claimed",
                                   "RSSAutoUpdate.ini", "RSSVideoUrl.txt",        "MovieSettings.ini",
                                   "show.mp4",          "MAS00001.MP4",           "show.tmp",
                                   "show.THM",          "show.MAI",               kLongName,          kShortName};

std::string recording(const lp::test::ScopedRoot& root) {
  const fs::path file = root.path() / "recordings/show.dvr-ms";
  lp::test::writeTextFile(file, "recording");
  return file.string();
}

// Exchanges folder for a link to target, as a member of the group can at any moment: the folder
// then lies at moved, the link at its name.
void exchangeForLink(const fs::path& folder, const fs::path& target, const fs::path& moved) {
  fs::create_directory_symlink(target, moved);
  ASSERT_EQ(::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, moved.c_str(), RENAME_EXCHANGE), 0)
      << std::strerror(errno);
}

struct SwapCase {
  const char* writer;
  const char* folder;  // the folder exchanged, below the common videos or application data folder
  shared::Place place;
  // Brings the shared files to where the writer starts (before any exchange).
  std::function<void(const lp::test::ScopedRoot&)> prepare;
  std::function<bool(const lp::test::ScopedRoot&)> run;
  // What the writer left in the folder it checked, moved aside by the exchange.
  std::function<bool(const fs::path& moved)> done;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.writer; }

const char kTvOutput[] = "TVOutPut.ini";

bool queued(const lp::test::ScopedRoot& root) { return lp::mce::QueueConvTask(recording(root)); }
bool takenOnce(const lp::test::ScopedRoot& root) { return queued(root) && lp::mce::TakeQueuedTask(); }
bool appended(const lp::test::ScopedRoot&) {
  return lp::handover::AppendHandoverLine(shared::pathOf(kTvOutput).string(), "/r/show.mp4");
}
bool claimed(const lp::test::ScopedRoot& root) {
  return appended(root) && lp::handover::ClaimHandoverFile(shared::pathOf(kTvOutput).string());
}
std::string claimPath() { return shared::pathOf(kTvOutput).string() + ".claimed"; }
void nothing(const lp::test::ScopedRoot&) {}
bool holds(const fs::path& file, const std::string& text) {
  return fs::is_regular_file(file) && readText(file).find(text) != std::string::npos;
}
// An output of the video page in the shared save folder, with its companions.
fs::path savedOutput() { return shared::pathOf("Lumaport/ConvertedVideos") / "show.mp4"; }
void writeSavedOutput(const lp::test::ScopedRoot&) {
  for (const char* extension : {".mp4", ".tmp", ".THM", ".MAI"})
    lp::test::writeTextFile(lp::video::CompanionOf(savedOutput(), extension), "ours");
}
bool noneOfOutputs(const fs::path& moved, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (fs::exists(moved / name)) return false;
  return true;
}
// The converted-video picker's delete of the saved output.
bool deletedSavedOutput(const lp::test::ScopedRoot&) {
  CDeleteFileList list;
  list.AddFile(QString::fromStdString(savedOutput().string()));
  return list.DeleteFiles(nullptr) == 0;
}
// The common videos folder on a card, where a delete removes for good (the trash would free no space).
void writeSavedOutputOnCard(const lp::test::ScopedRoot& root) {
  writeSavedOutput(root);
  lp::drives::Drive card;
  card.letter = 'E';
  card.root = shared::placeFolder(shared::Place::CommonVideos);
  lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({card}));
}
// A card beside the places, with the PALM folder of the handheld's player.
fs::path palmOfCard() { return shared::placeFolder(shared::Place::CommonVideos).parent_path() / "card" / "PALM"; }

const SwapCase kCases[] = {
    {"LpMceTray's queue: a recording queued", "Lumaport", shared::Place::CommonVideos, nothing, queued,
     [](const fs::path& moved) { return holds(moved / "ConvTask.txt", "show.dvr-ms"); }},
    {"LpMceTray's queue: a take", "Lumaport", shared::Place::CommonVideos, [](auto& r) { queued(r); },
     [](auto&) { return lp::mce::TakeQueuedTask().has_value(); },
     [](const fs::path& moved) { return holds(moved / "ConvTaskInProgress.txt", "show.dvr-ms"); }},
    {"LpMceTray's queue: a requeue at start", "Lumaport", shared::Place::CommonVideos,
     [](auto& r) { takenOnce(r); },
     [](auto&) { return lp::mce::RequeueLeftTask() == lp::mce::LeftTask::Requeued; },
     [](const fs::path& moved) {
       return holds(moved / "ConvTaskRetried.txt", "show.dvr-ms") && holds(moved / "ConvTask.txt", "show.dvr-ms") &&
              !fs::exists(moved / "ConvTaskInProgress.txt");
     }},
    {"LpMceTray's queue: a conversion ended", "Lumaport", shared::Place::CommonVideos,
     [](auto& r) { takenOnce(r); }, [](auto&) { return lp::mce::ClearInProgressTask(); },
     [](const fs::path& moved) { return !fs::exists(moved / "ConvTaskInProgress.txt"); }},
    {"LpMceTray's log", "Lumaport/log", shared::Place::CommonVideos,
     [](auto&) {
       lp::reg::Key::create(lp::reg::Hive::LocalMachine, "SOFTWARE\\Orvane Corporation\\Lumaport 3")
           .writeDword("OUTPUTLOG", 1);
     },
     [](auto&) { return lp::mcetray::TrayLog().open(); },
     [](const fs::path& moved) {
       for (const auto& e : fs::directory_iterator(moved))
         if (e.path().filename().string().starts_with("LpMceTray_") && holds(e.path(), "LpMceTray.exe stopped"))
           return true;
       return false;
     }},
    {"the conversion rates", "Orvane Corporation/Lumaport 3", shared::Place::CommonAppData, nothing,
     [](auto&) {
       lp::ConvRateTable rates;
       rates.Set(0, 2.5f);
       return rates.Save(lp::ConvRateTable::FilePath());
     },
     [](const fs::path& moved) { return fs::exists(moved / "lp_convrate.dat") && fs::file_size(moved / "lp_convrate.dat") == 36; }},
    {"FeedTray's output renamed to a device name", "Lumaport/ConvertedVideos", shared::Place::CommonVideos,
     [](auto&) { lp::test::writeTextFile(shared::pathOf("Lumaport/ConvertedVideos") / "show.mp4", "video"); },
     [](auto&) {
       const fs::path output = shared::pathOf("Lumaport/ConvertedVideos") / "show.mp4";
       return lp::feedtray::RenameToDeviceFileName(output.string(), 0) == (output.parent_path() / "MAS00001.MP4").string();
     },
     [](const fs::path& moved) { return holds(moved / "MAS00001.MP4", "video") && !fs::exists(moved / "show.mp4"); }},
    {"the video page's leftovers of a stopped conversion removed", "Lumaport/ConvertedVideos",
     shared::Place::CommonVideos, writeSavedOutput,
     [](auto&) {
       lp::video::RemoveFiles(lp::video::StopLeftovers(savedOutput(), {}));
       return true;
     },
     [](const fs::path& moved) {
       return noneOfOutputs(moved, {"show.mp4", "show.tmp", "show.THM"}) && holds(moved / "show.MAI", "ours");
     }},
    {"the player companion removed with no card", "Lumaport/ConvertedVideos", shared::Place::CommonVideos,
     writeSavedOutput,
     [](auto&) {
       Movie movie;
       lp::video::PlacePlayerCompanion(movie, savedOutput(), {});
       return true;
     },
     [](const fs::path& moved) { return noneOfOutputs(moved, {"show.MAI"}) && holds(moved / "show.mp4", "ours"); }},
    {"the player companion moved to the card", "Lumaport/ConvertedVideos", shared::Place::CommonVideos,
     writeSavedOutput,
     [](auto&) {
       Movie movie;
       lp::video::PlacePlayerCompanion(movie, savedOutput(), palmOfCard());
       return true;
     },
     [](const fs::path& moved) {
       const fs::path player = palmOfCard() / "PROGRAMS" / "Flickpad" / (std::to_string(Movie().GetMaxNum()) + "ANV01");
       return noneOfOutputs(moved, {"show.MAI"}) && holds(player / "show.MAI", "ours");
     }},
    {"the converted-video picker's delete to the trash", "Lumaport/ConvertedVideos", shared::Place::CommonVideos,
     writeSavedOutput, deletedSavedOutput,
     [](const fs::path& moved) {
       return noneOfOutputs(moved, {"show.mp4"}) && holds(moved / "show.THM", "ours") &&
              holds(lp::paths::home() / ".local/share/Trash/files/show.mp4", "ours");
     }},
    {"the converted-video picker's delete on a card", "Lumaport/ConvertedVideos", shared::Place::CommonVideos,
     writeSavedOutputOnCard, deletedSavedOutput,
     [](const fs::path& moved) {
       return noneOfOutputs(moved, {"show.mp4"}) && holds(moved / "show.THM", "ours") &&
              !fs::exists(lp::paths::home() / ".local/share/Trash/files/show.mp4");
     }},
    {"a long download name shortened", "Lumaport/ConvertedVideos", shared::Place::CommonVideos,
     [](auto&) { lp::test::writeTextFile(shared::pathOf("Lumaport/ConvertedVideos") / kLongName, "video"); },
     [](auto&) {
       const fs::path folder = shared::pathOf("Lumaport/ConvertedVideos");
       std::string path = (folder / kLongName).string();
       lp::video::ShortenLongFileName(path);
       return path == (folder / kShortName).string();
     },
     [](const fs::path& moved) { return holds(moved / kShortName, "video") && !fs::exists(moved / kLongName); }},
    // The files directly in a place, whose folder no member can exchange, take the same road.
    {"FeedTray's status file", "", shared::Place::CommonVideos, nothing,
     [](auto&) {
       return lp::handover::WriteStatusFile(shared::pathOf("RSSVideoUrl.txt").string(), "progress");
     },
     [](const fs::path& moved) { return holds(moved / "RSSVideoUrl.txt", "progress"); }},
    {"FeedTray's status file removed", "", shared::Place::CommonVideos,
     [](auto&) { lp::handover::WriteStatusFile(shared::pathOf("RSSAutoUpdate.ini").string(), "[RSSAutoUpdate]"); },
     [](auto&) { return lp::handover::RemoveStatusFile(shared::pathOf("RSSAutoUpdate.ini").string()); },
     [](const fs::path& moved) { return !fs::exists(moved / "RSSAutoUpdate.ini"); }},
    {"a line handed over", "", shared::Place::CommonAppData, nothing, appended,
     [](const fs::path& moved) { return holds(moved / kTvOutput, "/r/show.mp4"); }},
    {"a line file claimed", "", shared::Place::CommonAppData, [](auto& r) { appended(r); },
     [](auto&) { return lp::handover::ClaimHandoverFile(shared::pathOf(kTvOutput).string()); },
     [](const fs::path& moved) { return holds(moved / "TVOutPut.ini.claimed", "/r/show.mp4"); }},
    {"a claim worked", "", shared::Place::CommonAppData, [](auto& r) { claimed(r); },
     [](auto&) { return lp::handover::WorkClaimedFile(claimPath(), [](const std::string&) { return true; }); },
     [](const fs::path& moved) {
       return !fs::exists(moved / "TVOutPut.ini.claimed") && !fs::exists(moved / "TVOutPut.ini.claimed.consumed");
     }},
    {"the movie settings", "", shared::Place::CommonAppData, nothing,
     [](auto&) { return fileprops::writeMovieSettingsFile({}); },
     [](const fs::path& moved) { return holds(moved / "MovieSettings.ini", "[Movie]"); }},
};

class SwappedFolder : public testing::TestWithParam<SwapCase> {
 protected:
  void TearDown() override { shared::testing::onFolderChecked(nullptr); }
};

TEST_P(SwappedFolder, TheWriterActsInTheFolderItCheckedAndLeavesTheLinksTargetAlone) {
  const SwapCase& c = GetParam();
  lp::test::ScopedRoot root;
  ASSERT_TRUE(lp::install::prepareMachineFolders());
  c.prepare(root);
  const fs::path place = shared::placeFolder(c.place);
  const fs::path folder = std::string(c.folder).empty() ? place : place / c.folder;
  const fs::path canary = root.path() / "canary";
  for (const char* name : kDecoys) lp::test::writeTextFile(canary / name, "canary's own");
  const auto before = snapshot(canary);
  const fs::path moved = folder.string() + ".moved";
  bool exchanged = false;
  // The moment a member could pick: the gate has checked the folder, the writer has not used it.
  shared::testing::onFolderChecked([&](const fs::path& checked) {
    // A writer may name the folder with a trailing "/".
    if (exchanged || (checked / "").lexically_normal() != (folder / "").lexically_normal()) return;
    exchanged = true;
    exchangeForLink(folder, canary, moved);
  });
  const bool ran = c.run(root);
  shared::testing::onFolderChecked(nullptr);
  ASSERT_TRUE(exchanged) << "the writer never opened " << folder;
  ASSERT_TRUE(fs::is_symlink(folder));
  EXPECT_EQ(snapshot(canary), before);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(c.done(moved)) << "in " << moved;
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, SwappedFolder, testing::ValuesIn(kCases));

// The steps after a conversion act through the folder the conversion wrote in: when the save
// folder is exchanged for a link to another folder the moment the output is complete, the
// cover art, the device name, the division and the hand-over reach the output where it was
// written, and a file of the same name in the link's target (another account's own video, or
// the victim's) is left as it was.
struct AfterCase {
  const char* road;
  // The road's steps after movie converted source into output; true when they ran to the end.
  std::function<bool(Movie& movie, const std::string& source, const std::string& output)> finish;
};

void PrintTo(const AfterCase& c, std::ostream* os) { *os << c.road; }

const AfterCase kAfterCases[] = {
    {"the video page's cover art",
     [](Movie& movie, const std::string& source, const std::string& output) {
       fileprops::CFileInfo info;
       std::vector<uint8_t> bits;
       const lp::Fd folder = movie.GetOutputFolder();
       return lp::video::AddThumbnailToMP4(info, source, folder.get(), output, bits) == 1;
     }},
    {"FeedTray's output given a device name",
     [](Movie& movie, const std::string&, const std::string& output) {
       const lp::Fd folder = movie.GetOutputFolder();
       return !lp::feedtray::FinishConvertedOutput(folder.get(), output, 4, {}, lp::feedtray::OutputTools::real())
                   .empty();
     }},
    {"a TV recording handed over",
     [](Movie& movie, const std::string&, const std::string& output) {
       lp::tvwatch::RecordedOutputHandover handover;
       const lp::Fd folder = movie.GetOutputFolder();
       return handover.Finish(folder.get(), output, 4, lp::feedtray::OutputTools::real());
     }},
};

class CompleteOutputSwapped : public testing::TestWithParam<AfterCase> {
 protected:
  void TearDown() override { clipkit::testing::setLimits({}); }
};

TEST_P(CompleteOutputSwapped, TheStepsAfterTheConversionActInTheFolderItWasWrittenIn) {
  lp::test::ScopedRoot root;
  ASSERT_TRUE(lp::install::prepareMachineFolders());
  const fs::path folder = shared::pathOf("Lumaport/ConvertedVideos");
  lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kUtilitiesKeyPath).writeString("SAVE_FOLDER", folder.string());
  ASSERT_TRUE(fileprops::writeMovieSettingsFile({}));  // profile 0: outputs named MAS0nnnn.MP4
  const fs::path source = root.path() / "episode.mp4";
  ASSERT_TRUE(cliptest::makeClip(source, cliptest::tinyClipSpec(2000)));
  const fs::path canary = root.path() / "canary";
  fs::create_directories(canary);
  ASSERT_TRUE(cliptest::makeClip(canary / "MAS00001.MP4", cliptest::tinyClipSpec(2000)));
  const auto before = snapshot(canary);
  const fs::path moved = folder.string() + ".moved";
  clipkit::testing::Limits limits;
  limits.completed = [&](const fs::path&) {
    exchangeForLink(folder, canary, moved);
  };
  clipkit::testing::setLimits(limits);
  Movie movie;
  const std::string output = cliptest::convertLikeFeedTray(movie, source.string());
  ASSERT_FALSE(output.empty());
  ASSERT_TRUE(fs::is_symlink(folder)) << "the output was not completed in " << folder;
  const bool ran = GetParam().finish(movie, source.string(), output);
  EXPECT_EQ(snapshot(canary), before);
  EXPECT_TRUE(ran);
  int covered = 0;
  for (const auto& e : fs::directory_iterator(moved)) {
    cliptest::TrackInfo info;
    covered += e.path().extension() == ".MP4" && cliptest::readTracks(e.path(), info) && info.coverWidth > 0;
  }
  EXPECT_EQ(covered, 1) << "in " << moved;
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, CompleteOutputSwapped, testing::ValuesIn(kAfterCases));

// Nothing below the shared trees is readable by an account outside the group: the folders are
// 2770 (the save and log folders 3770) and what the programs write there (a converted video, the
// movie settings, the conversion rates) is the group's alone, whatever the umask. A member reads
// the converted video; an outsider (a media server under its own account) neither lists the
// save folder nor reads the video.
TEST(SharedTrees, NothingBelowThemIsReadableOutsideTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as other accounts needs root";
  lp::test::ScopedRoot root;
  ASSERT_TRUE(lp::install::prepareMachineFolders());
  fs::permissions(root.path(), fs::perms(0755));
  fs::permissions(root.path() / "machine", fs::perms(0755));
  if (lp::test::asAccount(lp::test::kOutsiderUid, false, [&] { return ::access((root.path() / "machine").c_str(), X_OK); }) != 0)
    GTEST_SKIP() << "the other account cannot reach the test folder " << root.path();
  const fs::path folder = shared::pathOf("Lumaport/ConvertedVideos");
  lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kUtilitiesKeyPath).writeString("SAVE_FOLDER", folder.string());
  const fs::path source = root.path() / "episode.mp4";
  ASSERT_TRUE(cliptest::makeClip(source, cliptest::tinyClipSpec(2000)));
  // No bit the programs ask for is taken by the umask.
  const mode_t umask = ::umask(0);
  const bool settingsWritten = fileprops::writeMovieSettingsFile({});
  lp::ConvRateTable rates;
  rates.Set(0, 2.5f);
  const bool ratesWritten = rates.Save(lp::ConvRateTable::FilePath());
  Movie movie;
  const std::string output = cliptest::convertLikeFeedTray(movie, source.string());
  ::umask(umask);
  ASSERT_TRUE(settingsWritten && ratesWritten);
  ASSERT_FALSE(output.empty());
  for (const shared::Place place : {shared::Place::CommonVideos, shared::Place::CommonAppData, shared::Place::CommonDocuments}) {
    const fs::path top = shared::placeFolder(place);
    std::vector<fs::path> entries{top};
    for (const auto& e : fs::recursive_directory_iterator(top)) entries.push_back(e.path());
    for (const fs::path& entry : entries) {
      struct stat st {};
      ASSERT_EQ(::lstat(entry.c_str(), &st), 0) << entry;
      EXPECT_EQ(st.st_mode & 07, 0u) << entry;
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat(lp::ConvRateTable::FilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  const std::string video = readText(output);
  EXPECT_EQ(lp::test::asAccount(lp::test::kMemberUid, true, [&] { return readText(output) == video ? 0 : 1; }), 0);
  EXPECT_EQ(lp::test::asAccount(lp::test::kOutsiderUid, false, [&] {
              if (lp::Fd(::open(output.c_str(), O_RDONLY | O_CLOEXEC)).valid() || errno != EACCES) return 1;
              return lp::Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).valid() ? 2 : 0;
            }),
            0);
}

// A member exchanges the shared save folder for a link while the video converts: the output never
// lands in the link's target, and the box names the refused shared folder and its repair, not a
// fault of the video.
TEST(SharedTrees, ASaveFolderExchangedBeforeTheCommitIsNamedNotTheVideo) {
  lp::test::ScopedRoot root;
  ASSERT_TRUE(lp::install::prepareMachineFolders());
  const fs::path folder = shared::pathOf("Lumaport/ConvertedVideos");
  lp::reg::Key::create(lp::reg::Hive::LocalMachine, fileprops::kUtilitiesKeyPath).writeString("SAVE_FOLDER", folder.string());
  const fs::path source = root.path() / "clip.mp4";
  ASSERT_TRUE(cliptest::makeClip(source, cliptest::tinyClipSpec(2000)));
  const fs::path canary = root.path() / "canary";
  fs::create_directories(canary);
  lp::test::writeTextFile(canary / "own.mp4", "canary's own");
  const auto before = snapshot(canary);
  const fs::path moved = folder.string() + ".moved";
  clipkit::testing::Limits limits;
  limits.reserved = [&](const fs::path&) {
    exchangeForLink(folder, canary, moved);
  };
  clipkit::testing::setLimits(limits);
  Movie movie;
  std::string output;
  MovieNoticeQueue::Notice notice;
  ASSERT_TRUE(cliptest::convertAsFeedTrayDoes(movie, source.string(), output, notice));
  clipkit::testing::setLimits({});
  EXPECT_EQ(notice.msg, WM_DRP_ERROR);
  EXPECT_EQ(snapshot(canary), before);
  EXPECT_TRUE(fs::is_empty(moved)) << "the run left its files in " << moved;
  const std::string reason = movie.GetFailureReason();
  EXPECT_NE(reason.find("the shared folder " + folder.string()), std::string::npos) << reason;
  EXPECT_NE(reason.find(shared::kRepairHint), std::string::npos) << reason;
  const QString box = lp::video::FailureNoticeText(notice.code, QString::fromStdString(source.string()), false, reason);
  EXPECT_TRUE(box.contains(QString::fromStdString(reason))) << box.toStdString();
  EXPECT_FALSE(box.contains(QString::fromStdString(Movie::GetErrMsg(notice.code)))) << box.toStdString();
}

}  // namespace
