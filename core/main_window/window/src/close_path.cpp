#include "close_path.h"

#include "appstate/app_state.h"
#include "main_window/converter_dlg.h"
#include "stage_pages.h"

namespace lp {

bool ClosePages(const StagePages& pages, QWidget* window, bool questions) {
  VideoPage* video = pages.video();
  PhotoPage* photo = pages.photo();
  FeedManagerWindow* feed = video ? video->GetFeedManagerWindow() : nullptr;
  if (feed && feed->window() && feed->window()->isVisible()) {
    if (feed->IsAddChannelDialogOpen() && questions) return false;
    if (feed->HasDownloadingItems()) {
      if (questions) {
        ScopedModalState modal(window);
        if (BrindleMessageBox(kIdsDownloadsRunning, ProductCaption(), MB_YESNO | MB_ICONEXCLAMATION, window) != IDYES) {
          return false;
        }
      }
      feed->ResetDownloadingItems();
    }
    feed->window()->close();
  } else if (feed) {
    feed->SaveChannelInfoIfRewriteFlag();
  }
  // A running batch ends by its cancel road before its lists are saved.
  if (video && video->IsConverting()) video->CancelBatch();
  // Each list replaces the one of the last close, which stayed on disk while the program ran;
  // an empty one removes it.
  if (photo) photo->SaveSourceList();
  if (video) video->SaveMovieSourceList();
  return true;
}

bool MayEndSession(const StagePages& pages, QWidget* window) {
  VideoPage* video = pages.video();
  PhotoPage* photo = pages.photo();
  if (!(video && video->IsConverting()) && !(photo && photo->IsConverting())) return true;
  ScopedModalState modal(window);
  return BrindleMessageBox(kIdsConverting, ProductCaption(), MB_OKCANCEL | MB_ICONEXCLAMATION) != IDCANCEL;
}

}  // namespace lp
