// The video page on the real main stage, offscreen, with a fresh root, the product's strings,
// a recording message sink, a fake main window and fakes for the dialogs.
#pragma once

#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app_windows/app_windows.h"
#include "appstate/app_state.h"
#include "clip_fixture.h"
#include "clipkit/Movie.h"
#include "main_window/seams.h"
#include "platform/resources.h"
#include "recording_message_sink.h"
#include "stage_glue/stage_custom.h"
#include "test_support.h"
#include "video/page/movie_panel.h"
#include "video/page/video_dialogs.h"

namespace lp::test {

namespace fs = std::filesystem;

// The main window's relay of the library's notices to the page, on the UI thread.
class NoticeRelay : public QObject, public MovieNoticeSink {
 public:
  void onMovieNotice(unsigned msg, int code) override {
    if (page) page->OnConvertNotice(msg, code);
  }
  lp::VideoPage* page = nullptr;
};

// The main window as the page sees it: records what the page asks of it.
class FakeMainWindow : public lp::MainWindowHost {
 public:
  QWidget* window() const override { return const_cast<QWidget*>(&window_); }
  CPnStageCustom* stage() const override { return nullptr; }
  MovieNoticeSink* movieNoticeSink() override { return &relay; }
  void StartDrivePolling() override { ++pollStarts; }
  void StopDrivePolling() override { ++pollStops; }
  void ShowLoadingDialog(bool show) override { loadingShown = show; }
  CVideoLoadingDlg* loadingBox() const override { return const_cast<CVideoLoadingDlg*>(&loading_); }
  bool isEnabled() const override { return enabled; }
  void setEnabled(bool on) override { enabled = on; }
  int countdownSeconds() const override { return 0; }
  void setCountdownSeconds(int) override {}
  bool TakeUserActivity() override { return false; }
  bool IsMoviePanelSelected() const override { return true; }
  // Hand-overs from any thread: recorded when sendResult says they were delivered.
  SendResult SendAddVideoFile(const QString& path, int, const std::atomic<bool>*) override {
    return recordSend(sentAdd, path);
  }
  SendResult SendCopyData(const QString& path, int, const std::atomic<bool>*) override {
    return recordSend(sentCopy, path);
  }
  QStringList sentAdded() {
    std::lock_guard<std::mutex> lock(sendMutex);
    return sentAdd;
  }
  QStringList sentCopied() {
    std::lock_guard<std::mutex> lock(sendMutex);
    return sentCopy;
  }
  void PostShowMessage(int stringId) override { shownMessages.push_back(stringId); }
  void PostSettingsChanged() override {}

  std::mutex sendMutex;
  std::atomic<SendResult> sendResult{SendResult::NoReceiver};
  QStringList sentAdd, sentCopy;  // under sendMutex
  std::vector<int> shownMessages;
  int pollStarts = 0, pollStops = 0;
  bool loadingShown = false;
  bool enabled = true;
  NoticeRelay relay;

 private:
  SendResult recordSend(QStringList& list, const QString& path) {
    const SendResult result = sendResult.load();
    std::lock_guard<std::mutex> lock(sendMutex);
    if (result == SendResult::Delivered) list << path;
    return result;
  }
  QWidget window_;
  CVideoLoadingDlg loading_;
};

class VideoPageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A clip made once per binary in a shared folder (name as given: users bring odd ones).
  static fs::path clip(const std::string& name, const cliptest::ClipSpec& spec = {});
  // The same for a clip of a phone held upright.
  static fs::path phoneClip(const std::string& name);
  // Drops files on a list and waits for the queued import; the list's answer.
  int dropFiles(const QStringList& files, bool onTarget = false);
  int dropData(QMimeData& data, bool onTarget = false);
  QStringList sourceNames() const { return page_->GetSourceFileNames(); }
  // Chooses the drive in the page's drive combo as the user does.
  void chooseDrive(char letter);
  QStringList sourceTexts(const QString& column) const;

  ScopedRoot root_;
  RecordingMessageSink sink_;
  std::unique_ptr<ScopedMessageSink> scopedSink_;
  FakeMainWindow host_;
  QWidget window_;
  std::unique_ptr<CPnStageCustom> stage_;
  CPnItemMovieFileViewerPanel* page_ = nullptr;
  // What the dialog fakes saw.
  QStringList singleUnsupported, unsupportedLists;
};

}  // namespace lp::test
