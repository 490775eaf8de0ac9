// Small helpers the feed window's sources share: resource texts with their one argument, the
// message boxes of the feed window, which thread is calling.
#pragma once

#include "brindle/message_box.h"
#include "drive_helpers/drive_helpers.h"
#include "feed_dialogs/feed_modal_state.h"
#include "feeds/records.h"
#include "platform/resources.h"

#include <QString>

#include <string>

namespace lp::feed_ui {

// The feed window's resource texts.
inline constexpr int kFailureText = 102;
inline constexpr int kDeleteItemsQuestion = 103;
inline constexpr int kDeleteFilesQuestion = 104;
inline constexpr int kKiloBytesText = 224;
inline constexpr int kUpdatingText = 284;
inline constexpr int kDownloadingText = 286;
inline constexpr int kConvertingText = 289;
inline constexpr int kUnusableUrl = 292;
inline constexpr int kSubscribed = 293;
inline constexpr int kNotRss = 294;
inline constexpr int kUnsubscribeQuestion = 298;
inline constexpr int kNotOpml = 340;
inline constexpr int kProtectedChannel = 352;
inline constexpr int kProtectedKept = 353;
inline constexpr int kDownloadsRunning = 363;
inline constexpr int kIndexRestoredText = 15430;
inline constexpr int kIndexSetAsideText = 15431;

// Resource string id with its one "%s" filled by argument (which is never read as a format).
QString FormatResource(int id, const QString& argument);
inline QString FormatResource(int id, const std::string& argument) {
  return FormatResource(id, QString::fromStdString(argument));
}

// The short form of an address in messages: its first 80 characters and "..." when longer
// (fromEnd: its last 80).
std::string ShortUrl(const std::string& url, bool fromEnd = false);

using lp::feeds::FeedModalState;

// An episode being downloaded here (1) or downloaded or converted by FeedTray (7, 8): it is
// neither deleted nor queued, and its channel is not deleted or updated.
inline bool IsBusyEpisodeState(int status) {
  return status == feeds::kItemDownloading || status == feeds::kItemTrayDownloading ||
         status == feeds::kItemTrayConverting;
}

// A box of the feed window: text, caption "Lumaport 3", flags, the window as parent, the modal
// state raised around it.
int FeedMessageBox(const QString& text, unsigned flags, QObject* parent);

// The caller runs on the application's (the UI) thread.
bool OnUiThread();

}  // namespace lp::feed_ui
