// The main program's composition: the one step that registers the stage's item classes and
// fills every entry of the pages' dialog tables (lp::videoDialogs, lp::photoDialogs,
// lp::mainWindowParts, lp::feed_ui::feedDialogs) with the real dialogs and parts. Libraries
// never fill the tables themselves, so this file shows every dialog the program opens.
#pragma once

namespace lp::program {

// Run once before the main window is built.
void WireProgram();

}  // namespace lp::program
