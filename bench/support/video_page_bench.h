// What every bench of the video page sets up before its work: the offscreen platform, the
// program data of the build, a fresh LUMAPORT_ROOT in a work folder (removed at the end), the
// product's strings and the page's item class.
#pragma once

#include <QApplication>
#include <QWidget>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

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

class VideoPageBenchRun {
 public:
  VideoPageBenchRun(int& argc, char** argv, const std::string& name, const char* dataDir)
      : work_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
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
  ~VideoPageBenchRun() {
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
  }
  VideoPageBenchRun(const VideoPageBenchRun&) = delete;
  VideoPageBenchRun& operator=(const VideoPageBenchRun&) = delete;

  // False when the strings could not be loaded.
  bool ready() const { return ready_; }
  const std::filesystem::path& work() const { return work_; }

 private:
  std::filesystem::path work_;
  std::optional<QApplication> app_;
  bool ready_ = false;
};
