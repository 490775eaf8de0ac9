/*
 * Drives a CPnProgressDlg through batches against a shown owner widget, with the dialog's clock
 * reading now_ so each test moves time by hand. Each test opens the window with Create, feeds
 * totals, flags, names and positions in the order a batch sends them, checks texts, bar values and
 * the owner's state, and closes with DestroyWindow. The bars count in units of 100 ms of length,
 * so 5000 ms done reads 50.
 */
#include "app_windows/progress_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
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
    // The bundle is loaded only when none is set yet, so later tests reuse it; its folder comes
    // from the LP_TEST_BIN_DIR environment variable.
    if (!lp::appResources()) lp::setAppResources(lp::ResourceBundle::load("LumaportRes", std::getenv("LP_TEST_BIN_DIR")));
    // The modal count is shared by every test, so it is zeroed here for the checks of 1 and 0 to
    // hold in any order.
    g_ModalCount = 0;
    // The owner must be shown and enabled for the first test's check that the dialog disables it.
    owner_.show();
  }
  // Declared first, so it is built before and destroyed after the dialog, which reads and saves
  // its rate file under it.
  lp::test::ScopedRoot root_;
  QWidget owner_;
  int64_t now_ = 0;
  // now_ is declared above, so it is set before this lambda can be called.
  CPnProgressDlg dlg_{[this] { return now_; }};
};

TEST_F(ProgressDlgTest, ShowsAVideoBatchAndHoldsTheOwnerUntilDestroyed) {
  ASSERT_TRUE(dlg_.Create(&owner_));
  // A second Create while the window exists fails and leaves the modal count at 1.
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
  // The first update only takes the start time; the next one, 4000 ms later, measures.
  dlg_.UpdateRemainingTime(0);
  now_ += 4000;
  dlg_.UpdateRemainingTime(5000);  // half the file in 4 s: 25 s of video left, 20 s
  // 5000 of the file's 10000 ms is 50 units; of the batch's 30000 ms, 5000 done is also 50 units.
  EXPECT_EQ(dlg_.CurrentBarValue(), 50);
  EXPECT_EQ(dlg_.BatchBarValue(), 50);
  EXPECT_EQ(dlg_.PercentText(), QStringLiteral("50%"));
  EXPECT_EQ(dlg_.RemainingText(), QStringLiteral("20 s"));
  QApplication::processEvents();
  // 80 * 60 * 3 = 14400 bytes of 0x80.
  std::vector<uint8_t> frame(80 * 60 * 3, 0x80);
  dlg_.DrawPreviewBits(frame.data(), static_cast<int>(frame.size()), 320, 240);
  EXPECT_TRUE(dlg_.IsPreviewShown());
  // A null buffer hides the preview again.
  dlg_.DrawPreviewBits(nullptr, 0, 0, 0);
  EXPECT_FALSE(dlg_.IsPreviewShown());

  // Cancelling sets the state to 1 and hides the window, but the owner stays disabled.
  dlg_.OnCancel();
  EXPECT_EQ(dlg_.GetCancelState(), 1);
  EXPECT_FALSE(dlg_.isVisible());
  EXPECT_FALSE(owner_.isEnabled()) << "disabled until the owner destroys the window";
  // Only destroying the window enables the owner again and brings the modal count back to 0.
  dlg_.DestroyWindow();
  EXPECT_TRUE(owner_.isEnabled());
  EXPECT_EQ(g_ModalCount.load(), 0);
  lp::ConvRateTable saved;
  saved.Load(lp::ConvRateTable::FilePath());
  // 4000 ms taken for 5000 ms of video gives 4000 / 5000 = 0.8, which also turned 25 s left into
  // 20 s.
  EXPECT_FLOAT_EQ(saved.Get(2), 0.8f) << "the measured rate is kept (quality 2 without a setting)";
}

// The current file's bar and the percentage beside it tell one number, however the bar's
// coarser units round.
TEST_F(ProgressDlgTest, BarAndPercentageTellOneValue) {
  ASSERT_TRUE(dlg_.Create(&owner_));
  dlg_.SetMode(CPnProgressDlg::kVideoDevice);
  // The bar is found by its object name.
  auto* bar = dlg_.findChild<QProgressBar*>(QStringLiteral("id1103"));
  ASSERT_NE(bar, nullptr);
  // The percentage is cut down while the bar rounds, e.g. 8740 / 10050 is 86.97%, so it shows 86%
  // where the bar stands at 87 of 100 units, and 599999 of 600000 still shows 99%.
  const struct {
    int32_t length;
    int64_t position;
    const char* shown;
  } cases[] = {
      {10050, 8740, "86%"},    // the bar's 87 of 100 units
      {10099, 8699, "86%"},
      {333, 111, "33%"},       // a bar of 3 units
      {600000, 599999, "99%"},
      {10000, 0, "0%"},
  };
  for (const auto& c : cases) {
    // Each case starts a new file, so no earlier position carries over.
    dlg_.BeginFileProgress(c.length, true);
    dlg_.UpdateRemainingTime(c.position);
    EXPECT_EQ(dlg_.PercentText(), QString::fromLatin1(c.shown)) << c.length << " " << c.position;
    // The bar's own text must be the same as the percentage label, not its rounded units.
    EXPECT_EQ(bar->text(), dlg_.PercentText()) << c.length << " " << c.position;
  }
  dlg_.DestroyWindow();
}

// "Time left" says it is estimating until the first estimate, which keeps its timing.
TEST_F(ProgressDlgTest, TimeLeftHasATextUntilTheFirstEstimate) {
  ASSERT_TRUE(dlg_.Create(&owner_));
  // The estimating text comes from the resources; an empty one would make the later checks pass
  // for nothing.
  const QString estimating = lp::resString(14027);
  EXPECT_FALSE(estimating.isEmpty());
  EXPECT_EQ(dlg_.RemainingText(), estimating);
  dlg_.SetTotalLength(60000);
  dlg_.SetFileTotal(1);
  dlg_.SetConvertFlags({1});
  dlg_.SetConvertTotal(60000);
  dlg_.SetMode(CPnProgressDlg::kVideoDevice);
  dlg_.ShowNextFileName();
  dlg_.BeginFileProgress(60000, true);
  dlg_.UpdateRemainingTime(0);
  now_ += 2000;
  // 2000 ms in, the 3 s measured before a first estimate have not passed.
  dlg_.UpdateRemainingTime(2000);
  EXPECT_EQ(dlg_.RemainingText(), estimating) << "no estimate within the first 3 s";
  now_ += 2000;
  dlg_.UpdateRemainingTime(4000);  // 4 s for 4 s of video: 56 s left
  EXPECT_EQ(dlg_.RemainingText(), QStringLiteral("56 s"));
  dlg_.DestroyWindow();
  // Recreating the window puts the estimating text back.
  ASSERT_TRUE(dlg_.Create(&owner_));
  EXPECT_EQ(dlg_.RemainingText(), estimating) << "the next batch starts over";
  dlg_.DestroyWindow();
}

TEST_F(ProgressDlgTest, ModesTakeAwayTheirControlsAndLongNamesAreCut) {
  ASSERT_TRUE(dlg_.Create(&owner_));
  // The narrow width forces the long name below to be cut.
  dlg_.resize(420, dlg_.height());
  dlg_.SetMode(CPnProgressDlg::kPhotoCard);
  // The photo layout has no current-file bar, read as -1.
  EXPECT_EQ(dlg_.CurrentBarValue(), -1);
  dlg_.UpdateRemainingTime(100);  // skipped controls are no fault
  dlg_.SetMode(CPnProgressDlg::kVideoPc);
  // 200 copies of U+3042, then an emoji that takes a surrogate pair, then "end".
  const QString name = QString(200, QChar(0x3042)) + QStringLiteral("\U0001F600end");
  dlg_.SetFileName(name);
  dlg_.ShowNextFileName();
  const QString line = dlg_.FileLineText();
  EXPECT_TRUE(line.startsWith(QStringLiteral("Converting: "))) << line.toStdString();
  EXPECT_TRUE(line.endsWith(QStringLiteral("..."))) << line.toStdString();
  // The cut before "..." never leaves half of a surrogate pair.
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
  // 3 photos of 100 units each.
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

// The counter shows each file's number as the owner sets it, also between animation steps; the
// photo layouts lead their file line with it and have no "Time left" row.
TEST_F(ProgressDlgTest, TheCounterFollowsEachFileWithoutWaitingForATick) {
  struct Case {
    int mode;
    const char* fileLine;
    const char* counter;
    bool timeLeftShown;
  } cases[] = {
      {CPnProgressDlg::kVideoDevice, "Converting and sending: Two", "File 2 of 3", true},
      {CPnProgressDlg::kPhotoCard, "(File 2 of 3) Converting and sending: Two", "", false},
  };
  for (const Case& c : cases) {
    // The mode's number tags any failure.
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(dlg_.Create(&owner_));
    dlg_.SetMode(c.mode);
    dlg_.SetFileTotal(3);
    dlg_.SetFileName(QStringLiteral("One"));
    dlg_.ShowNextFileName();
    dlg_.SetCurrentFileNumber(1);
    dlg_.SetFileName(QStringLiteral("Two"));
    dlg_.ShowNextFileName();
    // The counter must change at once, with no animation step between.
    dlg_.SetCurrentFileNumber(2);
    EXPECT_EQ(dlg_.FileLineText(), QString::fromUtf8(c.fileLine));
    EXPECT_EQ(dlg_.CounterText(), QString::fromUtf8(c.counter));
    const QLabel* label = dlg_.findChild<QLabel*>(QStringLiteral("id1002"));
    // The "Time left" label is found by object name; a missing or hidden one counts as not shown.
    EXPECT_EQ(label && !label->isHidden(), c.timeLeftShown);
    const QString caption = dlg_.windowTitle();
    dlg_.ShowCompleted();
    // Completing the batch keeps the window title unchanged.
    EXPECT_EQ(dlg_.windowTitle(), caption) << "the end of a batch leaves the caption";
    dlg_.DestroyWindow();
    // The next batch's window shows nothing of this one until its first file starts.
    ASSERT_TRUE(dlg_.Create(&owner_));
    // A fresh window has empty counter and file lines.
    EXPECT_EQ(dlg_.CounterText(), QString());
    EXPECT_EQ(dlg_.FileLineText(), QString());
    dlg_.DestroyWindow();
  }
}

TEST_F(ProgressDlgTest, ClosingTheWindowCancels) {
  ASSERT_TRUE(dlg_.Create(&owner_));
  dlg_.show();
  dlg_.close();
  // Closing counts as cancel, like OnCancel.
  EXPECT_EQ(dlg_.GetCancelState(), 1);
  // The window still exists after closing; only DestroyWindow ends it.
  EXPECT_TRUE(dlg_.IsWindow());
  dlg_.DestroyWindow();
}

}  // namespace
