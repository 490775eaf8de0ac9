// What the photo and video pages' tests share: the page on the real main stage, offscreen, with
// a fresh root, the product's strings, a recording message sink and a fake main window.
#pragma once

#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "app_windows/app_windows.h"
#include "appstate/app_state.h"
#include "clipkit/Movie.h"
#include "main_window/seams.h"
#include "platform/resources.h"
#include "recording_message_sink.h"
#include "stage/list_view.h"
#include "stage_glue/stage_custom.h"
#include "test_support.h"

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
  SendResult SendAddVideoFile(const QString& path, int, const std::atomic<bool>*, std::shared_ptr<ClipFacts>) override {
    return recordSend(sentAdd, path);
  }
  SendResult SendCopyData(const QString& path, int, const std::atomic<bool>*, std::shared_ptr<ClipFacts>) override {
    return recordSend(sentCopy, path);
  }
  void RemoveDeletedVideo(const QString&) override {}
  QStringList sentAdded() {
    std::lock_guard<std::mutex> lock(sendMutex);
    return sentAdd;
  }
  QStringList sentCopied() {
    std::lock_guard<std::mutex> lock(sendMutex);
    return sentCopy;
  }
  void PostShowMessage(int stringId) override { shownMessages.push_back(stringId); }
  void PostShowText(const QString& text) override { shownTexts.push_back(text); }
  void PostSettingsChanged() override {}

  std::mutex sendMutex;
  std::atomic<SendResult> sendResult{SendResult::NoReceiver};
  QStringList sentAdd, sentCopy;  // under sendMutex
  std::vector<int> shownMessages;
  QStringList shownTexts;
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

// Panel: the page's class. SetUp readies all but the stage; the page's fixture sets its own
// parts, then calls makeStage and sets the page up.
template <class Panel>
class PageStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAppStateForTests();
    ASSERT_TRUE(lp::test::useProgramBundle());
    scopedSink_ = std::make_unique<ScopedMessageSink>(sink_);
    lp::SetMainWindow(&host_);
    data_ = QString::fromStdString(lp::test::sourceFolder()) + QStringLiteral("/res/data/");
  }

  void TearDown() override {
    stage_.reset();
    lp::SetMainWindow(nullptr);
    CPnClassFactoryCustom::ClearItemClasses();
    scopedSink_.reset();
    ResetAppStateForTests();
  }

  // The main stage (anew) with the page's class registered; page_ is its panel itemName.
  void makeStage(const QString& className, const QString& itemName) {
    stage_.reset();
    CPnClassFactoryCustom::ClearItemClasses();
    CPnClassFactoryCustom::RegisterItemClass(className, [] { return new Panel; });
    RegisterPlaceholderItems();
    stage_ = std::make_unique<CPnStageCustom>();
    ASSERT_TRUE(stage_->Create(&window_, data_ + QStringLiteral("Clipwright/Data/App.xml"),
                               data_ + QStringLiteral("Data_Image/IMAGE_PGS")));
    window_.resize(1000, 700);
    window_.show();
    page_ = stage_->Search<Panel>(itemName, className);
    ASSERT_NE(page_, nullptr);
  }

  // A column's texts of every element of list.
  static QStringList texts(CPnItemListView* list, const QString& column) {
    QStringList all;
    for (int i = 0; i < list->GetElementCount(); ++i) all << list->GetElement(i)->GetText(column);
    return all;
  }

  ScopedRoot root_;
  RecordingMessageSink sink_;
  std::unique_ptr<ScopedMessageSink> scopedSink_;
  FakeMainWindow host_;
  QWidget window_;
  QString data_;
  std::unique_ptr<CPnStageCustom> stage_;
  Panel* page_ = nullptr;
};

}  // namespace lp::test
