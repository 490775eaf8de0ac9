// What every bench of the video page sets up before its work: the offscreen platform, the
// program data of the build, a fresh LUMAPORT_ROOT in a work folder (removed at the end), the
// product's strings and the page's item class; and a main window as the page sees it.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <QStringList>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "clip_fixture.h"
#include "scratch_folder.h"

#include "clipkit/Movie.h"
#include "main_window/seams.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "stage_glue/stage_custom.h"
#include "video/page/movie_panel.h"

// The program's main stage from the build's program data on `window`, at the benches' size.
inline bool CreateMainStage(CPnStageCustom& stage, QWidget& window) {
  const auto data = lp::paths::programDataFolder();
  if (!stage.Create(&window, QString::fromStdString((data / "Clipwright" / "Data" / "App.xml").string()),
                    QString::fromStdString((data / "Data_Image" / "IMAGE_PGS").string())))
    return false;
  window.resize(1000, 700);
  return true;
}

// Relays the library's notices to the page, as the main window does.
class BenchNoticeRelay : public QObject, public MovieNoticeSink {
 public:
  void onMovieNotice(unsigned msg, int code) override {
    if (page) page->OnConvertNotice(msg, code);
  }
  lp::VideoPage* page = nullptr;
};

// The main window without its frame: dialogs are owned by ownerWindow (a hidden one of its own
// unless given), the video page is the one shown, the user is idle and nothing receives
// hand-overs.
class BenchMainWindow : public lp::MainWindowHost {
 public:
  QWidget* window() const override { return ownerWindow ? ownerWindow : const_cast<QWidget*>(&window_); }
  CPnStageCustom* stage() const override { return nullptr; }
  MovieNoticeSink* movieNoticeSink() override { return &relay; }
  void StartDrivePolling() override {}
  void StopDrivePolling() override {}
  void ShowLoadingDialog(bool) override {}
  CVideoLoadingDlg* loadingBox() const override { return nullptr; }
  bool isEnabled() const override { return true; }
  void setEnabled(bool) override {}
  int countdownSeconds() const override { return countdown_; }
  void setCountdownSeconds(int seconds) override { countdown_ = seconds; }
  bool TakeUserActivity() override { return false; }
  bool IsMoviePanelSelected() const override { return true; }
  lp::SendResult SendAddVideoFile(const QString&, int, const std::atomic<bool>*, std::shared_ptr<ClipFacts>) override {
    return lp::SendResult::NoReceiver;
  }
  lp::SendResult SendCopyData(const QString&, int, const std::atomic<bool>*, std::shared_ptr<ClipFacts>) override {
    return lp::SendResult::NoReceiver;
  }
  void RemoveDeletedVideo(const QString&) override {}
  void PostShowMessage(int) override {}
  void PostShowText(const QString&) override {}
  void PostSettingsChanged() override {}

  BenchNoticeRelay relay;
  QWidget* ownerWindow = nullptr;

 private:
  QWidget window_;
  int countdown_ = 0;
};

// The video page on the main window's stage (App.xml) in window, sized as the main window
// and placed at the screen's corner; null when the stage cannot be made.
inline CPnItemMovieFileViewerPanel* CreateBenchPage(QWidget& window, CPnStageCustom& stage) {
  if (!CreateMainStage(stage, window)) return nullptr;
  window.move(0, 0);
  return stage.Search<CPnItemMovieFileViewerPanel>(QStringLiteral("MovieFileViewerPanel"),
                                                   QStringLiteral("CPnItemMovieFileViewerPanel"));
}

// Chooses the drive of letter in the page's combo as the user does: the target list loads.
inline void ChooseBenchDrive(CPnItemMovieFileViewerPanel& page, char letter) {
  page.RefreshDriveCombo(false);
  auto* combo = page.SearchChild<CPnItemComboBox>(QStringLiteral("TDriveComboBox"), QStringLiteral("CPnItemComboBox"));
  for (int i = 0; combo && i < combo->GetStringNumber(); ++i)
    if (combo->GetString(i).mid(1, 1) == QLatin1Char(letter)) combo->SelectString(i);
  page.OnCommand({QStringLiteral("MovieFileViewerPanel"), QStringLiteral("TDriveChange"), {}, {}});
}

// The CPU time a clock (CLOCK_PROCESS_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID) has counted, in ms.
inline double CpuMs(clockid_t clock) {
  struct timespec now {};
  ::clock_gettime(clock, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// count copies of one clip of durationMs in folder, "clip 00000.mp4" onward; empty when the clip
// cannot be made.
inline QStringList MakeClipCopies(const std::filesystem::path& folder, int count, int durationMs) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  cliptest::ClipSpec spec;
  spec.durationMs = durationMs;
  const fs::path first = folder / "clip 00000.mp4";
  QStringList paths;
  if (!cliptest::makeClip(first, spec)) return paths;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "clip %05d.mp4", i);
    if (i > 0) fs::copy_file(first, folder / name, fs::copy_options::overwrite_existing);
    paths << QString::fromStdString((folder / name).string());
  }
  return paths;
}

// Lets events run for ms milliseconds.
inline void RunBenchEvents(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class VideoPageBenchRun {
 public:
  VideoPageBenchRun(int& argc, char** argv, const std::string& name, const char* dataDir)
      : scratch_(name), work_(scratch_.path()) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("LP_PROGRAM_DATA")) qputenv("LP_PROGRAM_DATA", dataDir);
    std::filesystem::create_directories(work_ / "root");
    if (qEnvironmentVariableIsEmpty("LUMAPORT_ROOT"))
      qputenv("LUMAPORT_ROOT", QByteArray::fromStdString((work_ / "root").string()));
    app_.emplace(argc, argv);
    auto bundle = lp::ResourceBundle::load("LumaportRes", lp::paths::programDataFolder().string());
    if (!bundle) return;
    lp::setAppResources(std::move(bundle));
    CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemMovieFileViewerPanel"),
                                             [] { return new CPnItemMovieFileViewerPanel; });
    RegisterPlaceholderItems();
    ready_ = true;
  }
  VideoPageBenchRun(const VideoPageBenchRun&) = delete;
  VideoPageBenchRun& operator=(const VideoPageBenchRun&) = delete;

  // False when the strings could not be loaded.
  bool ready() const { return ready_; }
  const std::filesystem::path& work() const { return work_; }

 private:
  lp::bench::ScratchFolder scratch_;  // removed after the application
  const std::filesystem::path& work_;
  std::optional<QApplication> app_;
  bool ready_ = false;
};
