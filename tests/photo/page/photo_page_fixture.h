// The photo page on the real main stage (the pages' shared fixture): real pictures written by Qt
// with tags by exiv2, a card as a drive-table entry on a temporary folder, the real settings
// store; fakes only for message boxes, the main window, the desktop opener, devices and volume
// sizes.
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

#include "devices/drive_scan.h"
#include "fileprops/FileInfo.h"
#include "page_stage_fixture.h"
#include "photo/page/still_panel.h"
#include "picture_fixture.h"
#include "platform/drive_table.h"

namespace lp::test {

using List = CPnItemFileViewerPanel::CListView;

class PhotoPageTest : public PageStageTest<CPnItemFileViewerPanel> {
 protected:
  void SetUp() override {
    PageStageTest::SetUp();
    lp::photoDialogs() = {};
    card_ = installCard(folder_.path());
    ResetDriveScanForTests();
    makeStage();
  }

  void TearDown() override {
    PageStageTest::TearDown();
    lp::photoDialogs() = {};
    ResetDriveScanForTests();
    lp::drives::DriveTable::setProcessTable(nullptr);
  }

  // The stage anew (as at a restart), the page shown and set up.
  void makeStage() {
    ASSERT_NO_FATAL_FAILURE(PageStageTest::makeStage(QStringLiteral("CPnItemFileViewerPanel"), QStringLiteral("FileViewerPanel")));
    page_->SetVisible(true);
    page_->SetOwnerWindow(&host_);
    page_->InitPanel();
  }

  // A 640 x 480 JPEG (or the suffix's format) with tags; its path.
  QString photo(const std::string& name, int orientation = 0, const std::string& date = "2024:05:06 07:08:09",
                const fs::path& folder = {}) {
    const fs::path path = (folder.empty() ? folder_.path() / "pc" : folder) / name;
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(savePicture(cornerPicture(640, 480), QString::fromStdString(path.string())));
    if (QFileInfo(QString::fromStdString(name)).suffix().toLower() == QLatin1String("jpg"))
      setTags(path.string(), orientation, date);
    return QString::fromStdString(path.string());
  }

  // The drive poll finds the card and chooses it, which loads its camera folders.
  void chooseCard() {
    page_->RefreshDriveCombo(false);
    ASSERT_EQ(page_->targetDriveLetter(), 'E');
  }

  QStringList names(List* list) const {
    QStringList all;
    for (int i = 0; i < list->GetElementCount(); ++i) all << list->GetElement(i)->GetName();
    return all;
  }
  QStringList shownTexts() const {
    QStringList all;
    for (const auto& request : sink_.shown()) all << request.text;
    return all;
  }
  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  void setDword(const char* name, int value) {
    fileprops::CFileInfo info;
    auto key = info.GetRegCurrentUserHandleVersion();
    info.SetRegCurrentUser(key, name, value);
    info.CloseRegKeyHandle(key);
  }
  std::vector<fs::path> cardFiles() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(card_))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  TempFolder folder_;
  fs::path card_;
};

}  // namespace lp::test
