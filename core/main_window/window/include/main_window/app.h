// The main program's start: the command line, the one-instance rule, then one window (the main
// window, or the command-line conversion dialog for "/g") that runs until it closes.
#pragma once

#include <QString>
#include <QStringList>

class CClipwrightApp {
 public:
  // args: the program's arguments without its name. Answers the process exit code.
  int InitInstance(const QStringList& args, const QString& currentDir);
};
