// The photo page on the real main stage, offscreen: real pictures written by Qt with tags by
// exiv2, a card as a drive-table entry on a temporary folder, the real settings store; fakes
// only for message boxes, the main window, the desktop opener, devices and volume sizes.
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

#include "devices/drive_scan.h"
#include "fileprops/FileInfo.h"
#include "page_fixture.h"
#include "photo/page/still_panel.h"
#include "picture_fixture.h"
#include "platform/drive_table.h"
#include "platform/resources.h"

namespace lp::test {

using List = CPnItemFileViewerPanel::CListView;

class PhotoPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAppStateForTests();
    const char* bin = std::getenv("LP_TEST_BIN_DIR");
    const char* source = std::getenv("LP_SOURCE_DIR");
    ASSERT_TRUE(bin && source);
    if (!lp::appResources()) lp::setAppResources(lp::ResourceBundle::load("LumaportRes", bin));
    scopedSink_ = std::make_unique<ScopedMessageSink>(sink_);
    lp::photoDialogs() = {};
    lp::SetMainWindow(&host_);
    data_ = QString::fromUtf8(source) + QStringLiteral("/res/data/");
    card_ = folder_.path() / "E";
    fs::create_directories(card_);
    lp::drives::Drive e;
    e.letter = 'E';
    e.label = "CARD";
    e.root = card_;
    lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({e}));
    ResetDriveScanForTests();
    makeStage();
  }

  void TearDown() override {
    stage_.reset();
    lp::SetMainWindow(nullptr);
    lp::photoDialogs() = {};
    CPnClassFactoryCustom::ClearItemClasses();
    ResetDriveScanForTests();
    lp::drives::DriveTable::setProcessTable(nullptr);
    scopedSink_.reset();
    ResetAppStateForTests();
  }

  void makeStage() {
    stage_.reset();
    CPnClassFactoryCustom::ClearItemClasses();
    CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemFileViewerPanel"),
                                             [] { return new CPnItemFileViewerPanel; });
    RegisterPlaceholderItems();
    stage_ = std::make_unique<CPnStageCustom>();
    ASSERT_TRUE(stage_->Create(&window_, data_ + QStringLiteral("Clipwright/Data/App.xml"),
                               data_ + QStringLiteral("Data_Image/IMAGE_PGS")));
    window_.resize(1000, 700);
    window_.show();
    page_ = stage_->Search<CPnItemFileViewerPanel>(QStringLiteral("FileViewerPanel"),
                                                   QStringLiteral("CPnItemFileViewerPanel"));
    ASSERT_NE(page_, nullptr);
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

  QStringList texts(List* list, const QString& column) const {
    QStringList all;
    for (int i = 0; i < list->GetElementCount(); ++i) all << list->GetElement(i)->GetText(column);
    return all;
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

  ScopedRoot root_;
  TempFolder folder_;
  fs::path card_;
  RecordingMessageSink sink_;
  std::unique_ptr<ScopedMessageSink> scopedSink_;
  FakeMainWindow host_;
  QWidget window_;
  QString data_;
  std::unique_ptr<CPnStageCustom> stage_;
  CPnItemFileViewerPanel* page_ = nullptr;
};

}  // namespace lp::test
