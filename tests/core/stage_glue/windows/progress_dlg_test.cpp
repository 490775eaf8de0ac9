#include "app_windows/progress_dlg.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "appstate/app_state.h"
#include "platform/resources.h"
#include "test_support.h"

namespace {

class ProgressDlgTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!lp::appResources()) lp::setAppResources(lp::ResourceBundle::load("LumaportRes", std::getenv("LP_TEST_BIN_DIR")));
    g_ModalCount = 0;
    owner_.show();
  }
  lp::test::ScopedRoot root_;
  QWidget owner_;
  int64_t now_ = 0;
  CPnProgressDlg dlg_{[this] { return now_; }};
};

TEST_F(ProgressDlgTest, ShowsAVideoBatchAndHoldsTheOwnerUntilDestroyed) {
  ASSERT_TRUE(dlg_.Create(&owner_));
  EXPECT_FALSE(dlg_.Create(&owner_)) << "one window per batch";
  EXPECT_EQ(g_ModalCount.load(), 1);
  dlg_.SetTotalLength(30000);
  dlg_.SetFileTotal(3);
  dlg_.ResetCancelState();
  dlg_.show();
  dlg_.SetConvertFlags({1, 1});
  dlg_.SetConvertTotal(30000);
  dlg_.SetFileName(QStringLiteral("Holiday"));
  dlg_.SetMode(CPnProgressDlg::kVideoDevice);
  dlg_.ShowNextFileName();
  EXPECT_EQ(dlg_.FileLineText(), QStringLiteral("Converting and sending: Holiday"));
  dlg_.SetCurrentFileNumber(1);
  dlg_.BeginFileProgress(10000, true);
  dlg_.StartAnimation();
  dlg_.UpdateRemainingTime(0);
  now_ += 4000;
  dlg_.UpdateRemainingTime(5000);  // half the file in 4 s: 25 s of video left, 20 s
  EXPECT_EQ(dlg_.CurrentBarValue(), 50);
  EXPECT_EQ(dlg_.BatchBarValue(), 50);
  EXPECT_EQ(dlg_.PercentText(), QStringLiteral("50%"));
  EXPECT_EQ(dlg_.RemainingText(), QStringLiteral("20 s"));
  QApplication::processEvents();
  std::vector<uint8_t> frame(80 * 60 * 3, 0x80);
  dlg_.DrawPreviewBits(frame.data(), static_cast<int>(frame.size()), 320, 240);
  EXPECT_TRUE(dlg_.IsPreviewShown());
  dlg_.DrawPreviewBits(nullptr, 0, 0, 0);
  EXPECT_FALSE(dlg_.IsPreviewShown());

  dlg_.OnCancel();
  EXPECT_EQ(dlg_.GetCancelState(), 1);
  EXPECT_FALSE(dlg_.isVisible());
  EXPECT_FALSE(owner_.isEnabled()) << "disabled until the owner destroys the window";
  dlg_.DestroyWindow();
  EXPECT_TRUE(owner_.isEnabled());
  EXPECT_EQ(g_ModalCount.load(), 0);
  lp::ConvRateTable saved;
  saved.Load(lp::ConvRateTable::FilePath());
  EXPECT_FLOAT_EQ(saved.Get(2), 0.8f) << "the measured rate is kept (quality 2 without a setting)";
}

TEST_F(ProgressDlgTest, ModesTakeAwayTheirControlsAndLongNamesAreCut) {
  ASSERT_TRUE(dlg_.Create(&owner_));
  dlg_.resize(420, dlg_.height());
  dlg_.SetMode(CPnProgressDlg::kPhotoCard);
  EXPECT_EQ(dlg_.CurrentBarValue(), -1);
  dlg_.UpdateRemainingTime(100);  // skipped controls are no fault
  dlg_.SetMode(CPnProgressDlg::kVideoPc);
  const QString name = QString(200, QChar(0x3042)) + QStringLiteral("\U0001F600end");
  dlg_.SetFileName(name);
  dlg_.ShowNextFileName();
  const QString line = dlg_.FileLineText();
  EXPECT_TRUE(line.startsWith(QStringLiteral("Converting: "))) << line.toStdString();
  EXPECT_TRUE(line.endsWith(QStringLiteral("..."))) << line.toStdString();
  EXPECT_FALSE(line.chopped(3).back().isHighSurrogate());
  dlg_.SetFileTotal(3);
  dlg_.SetCurrentFileNumber(1);
  dlg_.DestroyWindow();
  EXPECT_FALSE(dlg_.IsWindow());
}

// A photo batch fills the batch bar by photos: after photo k of n it stands at k / n.
TEST_F(ProgressDlgTest, APhotoBatchBarStepsByPhoto) {
  ASSERT_TRUE(dlg_.Create(&owner_));
  dlg_.SetPercent(0, 0);
  dlg_.SetFileList({QStringLiteral("/p/a.jpg"), QStringLiteral("/p/b.jpg"), QStringLiteral("/p/c.jpg")});
  dlg_.SetMode(CPnProgressDlg::kPhotoCard);
  dlg_.SetFileTotal(3);
  EXPECT_EQ(dlg_.BatchBarMaximum(), 300);
  for (int index = 0; index < 3; ++index) {
    dlg_.SetPercent(index, 0);
    EXPECT_EQ(dlg_.BatchBarValue(), index * 100) << "photo " << index + 1 << " begins";
    dlg_.SetPercent(index, 50);
    EXPECT_EQ(dlg_.BatchBarValue(), index * 100 + 50) << "photo " << index + 1 << " half done";
    dlg_.SetPercent(index, 100);
    EXPECT_EQ(dlg_.BatchBarValue(), (index + 1) * 100) << "after photo " << index + 1 << " of 3";
  }
  dlg_.DestroyWindow();
}

TEST_F(ProgressDlgTest, ClosingTheWindowCancels) {
  ASSERT_TRUE(dlg_.Create(&owner_));
  dlg_.show();
  dlg_.close();
  EXPECT_EQ(dlg_.GetCancelState(), 1);
  EXPECT_TRUE(dlg_.IsWindow());
  dlg_.DestroyWindow();
}

}  // namespace
