// The feed window as the video page sees it, for the page's tests.
#pragma once

#include "main_window/seams.h"

#include <QStringList>
#include <QWidget>

namespace lp::test {

// Records which items the batch converted; its window is the one a test gives it (none by
// default).
class RecordingFeedWindow : public lp::FeedManagerWindow {
 public:
  QWidget* window() const override { return shownAs; }
  CPnStageCustom* stage() const override { return nullptr; }
  bool IsAddChannelDialogOpen() const override { return false; }
  bool HasDownloadingItems() override { return false; }
  void ResetDownloadingItems() override {}
  bool IsShowingOwnDialog() const override { return false; }
  void SaveChannelInfoIfRewriteFlag() override {}
  void SetFeedItemConvertPath(const QString& source, const QString& output) override { converted << source << output; }
  QStringList converted;
  QWidget* shownAs = nullptr;
};

}  // namespace lp::test
