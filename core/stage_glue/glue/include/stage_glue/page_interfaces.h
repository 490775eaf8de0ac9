// What the page switch asks of the pages and of the menu bar, so that it needs none of their
// libraries. The pages and the menu bar item implement these.
#pragma once

// A page of the page switch.
class CPnSwitchedPage {
 public:
  virtual ~CPnSwitchedPage() = default;
  // The page was just brought up: reload its target list, setting texts and view modes.
  virtual void OnPageShown() = 0;
};

// The menu bar item.
class CPnMenuBarHost {
 public:
  virtual ~CPnMenuBarHost() = default;
  // Rebuilds the bar: 0 photo menu, 1 video menu, 2 feed manager menu.
  virtual void CreateMenuBar(int type) = 0;
};
