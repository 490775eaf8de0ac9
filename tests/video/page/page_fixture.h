// The video page on the real main stage (the pages' shared fixture) with fakes for the dialogs.
#pragma once

#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "clip_fixture.h"
#include "page_stage_fixture.h"
#include "video/page/movie_panel.h"
#include "video/page/video_dialogs.h"

namespace lp::test {

class VideoPageTest : public PageStageTest<CPnItemMovieFileViewerPanel> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A clip made once per binary in a shared folder (name as given: users bring odd ones).
  static fs::path clip(const std::string& name, const cliptest::ClipSpec& spec = {});
  // The same for a clip of a phone held upright.
  static fs::path phoneClip(const std::string& name);
  // Drops files on a list and waits for the queued import; the list's answer.
  int dropFiles(const QStringList& files, bool onTarget = false);
  int dropData(QMimeData& data, bool onTarget = false);
  QStringList sourceNames() const { return page_->GetSourceFileNames(); }
  // Chooses the drive in the page's drive combo as the user does.
  void chooseDrive(char letter);
  QStringList sourceTexts(const QString& column) const { return texts(page_->GetSourceList(), column); }
  // What the dialog fakes saw.
  QStringList singleUnsupported, unsupportedLists;
};

}  // namespace lp::test
