// What the video page's batch sources share: the settings a batch reads, a source's kind, the
// room of a target, the selection walk, and the mark of running batch code.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>

#include "drive_helpers/volume_query.h"

class CPnItemMovieFileViewerPanel;
class CPnItemListView;
class CPnItemListViewElement;
namespace fileprops {
class CFileInfo;
}

namespace lp::video {

// SAVE_FOLDER of the utilities key as stored, or the temporary folder when it is missing.
QString SaveFolderText();

struct BatchSettings {
  int quality = 0, sound = 0, squeezed = 2;
  bool divideEnable = false;
  bool divideTimeReadable = false;
  int divideTimeMinutes = 0;  // 0 when unreadable
};
BatchSettings ReadBatchSettings(fileprops::CFileInfo& info);

bool QueryVolume(const std::string& letterOrFolder, lp::VolumeSpace& space, int& error);

// The selected paths in order. A selected video file (contents type 0 or 1) that no longer
// exists leaves the list and its properties (with message 1021 first when reportMissing).
QStringList TakeSelectedPaths(CPnItemMovieFileViewerPanel* page, CPnItemListView* list, bool reportMissing);

// A new target element for an output the batch made on the drive at root: picture, name and
// the texts the target loader gives a file.
void FillNewTarget(const std::filesystem::path& root, const QString& path, CPnItemListViewElement* element);

// Marks batch code running for its lifetime: a tick that comes meanwhile (a message box
// dispatches events) does nothing.
class BatchCode {
 public:
  explicit BatchCode(int& depth) : depth_(depth) { ++depth_; }
  ~BatchCode() { --depth_; }
  BatchCode(const BatchCode&) = delete;
  BatchCode& operator=(const BatchCode&) = delete;

 private:
  int& depth_;
};

}  // namespace lp::video
