// The capacity bar drawn on the real page offscreen: the colours at pixel columns of the bar and
// the boxes beside it, for a card whose size a fake volume query gives.
#include "page_fixture.h"

#include <QCoreApplication>
#include <QImage>

#include "fake_volume_query.h"
#include "fileprops/FileInfo.h"
#include "platform/drive_table.h"
#include "settings/settings_store.h"
#include "test_support.h"

namespace lp::test {
namespace {

constexpr uint64_t kCardBytes = 1000ull * 1048576;  // keeps a reserve of 50 MiB
const QColor kUsed(175, 179, 184), kNeed(229, 154, 44), kFull(255, 0, 0);

class CapacityBarTest : public VideoPageTest {
 protected:
  void SetUp() override {
    VideoPageTest::SetUp();
    lp::drives::Drive card;
    card.letter = 'E';
    card.root = drives_.path();
    lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({card}));
    auto* combo = page_->SearchChild<CPnItemComboBox>(QStringLiteral("TDriveComboBox"), QStringLiteral("CPnItemComboBox"));
    combo->DeleteStringAll();
    combo->AddString(QStringLiteral("(E:) CARD"), QStringLiteral("1"));
    combo->SelectString(0);
    page_->UpdateAreaVisibility();

    // Every source not written by us is converted, profile 2 at 672 + 128 kbit/s: 100 bytes per
    // millisecond of rest.
    SetTranscodeAll(0);
    fileprops::CFileInfo* info = page_->GetFileInfo();
    auto user = info->GetRegCurrentUserHandleVersion();
    info->SetRegCurrentUser(user, "MOVIE_QUALITY", 2);
    info->CloseRegKeyHandle(user);
    auto machine = info->GetRegLocalMachineHandle();
    info->SetRegLocalMachine(machine, "AVC_MAIN_HI_VIDEO", 672);
    info->SetRegLocalMachine(machine, "AVC_MAIN_HI_AUDIO", 128);
    info->CloseRegKeyHandle(machine);

    source_ = QString::fromStdString(clip("plain.mp4").string());
    page_->AddSourceFile(source_);
    page_->GetSourceList()->SetSelectAll(true);
  }
  void TearDown() override {
    lp::drives::DriveTable::setProcessTable(nullptr);
    VideoPageTest::TearDown();
  }

  void setRest(int32_t restMs, int32_t fileTimeMs) {
    page_->GetFileInfo()->SetFileRestTime(source_.toStdString(), restMs);
    page_->GetFileInfo()->SetFileTime(source_.toStdString(), fileTimeMs);
  }
  CPnItemTextBox* box(const char* name) const {
    return page_->SearchChild<CPnItemTextBox>(QLatin1String(name), QStringLiteral("CPnItemTextBox"));
  }
  // The bar inside its 2-pixel frame, in page coordinates.
  QRect inner() const {
    QWidget* bar = box("Bar");
    return QRect(bar->mapTo(page_, QPoint(0, 0)), bar->size()).adjusted(2, 2, -2, -2);
  }
  // Paints the page, lets the boxes follow and paints again.
  QImage paint() {
    page_->grab();
    QCoreApplication::processEvents();
    return page_->grab().toImage();
  }
  QColor at(const QImage& image, int x) const { return QColor(image.pixel(x, inner().center().y())); }

  TempFolder drives_;
  FakeVolumeQuery volumes_;
  QString source_;
};

TEST_F(CapacityBarTest, UsedAndNeededPartsAtTheirColumns) {
  struct Case {
    const char* what;
    double freeShare;
    int32_t restMs, fileTimeMs;
    double needPercent;  // of the card, reserve included
    bool full;
    const char* needText;
  } cases[] = {
      {"60 % used, 40 % needed: red", 0.4, 3669916, 3669916, 40, true, "400.00 MB"},
      {"60 % used, 39.9 % needed: orange", 0.4, 3659430, 3659430, 39.9, false, "399.00 MB"},
      {"a need wider than the room stops at the edge", 0.4, 6000000, 6000000, 40, true, "622.21 MB"},
      // Half of it converted before: half its bytes, not a quarter.
      {"half-converted source", 0.9, 1834958, 3669916, 22.5, false, "225.00 MB"},
  };
  for (const Case& c : cases) {
    volumes_.set("E:", static_cast<uint64_t>(kCardBytes * c.freeShare), kCardBytes);
    setRest(c.restMs, c.fileTimeMs);
    const QImage image = paint();
    const QRect bar = inner();
    const int usedEnd = bar.left() + static_cast<int>(bar.width() * (1 - c.freeShare));
    const int needEnd = std::min(bar.left() + bar.width(), usedEnd + static_cast<int>(bar.width() * c.needPercent / 100));
    const QColor needColour = c.full ? kFull : kNeed;
    // One column of slack at each edge for the rounding of the shares.
    EXPECT_EQ(at(image, bar.left()), kUsed) << c.what;
    EXPECT_EQ(at(image, usedEnd - 2), kUsed) << c.what;
    EXPECT_EQ(at(image, usedEnd + 1), needColour) << c.what;
    EXPECT_EQ(at(image, needEnd - 2), needColour) << c.what;
    EXPECT_NE(at(image, needEnd + 1), needColour) << c.what;
    EXPECT_EQ(box(c.full ? "NeedR" : "NeedB")->GetText(), QLatin1String(c.needText)) << c.what;
    EXPECT_TRUE(box(c.full ? "NeedR" : "NeedB")->IsVisible()) << c.what;
    EXPECT_FALSE(box(c.full ? "NeedB" : "NeedR")->IsVisible()) << c.what;
    EXPECT_EQ(box("Full")->GetText(), QStringLiteral("1000.00 MB")) << c.what;
  }
}

TEST_F(CapacityBarTest, BoxesChangeOnlyAfterThePaint) {
  volumes_.set("E:", kCardBytes / 2, kCardBytes);
  setRest(1000, 1000);
  EXPECT_TRUE(box("Free")->GetText().isEmpty());
  page_->grab();
  EXPECT_TRUE(box("Free")->GetText().isEmpty());
  QCoreApplication::processEvents();
  EXPECT_EQ(box("Free")->GetText(), QStringLiteral("500.00 MB"));
  EXPECT_EQ(box("NeedTitle")->GetText(), lp::resString(14038));
}

TEST_F(CapacityBarTest, AnUnreadableCardShowsNothing) {
  volumes_.fail("E:", EIO);
  setRest(1000000, 1000000);
  const QImage image = paint();
  const QRect bar = inner();
  for (int x : {bar.left(), bar.center().x(), bar.right()}) {
    EXPECT_NE(at(image, x), kUsed);
    EXPECT_NE(at(image, x), kNeed);
  }
  EXPECT_TRUE(box("Full")->GetText().isEmpty());
  EXPECT_TRUE(box("NeedB")->GetText().isEmpty());
  EXPECT_EQ(page_->GetNeedBytes(), 1000000.0 * 100 + 10000);  // no reserve without a card
}

// The bar counts from what adding the source kept, never from the file: a copied source's size
// share stands after its file is gone, and the paint opens nothing.
TEST_F(CapacityBarTest, TheCountComesFromWhatAddingKept) {
  volumes_.set("E:", kCardBytes / 2, kCardBytes);
  SetTranscodeAll(1);  // the card has no player: an MP4 is copied, its size counts
  const int64_t size = int64_t(fs::file_size(source_.toStdString()));
  setRest(500, 1000);
  paint();
  EXPECT_EQ(page_->GetNeedBytes(), double(size) * 0.5 + 10000);
  fs::remove(source_.toStdString());
  setRest(250, 1000);  // a property change makes the bar count again
  paint();
  EXPECT_EQ(page_->GetNeedBytes(), double(size) * 0.25 + 10000);
}

// The bar follows a change of the settings at the next paint, whichever process made it: the
// profile's bit rate written by another program, then this one's transcode switch.
TEST_F(CapacityBarTest, TheNeedFollowsAChangeOfTheSettings) {
  volumes_.set("E:", kCardBytes / 2, kCardBytes);
  setRest(1000, 1000);
  constexpr double kReserve = 50.0 * 1048576;
  paint();
  EXPECT_EQ(page_->GetNeedBytes(), 1000.0 * 100 + 10000 + kReserve);
  ASSERT_EQ(waitChild(forkChild([] {
              fileprops::CFileInfo info;
              auto machine = info.GetRegLocalMachineHandle();
              return info.SetRegLocalMachine(machine, "AVC_MAIN_HI_VIDEO", 1472) == 0 ? 0 : 1;
            })),
            0);
  paint();
  EXPECT_EQ(page_->GetNeedBytes(), 1000.0 * 200 + 10000 + kReserve);
  SetTranscodeAll(1);  // the card has no player: an MP4 is copied, its size counts
  paint();
  EXPECT_EQ(page_->GetNeedBytes(), double(fs::file_size(source_.toStdString())) + 10000);
}

}  // namespace
}  // namespace lp::test
