// The menu commands 40001-40097 of the main window: which page answers each one and the rule
// that enables it or gives it a check mark before a menu shows.
#pragma once

#include "main_window/seams.h"
#include "platform/resources.h"

#include <vector>

class CPnItemContentsPanel;

namespace lp {

// The pages found in the main window's stage (null when missing).
struct RoutedPages {
  VideoPage* video = nullptr;
  PhotoPage* photo = nullptr;
  CPnItemContentsPanel* contents = nullptr;
  ConvertedListPanel* convertedList = nullptr;
};

// What the main window does itself.
class MainWindowCommands {
 public:
  virtual ~MainWindowCommands() = default;
  // Closes the topmost modal dialog, else the main window.
  virtual void Exit() = 0;
  virtual void ShowAbout() = 0;
  virtual void OpenProfilePage() = 0;
  virtual bool ClipboardHasPicture() const = 0;
};

// Runs the command of id; false when the main window has no command for it. A command whose
// page is missing does nothing.
bool RouteMenuCommand(int id, const RoutedPages& pages, MainWindowCommands& window);

// Sets the enabled and checked state of every entry (sub-menus included): the id's rule when
// its page exists; an id without rule is enabled when it has a command, else disabled; a
// missing page leaves the entry as the menu resource has it.
void ApplyMenuUpdateRules(std::vector<MenuEntry>& entries, const RoutedPages& pages,
                          const MainWindowCommands& window);

}  // namespace lp
