// The OPML import as the feed manager window shows it: the window is disabled and the
// "Loading..." box shown while a worker imports; the lists of feeds not added and already
// subscribed follow. The window's event loop keeps running meanwhile.
#pragma once

#include "feeds/opml_import.h"

#include <QPointer>

#include <memory>
#include <string>

class QWidget;

namespace lp::feeds {

class OpmlImportRun {
 public:
  // feedWindow: disabled during the import, parent of the boxes (may be null in tests).
  OpmlImportRun(CRSSMamager& store, QWidget* feedWindow);
  // Stop().
  ~OpmlImportRun();
  OpmlImportRun(const OpmlImportRun&) = delete;
  OpmlImportRun& operator=(const OpmlImportRun&) = delete;

  // Imports path (ImportOpmlAndSave) and returns when it is done: the number of channels
  // before the import (the imported ones follow it in the store), or -1 when the import
  // could not start (one runs already, or after Stop) or was stopped. After -1 the caller
  // touches nothing of its own: a stop may come from the owner's destruction.
  int ImportOpmlFile(const std::string& path);
  bool IsRunning() const;
  // Ends a running import before its next outline, joins the worker and lets
  // ImportOpmlFile return -1; later imports are refused.
  void Stop();

 private:
  struct Waiting;
  CRSSMamager& store_;
  QPointer<QWidget> feedWindow_;
  std::shared_ptr<Waiting> waiting_;
  OpmlImport import_;
};

}  // namespace lp::feeds
