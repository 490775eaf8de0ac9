// What the pages do as the main window closes or the session ends.
#pragma once

class QWidget;

namespace lp {

class StagePages;

// The pages' part of the close: the feed manager window closes (false: the user keeps it, its
// add-channel dialog being open or its downloads to go on), a running batch ends by its cancel
// road, and each existing page's list is saved (an empty one removes the saved file).
// questions false: nobody is asked.
bool ClosePages(const StagePages& pages, QWidget* window, bool questions);

// True when the session may end; while a page converts the user is asked (string 184), Cancel
// keeps the session.
bool MayEndSession(const StagePages& pages, QWidget* window);

}  // namespace lp
