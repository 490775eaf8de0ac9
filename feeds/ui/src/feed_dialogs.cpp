/*
 * Holds the table of dialog hooks the feed panel calls, each a lambda around one modal dialog.
 * MakeFeedDialogs fills a new table. feedDialogs returns one function-local static table that
 * starts default-constructed, so a hook stays empty until a filled table is assigned to it.
 */
#include "feed_ui/feed_dialogs.h"

#include "brindle/file_picker.h"
#include "feed_dialogs/feed_dialogs.h"
#include "feed_dialogs/opml_export.h"
#include "platform/local_path.h"
#include "settings_dialog/settings_dialog.h"

using namespace lp::feed_ui;

FeedDialogs lp::feed_ui::MakeFeedDialogs() {
  FeedDialogs dialogs;
  // The feed file and URL are written back even when the dialog is cancelled. Only the returned
  // flag says whether to subscribe.
  dialogs.addChannel = [](QWidget* parent, lp::feeds::CRSSMamager& store, std::string& feedFile, std::string& url) {
    CRSSAddChannelURLDlg dialog(parent, &store);
    const bool ok = dialog.DoModal() == lp::IDOK;
    feedFile = dialog.GetFeedFile();
    url = dialog.GetUrl();
    return ok;
  };
  dialogs.channelIntro = [](QWidget* parent, const lp::feeds::CRSSChannelInfo& channel) {
    // The dialog is built and filled now but shown only when the returned function runs. The
    // captured shared_ptr keeps the dialog alive until then, so a caller can fill it under a lock
    // and show it after releasing that lock.
    auto dialog = std::make_shared<CRSSChannelIntroDlg>(parent);
    dialog->SetChannel(channel);
    return std::function<void()>([dialog] { dialog->DoModal(); });
  };
  dialogs.itemProperties = [](QWidget* parent, const lp::feeds::CRSSItemInfo& item) {
    auto dialog = std::make_shared<CRSSItemPropertyDlg>(parent);
    dialog->SetItem(item);
    return std::function<void()>([dialog] { dialog->DoModal(); });
  };
  dialogs.exportOpml = [](QWidget* window, lp::feeds::CRSSMamager& store) { lp::feeds::ExportOpmlFile(window, store); };
  dialogs.pickOpmlFile = [](QWidget* window) {
    QString path;
    // A cancelled picker returns an empty string, which means no file.
    if (!lp::filePicker().chooseOpenFile(window, QStringLiteral("OPML FILE (*.opml);;All files (*)"), path)) return std::string();
    return lp::localpath::toBytes(path);
  };
  dialogs.feedSettings = [](QWidget* window) {
    CPnSettingDlg settings(3, window);
    return settings.DoModal() == lp::IDOK;
  };
  return dialogs;
}

FeedDialogs& lp::feed_ui::feedDialogs() {
  static FeedDialogs dialogs;
  return dialogs;
}
