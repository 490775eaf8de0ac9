/*
 * Checks the movie detail page of the info sheet against one fixed set of file facts. The fixture
 * stores duration, size and time left under one key in a CFileInfo, and each test hands that
 * object to pages built with and without a time left, then compares field texts, row positions and
 * visibility between the two.
 */
#include "settings_dialog/info_sheet.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include "fileprops/FileInfo.h"
#include "info_sheet/info_pages.h"
#include "pages_fixture.h"

namespace {

using namespace lp::info_sheet::movie_ids;

struct InfoSheetViewTest : testing::Test {
  lp::test::ScopedRoot root;
  fileprops::CFileInfo info;
  const std::string key = "picked:item-1";
  // A duration of 3599000 splits into 0 hours, 59 minutes and 59 seconds, and a time left of 61000
  // splits into 1 minute and 01 second, which is what the first test expects.
  void SetUp() override {
    lp::test::loadProgramStrings();
    info.SetFileContentsType(key, 5);
    info.SetFileTime(key, 3599000);
    info.SetFileWidth(key, 320);
    info.SetFileHeight(key, 240);
    info.SetFileRestTime(key, 61000);
  }
  QString field(const lp::settings_dialog::SheetPage& page, int id) const {
    return qobject_cast<QLineEdit*>(page.item(id))->text();
  }
};

TEST_F(InfoSheetViewTest, WithoutTimeLeftTheFieldsBelowMoveUp) {
  FisMoveDetailPage withRest, withoutRest;
  withRest.SetFile(QString::fromStdString(key), 61000);
  // Passing 0 as the time left is what makes this page drop the time-left rows.
  withoutRest.SetFile(QString::fromStdString(key), 0);
  for (FisMoveDetailPage* page : {&withRest, &withoutRest}) {
    page->SetFileInfo(&info);
    page->OnInitDialog();
    page->show();
  }
  EXPECT_EQ(field(withRest, kMinutes), "59");
  EXPECT_EQ(field(withRest, kWidth), "320");
  EXPECT_EQ(field(withRest, kRestSeconds), "01");
  // Each row below the time-left block sits exactly one kRestRowHeight lower when that block is
  // shown. The hours row above it keeps its place.
  for (int id : {kWidth, kHeight, kFrameRate, kBitRate, kAudioCodec, kVideoCodec})
    EXPECT_EQ(withRest.item(id)->y() - withoutRest.item(id)->y(), FisMoveDetailPage::kRestRowHeight);
  EXPECT_EQ(withRest.item(kHours)->y(), withoutRest.item(kHours)->y());
  for (int id : {kRestHours, kRestMinutes, kRestSeconds, kRestLabels[0], kRestLabels[3]}) {
    EXPECT_TRUE(withRest.item(id)->isVisible());
    EXPECT_FALSE(withoutRest.item(id)->isVisible());
  }
}

}  // namespace
