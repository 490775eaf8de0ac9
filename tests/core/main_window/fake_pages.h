// Recording fakes of the pages the main window drives: each call is logged by name (with its
// arguments), and state tests answer true when their name is in the state set.
#pragma once

#include "main_window/seams.h"
#include "stage_glue/stage_custom.h"

#include <QStringList>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace lp::test {

// Renders arguments into log entries: a list is joined with commas, e.g. "a,b", and a bool becomes
// "1" or "0".
inline std::string toText(const QString& s) { return s.toStdString(); }
inline std::string toText(const QStringList& s) { return s.join(QLatin1Char(',')).toStdString(); }
inline std::string toText(bool b) { return b ? "1" : "0"; }
inline std::string toText(int i) { return std::to_string(i); }
inline std::string toText(unsigned i) { return std::to_string(i); }
// Every host pointer, null included, is logged as "host", so logs cannot tell hosts apart.
inline std::string toText(MainWindowHost*) { return "host"; }

// Shared by both fakes: the log of calls and the answers of the state tests.
struct CallLog {
  // When null nothing is stored, but onCall still runs.
  std::vector<std::string>* calls = nullptr;
  // Names of the state queries that answer true; any query not named answers false.
  std::set<std::string> state;
  // Read by targetDriveLetter without logging; only setTargetDriveLetter logs.
  char letter = 0;
  // Handed back by GetFeedManagerWindow without logging.
  FeedManagerWindow* feed = nullptr;
  // Called after each call is logged (a test acting in the middle of a road).
  std::function<void(const std::string&)> onCall;
  // Declared const so the const queries can log as well. The call is stored before onCall runs, so
  // the callback already sees it in the log.
  void record(const std::string& call) const {
    if (calls) calls->push_back(call);
    if (onCall) onCall(call);
  }
};

// What both pages answer of lp::ListPage, recorded alike.
class FakeListPage : public virtual ListPage, public CallLog {
 public:
  void InitPanel() override {
    record("InitPanel");
  }
  void SetOwnerWindow(MainWindowHost* host) override {
    record(std::string("SetOwnerWindow") + " " + toText(host));
  }
  void ChooseSourceFiles() override {
    record("ChooseSourceFiles");
  }
  bool IsConverting() const override {
    record("IsConverting");
    return state.count("IsConverting") > 0;
  }
  char targetDriveLetter() const override {
    return letter;
  }
  void setTargetDriveLetter(char letter_) override {
    // The letter is logged as its number, e.g. 'E' becomes "setTargetDriveLetter 69".
    record(std::string("setTargetDriveLetter") + " " + toText(int(letter_)));
    letter = letter_;
  }
  bool IsTargetDriveLost() const override {
    record("IsTargetDriveLost");
    return state.count("IsTargetDriveLost") > 0;
  }
  void RefreshDriveCombo(bool polledBefore) override {
    record(std::string("RefreshDriveCombo") + " " + toText(polledBefore));
  }
  void UpdatePanelImage() override {
    record("UpdatePanelImage");
  }
  void RefreshSettingTexts() override {
    record("RefreshSettingTexts");
  }
  void UpdateButtons() override {
    record("UpdateButtons");
  }
  void UpdateAreaVisibility() override {
    record("UpdateAreaVisibility");
  }
  void UpdateHelpButton() override {
    record("UpdateHelpButton");
  }
  bool IsSendButtonEnabled() const override {
    record("IsSendButtonEnabled");
    return state.count("IsSendButtonEnabled") > 0;
  }
  void ShowSettings() override {
    record("ShowSettings");
  }
  void ShowHelp() override {
    record("ShowHelp");
  }
  void PreviewSelectedSources() override {
    record("PreviewSelectedSources");
  }
  void PreviewSelectedTargets() override {
    record("PreviewSelectedTargets");
  }
  void RemoveSelectedSources() override {
    record("RemoveSelectedSources");
  }
  void DeleteSelectedTargets() override {
    record("DeleteSelectedTargets");
  }
  void ShowFileProperties(const QString& path) override {
    record(std::string("ShowFileProperties") + " " + toText(path));
  }
  // Both name queries always return an empty string.
  QString GetSelectedSourceName() const override {
    record("GetSelectedSourceName");
    return {};
  }
  QString GetSelectedTargetName() const override {
    record("GetSelectedTargetName");
    return {};
  }
  void SelectAllSources(bool select) override {
    record(std::string("SelectAllSources") + " " + toText(select));
  }
  void SelectAllTargets() override {
    record("SelectAllTargets");
  }
  void SetReportMode(bool source) override {
    record(std::string("SetReportMode") + " " + toText(source));
  }
  void SetLargeIconMode(bool source) override {
    record(std::string("SetLargeIconMode") + " " + toText(source));
  }
  bool IsLargeIconMode(bool source) const override {
    record(std::string("IsLargeIconMode") + " " + toText(source));
    return state.count("IsLargeIconMode") > 0;
  }
  bool HasSources() const override {
    record("HasSources");
    return state.count("HasSources") > 0;
  }
  bool HasTargets() const override {
    record("HasTargets");
    return state.count("HasTargets") > 0;
  }
  bool HasSelectedSources() const override {
    record("HasSelectedSources");
    return state.count("HasSelectedSources") > 0;
  }
  bool HasSelectedTargets() const override {
    record("HasSelectedTargets");
    return state.count("HasSelectedTargets") > 0;
  }
  bool IsSingleSourceSelected() const override {
    record("IsSingleSourceSelected");
    return state.count("IsSingleSourceSelected") > 0;
  }
  bool IsSingleTargetSelected() const override {
    record("IsSingleTargetSelected");
    return state.count("IsSingleTargetSelected") > 0;
  }
  bool CanOpenSelectedSource() const override {
    record("CanOpenSelectedSource");
    return state.count("CanOpenSelectedSource") > 0;
  }
  bool HasValidSelectedTarget() const override {
    record("HasValidSelectedTarget");
    return state.count("HasValidSelectedTarget") > 0;
  }
};

// A stage placeholder item built with the video panel's class name, which also implements
// VideoPage with every call logged.
class FakeVideoPage : public CPnItemPlaceholder, public VideoPage, public FakeListPage {
 public:
  FakeVideoPage() : CPnItemPlaceholder(QStringLiteral("CPnItemMovieFileViewerPanel")) {}
  void AddSourceFile(const QString& path, const std::shared_ptr<ClipFacts>&) override {
    record(std::string("AddSourceFile") + " " + toText(path));
  }
  // Unlogged; it returns an empty std::function.
  std::function<ClipFacts(const clipkit::SourceFile&)> SourceClipReader() const override { return {}; }
  void AddDownloadedVideo(const QString& path, const std::shared_ptr<ClipFacts>&) override {
    record(std::string("AddDownloadedVideo") + " " + toText(path));
  }
  void AddConvertedVideos() override {
    record("AddConvertedVideos");
  }
  void RemoveDeletedVideo(const QString& path) override {
    record(std::string("RemoveDeletedVideo") + " " + toText(path));
  }
  // The logged message and code come from NoticeRelay when a test drives notices through it, e.g.
  // "OnConvertNotice 5 -1".
  void OnConvertNotice(unsigned msg, int code) override {
    record(std::string("OnConvertNotice") + " " + toText(msg) + " " + toText(code));
  }
  void CancelBatch() override {
    record("CancelBatch");
  }
  void UpdateAutoTransferCountdown() override {
    record("UpdateAutoTransferCountdown");
  }
  void SaveMovieSourceList() override {
    record("SaveMovieSourceList");
  }
  void RefreshSourceStates(bool force) override {
    record(std::string("RefreshSourceStates") + " " + toText(force));
  }
  FeedManagerWindow* GetFeedManagerWindow() const override {
    return feed;
  }
  void ShowFeedManager(bool show) override {
    record(std::string("ShowFeedManager") + " " + toText(show));
  }
  bool IsFeedManagerVisible() const override {
    record("IsFeedManagerVisible");
    return state.count("IsFeedManagerVisible") > 0;
  }
  void ShowSetupWizard() override {
    record("ShowSetupWizard");
  }
  bool CanRenameSelectedSource() const override {
    record("CanRenameSelectedSource");
    return state.count("CanRenameSelectedSource") > 0;
  }
  void BeginRenameSource(const QString& name, int index) override {
    record(std::string("BeginRenameSource") + " " + toText(name) + " " + toText(index));
  }
  // Always answers index 0.
  int GetSelectedSourceIndex() const override {
    record("GetSelectedSourceIndex");
    return 0;
  }
  void StartExportData() override {
    record("StartExportData");
  }
  void StartSaveToFolder() override {
    record("StartSaveToFolder");
  }
  bool CanOpenSelectedTarget() const override {
    record("CanOpenSelectedTarget");
    return state.count("CanOpenSelectedTarget") > 0;
  }
  bool CanPreviewSelectedSource() const override {
    record("CanPreviewSelectedSource");
    return state.count("CanPreviewSelectedSource") > 0;
  }
};

// A placeholder under the photo panel's class name, which adds the PhotoPage calls to the shared
// logging.
class FakePhotoPage : public CPnItemPlaceholder, public PhotoPage, public FakeListPage {
 public:
  FakePhotoPage() : CPnItemPlaceholder(QStringLiteral("CPnItemFileViewerPanel")) {}
  // All paths are logged in one entry, joined with commas.
  void AddSourceFileList(const QStringList& paths) override {
    record(std::string("AddSourceFileList") + " " + toText(paths));
  }
  void SaveSourceList() override {
    record("SaveSourceList");
  }
  void AddClipboardPicture() override {
    record("AddClipboardPicture");
  }
  void ConvertSelectedStills() override {
    record("ConvertSelectedStills");
  }
  void RotateSelected90() override {
    record("RotateSelected90");
  }
  void RotateSelected270() override {
    record("RotateSelected270");
  }
};

}  // namespace lp::test
