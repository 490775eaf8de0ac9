/*
 * Finds pages on the stage by item and class name on every call. Each lookup gives null when there
 * is no stage or the item is not of the expected type. routed gathers four such lookups into one
 * RoutedPages.
 */
#include "stage_pages.h"

#include "stage_glue/stage_custom.h"

namespace lp {

VideoPage* StagePages::video() const {
  if (!stage_) return nullptr;
  return dynamic_cast<VideoPage*>(stage_->SearchItem(QStringLiteral("MovieFileViewerPanel"),
                                                     QStringLiteral("CPnItemMovieFileViewerPanel")));
}

PhotoPage* StagePages::photo() const {
  if (!stage_) return nullptr;
  return dynamic_cast<PhotoPage*>(
      stage_->SearchItem(QStringLiteral("FileViewerPanel"), QStringLiteral("CPnItemFileViewerPanel")));
}

FeedManagerWindow* StagePages::feed() const {
  VideoPage* page = video();
  FeedManagerWindow* manager = page ? page->GetFeedManagerWindow() : nullptr;
  // A feed manager that has no window yet is reported as absent.
  return manager && manager->window() ? manager : nullptr;
}

RoutedPages StagePages::routed() const {
  RoutedPages pages;
  pages.video = video();
  pages.photo = photo();
  // Without a stage, contents and convertedList keep RoutedPages' defaults, and video and photo
  // are already null.
  if (stage_) {
    pages.contents = stage_->Search<CPnItemContentsPanel>(QStringLiteral("ContentsPanel"),
                                                          QStringLiteral("CPnItemContentsPanel"));
    pages.convertedList = dynamic_cast<ConvertedListPanel*>(
        stage_->SearchItem(QStringLiteral("ControlPanel"), QStringLiteral("CPnItemControlPanel")));
  }
  return pages;
}

}  // namespace lp
