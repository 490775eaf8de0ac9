/*
 * Tests Still::StillConverter, which turns a source picture upright, sizes it and writes a
 * camera-style JPEG to the next DCIM folder and number on the card reached through drive letter E.
 * The StillTest fixture points E at a card folder inside a temporary root and makes source
 * pictures there, with EXIF tags when an orientation is given. The written files are read back
 * with Qt, Exiv2 and two small JPEG segment walkers to check size, turn, sampling, quantization,
 * tags and thumbnail. Other tests check error codes and lastError text, cancellation through the
 * progress callback, naming under parallel use, and read-only, full and FUSE-like cards.
 */
#include "photokit/Still.h"

#include "photokit/dcf.h"
#include "photometa/photometa.h"
#include "picture_fixture.h"
#include "pixkit/pixkit.h"
#include "platform/drive_table.h"
#include "platform/files.h"
#include "test_support.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using lp::test::Corner;

// A tmpfs mounted at a folder for the life of the object (needs root); mounted() says
// whether it worked.
class ScopedMount {
 public:
  // The folder is created first so that mount has a place to attach; mounted_ records whether the
  // mount succeeded, so tests can skip when not running as root.
  ScopedMount(const fs::path& at, const char* options) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
  }
  // MNT_DETACH unmounts even while files on it are still open.
  ~ScopedMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // mounted_ stays true only if both the first mount and this read-only remount succeeded.
  void remountReadOnly() {
    mounted_ = mounted_ && ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// The address of a parameter block made in place.
const tagEXIFCONV_PARAMERTER* ptr(const tagEXIFCONV_PARAMERTER& p) { return &p; }

// root_ is declared before card_, so it is built first and card_ can be derived from its path.
class StillTest : public testing::Test {
 protected:
  // Each test starts with an E drive mapped to card_; TearDown removes the table so that no later
  // test sees it.
  void SetUp() override {
    lp::pixkit::initialize();
    fs::create_directories(card_);
    setCard(card_);
  }
  void TearDown() override { lp::drives::DriveTable::setProcessTable(nullptr); }

  void setCard(const fs::path& root) {
    lp::drives::Drive e;
    e.letter = 'E';
    e.root = root;
    lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({e}));
  }
  // With orientation 0 no tags are written; any other value also sets the date, make and model
  // that the conversion test expects to find in the output.
  std::string picture(const std::string& name, int w, int h, int orientation = 0,
                      bool transparent = false) {
    const fs::path path = root_.path() / name;
    EXPECT_TRUE(lp::test::savePicture(lp::test::cornerPicture(w, h, transparent),
                                      QString::fromStdString(path.string())));
    if (orientation != 0) lp::test::setTags(path.string(), orientation, "2024:05:06 07:08:09", "Lumacam", "LC1");
    return path.string();
  }
  static std::string bytesOf(const std::string& file) {
    std::string bytes;
    EXPECT_TRUE(lp::files::readAll(file, bytes)) << file;
    return bytes;
  }
  // All parameter blocks name drive "E:", the card mapped by setCard.
  static tagEXIFCONV_PARAMERTER percent(int value, int turn = 0) {
    tagEXIFCONV_PARAMERTER p;
    p.nPercent = value;
    p.nOrientation = turn;
    p.pszDrive = "E:";
    return p;
  }
  // nImgType 1 asks for sizing to fit inside the width and height box rather than by percent.
  static tagEXIFCONV_PARAMERTER box(int w, int h, int turn = 0) {
    tagEXIFCONV_PARAMERTER p = percent(100, turn);
    p.nImgType = 1;
    p.nWidth = w;
    p.nHeight = h;
    return p;
  }
  // Files under the card's DCIM.
  std::set<std::string> cardFiles() const {
    std::set<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(card_ / "DCIM", ec))
      if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), card_).string());
    return files;
  }

  lp::test::TempFolder root_;
  fs::path card_ = root_.path() / "card";
  Still still_;
};

// Component sampling of the first frame header after SOI, walking the segments (so the
// thumbnail inside APP1 is skipped): the SOF marker and the first component's factors.
std::pair<int, int> frameHeader(const QByteArray& jpeg) {
  // Starts past the 2-byte SOI; each segment is FF, a marker byte and a big-endian length that
  // counts itself but not the marker, so the next segment starts 2 + length bytes on.
  int at = 2;
  while (at + 4 < jpeg.size()) {
    const int marker = uint8_t(jpeg[at + 1]);
    const int length = uint8_t(jpeg[at + 2]) << 8 | uint8_t(jpeg[at + 3]);
    // Among C0 to CF, C4, C8 and CC are not frame headers; in a frame header the first component's
    // sampling byte sits 11 bytes after the FF.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return {marker, uint8_t(jpeg[at + 11])};
    at += 2 + length;
  }
  return {0, 0};
}

TEST_F(StillTest, TurnsEveryOrientationUprightAndWritesCameraJpeg) {
  // Every conversion goes to the same card, so file numbers run on from 1 across all 32
  // orientation and turn pairs.
  int number = 0;
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::string source = picture("o.jpg", 64, 48, orientation);
    for (const int turn : {0, 3, 6, 8}) {
      std::string output;
      ASSERT_EQ(still_.StillConverter(source, ptr(percent(100, turn)), &output), Err_Still_OK);
      EXPECT_EQ(output, (card_ / "DCIM/100LPORT" / lp::photokit::dcf::fileName(++number)).string());
      QFile file(QString::fromStdString(output));
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      const QByteArray bytes = file.readAll();
      QImage written = QImage::fromData(bytes);
      // Orientations 5 to 8 swap width and height when set upright, and turns 6 and 8 swap them
      // again; for example orientation 6 with turn 0 gives 48x64, and with turn 6 gives 64x48.
      const bool upright = orientation >= 5;
      const bool turnedSideways = turn == 6 || turn == 8;
      EXPECT_EQ(written.size(), upright != turnedSideways ? QSize(48, 64) : QSize(64, 48));
      EXPECT_EQ(lp::test::redCorner(written),
                int(lp::test::turned(lp::test::uprightCorner(orientation), turn)))
          << orientation << " turned " << turn;
      // Per the JPEG standard, marker C0 is a baseline frame, and 0x22 means the first component
      // has 2 by 2 sampling.
      EXPECT_EQ(frameHeader(bytes), std::make_pair(0xC0, 0x22));

      auto image = Exiv2::ImageFactory::open(output);
      image->readMetadata();
      Exiv2::ExifData& exif = image->exifData();
      // Once the pixels are turned, the orientation tag must read 1; date and make are kept, the
      // maker note is dropped, and the thumbnail is always 160x120.
      EXPECT_EQ(exif["Exif.Image.Orientation"].toLong(), 1);
      EXPECT_EQ(exif["Exif.Photo.DateTimeOriginal"].toString(), "2024:05:06 07:08:09");
      EXPECT_EQ(exif["Exif.Image.Make"].toString(), "Lumacam");
      EXPECT_EQ(exif["Exif.Photo.PixelXDimension"].toLong(), written.width());
      EXPECT_TRUE(exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote")) == exif.end());
      const Exiv2::DataBuf thumb = Exiv2::ExifThumbC(exif).copy();
      const QImage thumbnail = QImage::fromData(thumb.pData_, int(thumb.size_));
      EXPECT_EQ(thumbnail.size(), QSize(160, 120));
    }
  }
}

// The first value (DC) of the first quantization table of the main picture, walking the segments
// as frameHeader does; 0 when there is none.
int firstQuantizer(const QByteArray& jpeg) {
  // Same segment walk as frameHeader; in a DQT segment the byte after the length is the precision
  // and table id, so the first table value is at the fifth byte.
  int at = 2;
  while (at + 5 < jpeg.size()) {
    const int marker = uint8_t(jpeg[at + 1]);
    const int length = uint8_t(jpeg[at + 2]) << 8 | uint8_t(jpeg[at + 3]);
    if (marker == 0xDB) return uint8_t(jpeg[at + 5]);
    at += 2 + length;
  }
  return 0;
}

// libjpeg's quality scaling of the standard luminance table's DC value (16).
int scaledLumaDc(int quality) {
  // For example quality 75 gives scale 200 - 150 = 50 and (16 * 50 + 50) / 100 = 8; quality 50
  // gives scale 100 and leaves 16.
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  return std::clamp((16 * scale + 50) / 100, 1, 255);
}

TEST_F(StillTest, EachQualityLevelWritesItsTablesQualityAndHighIsTheLargest) {
  const std::string source = picture("q.png", 320, 240);
  std::vector<qint64> sizes;
  for (int level = 0; level <= 4; ++level) {
    tagEXIFCONV_PARAMERTER p = percent(100);
    p.nImgQuality = level;
    std::string output;
    ASSERT_EQ(still_.StillConverter(source, ptr(p), &output), Err_Still_OK);
    QFile file(QString::fromStdString(output));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Levels 0 to 3 index kStillJpegQuality directly; level 4 is out of range and must fall back
    // to the default level.
    const int expected = kStillJpegQuality[level < 4 ? level : kStillDefaultQualityLevel];
    EXPECT_EQ(firstQuantizer(bytes), scaledLumaDc(expected)) << "level " << level;
    sizes.push_back(bytes.size());
  }
  // High, Standard, Small file: each smaller than the one before.
  EXPECT_GT(sizes[0], sizes[1]);
  EXPECT_GT(sizes[1], sizes[2]);
}

TEST_F(StillTest, SizesTheTurnedPictureWithoutEnlarging) {
  struct Case {
    tagEXIFCONV_PARAMERTER params;
    QSize expected;
  };
  tagEXIFCONV_PARAMERTER capability = percent(100);
  capability.bUseCapability = 1;
  capability.nWidth = 2000;
  capability.nHeight = 2000;
  // Against the upright 480x640 source: a 320x480 box gives 320 wide by 426.67 tall, written as
  // 427; width 0 bounds only the height; a 0x0 box keeps the size; 1% of 480x640 is 4.8x6.4,
  // written 4x6; the 2000x2000 capability is larger than the source and must not enlarge it.
  const Case cases[] = {
      {box(320, 480), {320, 427}},    {box(320, 240, 6), {320, 240}}, {box(0, 320), {240, 320}},
      {box(0, 0), {480, 640}},        {percent(50), {240, 320}},      {percent(1), {4, 6}},
      {percent(100, 8), {640, 480}},  {capability, {480, 640}},
  };
  const std::string source = picture("big.jpg", 640, 480, 6);  // upright 480 x 640
  for (const Case& c : cases) {
    std::string output;
    ASSERT_EQ(still_.StillConverter(source, &c.params, &output), Err_Still_OK);
    QImageReader reader(QString::fromStdString(output));
    EXPECT_EQ(reader.size(), c.expected) << c.expected.width() << "x" << c.expected.height();
  }
}

TEST_F(StillTest, TransparentPixelsTurnWhite) {
  const std::string source = picture("clear.png", 64, 48, 0, true);
  std::string output;
  ASSERT_EQ(still_.StillConverter(source, ptr(percent(100)), &output), Err_Still_OK);
  // (50, 40) lies away from the coloured corner, in what was transparent, so it must come out near
  // white.
  const QColor far = QImage(QString::fromStdString(output)).pixelColor(50, 40);
  EXPECT_GT(far.red(), 240);
  EXPECT_GT(far.blue(), 240);
}

TEST_F(StillTest, RecommendedSizeTakesTheSourceShape) {
  const std::string landscape = picture("land.jpg", 64, 48);
  const std::string portrait = picture("port.jpg", 64, 48, 6);
  const std::string unreadable = (root_.path() / "gone.jpg").string();
  // Refused unread, as given: had it been waited on, the landscape photo it hands over would turn it.
  const std::string pipe = (root_.path() / "pipe.jpg").string();
  const lp::test::ServingFifo fifo(pipe, bytesOf(landscape));
  struct Case {
    std::string source;
    unsigned size1, size2, kind;
    QSize expected;
  };
  // With a readable source the two sizes are ordered to match its shape; an unreadable source
  // keeps the given order for kind 2 but gives landscape for kind 0; the FIFO is not read; a zero
  // size gives 0x0.
  const Case cases[] = {
      {landscape, 320, 240, 2, {320, 240}}, {landscape, 240, 320, 2, {320, 240}},
      {portrait, 320, 240, 0, {240, 320}},  {portrait, 240, 320, 2, {240, 320}},
      {unreadable, 240, 320, 2, {240, 320}}, {unreadable, 240, 320, 0, {320, 240}},
      {pipe, 240, 320, 2, {240, 320}},      {landscape, 0, 240, 2, {0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(still_.GetRecommenededSizeFromCapability(c.source, c.size1, c.size2, c.kind), c.expected)
        << c.source << " " << c.size1 << "x" << c.size2 << " kind " << c.kind;
}

// Each failure says why, about the source where the source is the cause, and leaves no file.
TEST_F(StillTest, FailuresSayWhyAndLeaveNoFile) {
  const std::string good = picture("good.jpg", 64, 48);
  const std::string cut = (root_.path() / "cut.jpg").string();
  lp::test::writeTextFile(cut, bytesOf(good).substr(0, 300));
  const std::string cutPng = (root_.path() / "cut.png").string();
  lp::test::writeTextFile(cutPng, bytesOf(picture("whole.png", 64, 48)).substr(0, 100));
  const std::string huge = picture("huge.png", 8, 8);
  ASSERT_TRUE(lp::test::setPngSize(QString::fromStdString(huge), 60000, 40000));
  const std::string prc = (root_.path() / "a.prc").string();
  lp::test::writeTextFile(prc, "not a picture");
  // A FIFO at a photo's name: a converter that waited on it would be handed a good photo.
  const std::string pipe = (root_.path() / "pipe.jpg").string();
  const lp::test::ServingFifo fifo(pipe, bytesOf(good));
  tagEXIFCONV_PARAMERTER badSize = percent(100);
  // 52 differs from the block's own size, which must be refused as Err_Still_Other.
  badSize.dwSize = 52;
  tagEXIFCONV_PARAMERTER noDrive = percent(100);
  noDrive.pszDrive = nullptr;
  tagEXIFCONV_PARAMERTER unknownDrive = percent(100);
  unknownDrive.pszDrive = "Q:";
  struct Case {
    std::string source;
    tagEXIFCONV_PARAMERTER params;
    Err_Still expected;
    std::string reason;  // how lastError() begins after "<source>: "; empty: not about the source
  };
  const Case cases[] = {
      {(root_.path() / "missing.jpg").string(), percent(100), Err_Still_SourceMissing, ""},
      {cut, percent(100), Err_Still_SourceUnreadable, "damaged ("},
      {cutPng, percent(100), Err_Still_SourceUnreadable, "damaged"},
      {huge, percent(100), Err_Still_TooLarge, "too large (60000 \u00d7 40000)"},
      {prc, percent(100), Err_Still_SourceUnreadable, "not a picture the program can read"},
      {pipe, percent(100), Err_Still_SourceUnreadable, "a FIFO"},
      {good, badSize, Err_Still_Other, ""},
      {good, noDrive, Err_Still_Other, ""},
      {good, unknownDrive, Err_Still_TargetUnreachable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // Every failure must clear the output path, so a leftover "stale" would show it was not
    // cleared.
    std::string output = "stale";
    EXPECT_EQ(still_.StillConverter(c.source, &c.params, &output), c.expected);
    EXPECT_TRUE(output.empty());
    EXPECT_FALSE(still_.lastError().empty());
    if (!c.reason.empty()) {
      // rfind at position 0 checks that lastError begins with "<source>: " followed by the reason.
      EXPECT_EQ(still_.lastError().rfind(c.source + ": " + c.reason, 0), 0u) << still_.lastError();
    }
  }
  EXPECT_TRUE(cardFiles().empty());

  // The last camera folder number taken, by a camera or by a full folder of ours: not a lack
  // of room.
  for (const char* taken : {"DCIM/999CANON/IMG_0001.JPG", "DCIM/999LPORT/LPST9999.JPG"}) {
    SCOPED_TRACE(taken);
    // Each pass starts from a card with only folder 999 present, so every folder number is taken
    // and the converter must write nothing.
    fs::remove_all(card_ / "DCIM");
    lp::test::writeTextFile(card_ / taken, "x");
    EXPECT_EQ(still_.StillConverter(good, ptr(percent(100)), nullptr), Err_Still_NoFolderNumber);
    EXPECT_EQ(still_.lastError(), "no camera folder number left");
    EXPECT_EQ(cardFiles(), std::set<std::string>{taken});
  }
}

TEST_F(StillTest, ReadOnlyOrFullCardsRefuse) {
  const std::string source = picture("big.jpg", 1200, 900);
  const fs::path readOnly = root_.path() / "ro";
  // 1 MiB tmpfs remounted read-only gives TargetUnreachable; the 64 KiB tmpfs below is too small
  // for the 1200x900 photo, which gives NoRoom and must leave no partial file.
  ScopedMount roMount(readOnly, "size=1m");
  if (!roMount.mounted()) GTEST_SKIP() << "mounting needs root";
  roMount.remountReadOnly();
  setCard(readOnly);
  EXPECT_EQ(still_.StillConverter(source, ptr(percent(100)), nullptr), Err_Still_TargetUnreachable);

  const fs::path full = root_.path() / "full";
  ScopedMount fullMount(full, "size=64k");
  setCard(full);
  EXPECT_EQ(still_.StillConverter(source, ptr(percent(100)), nullptr), Err_Still_NoRoom);
  EXPECT_FALSE(fs::exists(full / "DCIM/100LPORT/LPST0001.JPG"));
}

// A card that takes neither no-replace renames nor hard links (FAT or exFAT through FUSE): photos
// are written, each under a new name; a camera folder other accounts can write is refused and
// keeps what it held.
TEST_F(StillTest, CardsWithoutNoReplaceRenamesOrLinksTakePhotos) {
  const std::string source = picture("a.jpg", 64, 48);
  // Turns the FUSE-FAT behaviour on for this test and off in the destructor, so it is reset even
  // when an ASSERT leaves early.
  struct ActAsFuseFat {
    ActAsFuseFat() { lp::files::testing::actAsFuseFat(true); }
    ~ActAsFuseFat() { lp::files::testing::actAsFuseFat(false); }
  } fuseFat;
  std::string output;
  EXPECT_EQ(still_.StillConverter(source, ptr(percent(100)), &output), Err_Still_OK);
  EXPECT_EQ(still_.StillConverter(source, ptr(percent(100)), nullptr), Err_Still_OK);
  const std::set<std::string> written{"DCIM/100LPORT/LPST0001.JPG", "DCIM/100LPORT/LPST0002.JPG"};
  EXPECT_EQ(cardFiles(), written);
  EXPECT_EQ(output, (card_ / "DCIM/100LPORT/LPST0001.JPG").string());
  // 01777 makes the camera folder writable by all accounts with the sticky bit set; conversion
  // must then fail and leave the two photos as they were.
  fs::permissions(card_ / "DCIM/100LPORT", fs::perms(01777));
  EXPECT_NE(still_.StillConverter(source, ptr(percent(100)), nullptr), Err_Still_OK);
  EXPECT_EQ(cardFiles(), written);
}

TEST_F(StillTest, PhotosAreWrittenToAnExfatCardMountedThroughFuse) {
  lp::test::ScopedFuseExfat card(root_.path() / "fuse");
  // The exFAT FUSE mount may not be possible on every machine, so the test is skipped with the
  // reason the helper reports.
  if (!card.skipReason().empty()) GTEST_SKIP() << card.skipReason();
  setCard(card.root());
  const std::string source = picture("a.jpg", 64, 48);
  EXPECT_EQ(still_.StillConverter(source, ptr(percent(100)), nullptr), Err_Still_OK);
  EXPECT_EQ(still_.StillConverter(source, ptr(percent(100)), nullptr), Err_Still_OK);
  EXPECT_TRUE(fs::is_regular_file(card.root() / "DCIM/100LPORT/LPST0001.JPG"));
  EXPECT_TRUE(fs::is_regular_file(card.root() / "DCIM/100LPORT/LPST0002.JPG"));
}

TEST_F(StillTest, ZeroFromTheCallbackCancelsAtEachStep) {
  const std::string source = picture("c.jpg", 64, 48);
  // The conversion reports three steps; returning 0 at step stopAt must cancel with no file left
  // on the card.
  for (int stopAt = 1; stopAt <= 3; ++stopAt) {
    struct Seen {
      int stopAt;
      bool previewed = false;
    } seen{stopAt};
    tagEXIFCONV_PARAMERTER p = percent(100);
    p.pContext = &seen;
    p.pfnProgress = [](int current, int total, const StillPreviewInfo* preview, const void* bits,
                       void* context) {
      auto* s = static_cast<Seen*>(context);
      // A preview 64 pixels wide with a 192-byte stride, three bytes per pixel, marks that the
      // preview was passed to the callback.
      if (preview && bits && preview->width == 64 && preview->stride == 192) s->previewed = true;
      EXPECT_EQ(total, 3);
      return current == s->stopAt ? 0 : 1;
    };
    EXPECT_EQ(still_.StillConverter(source, &p, nullptr), Err_Still_Cancelled);
    // No preview is seen when cancelling at step 1, and one is seen when cancelling at step 2 or
    // 3, so it is first given at step 2.
    EXPECT_EQ(seen.previewed, stopAt >= 2);
    EXPECT_TRUE(cardFiles().empty()) << stopAt;
  }
}

// Two Still objects on two threads write 6 photos each; 12 files on the card show that no two
// conversions took the same name.
TEST_F(StillTest, ParallelConversionsNeverShareAName) {
  const std::string source = picture("p.jpg", 64, 48);
  auto convert = [&] {
    Still still;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(still.StillConverter(source, ptr(percent(100)), nullptr), Err_Still_OK);
  };
  std::thread a(convert);
  std::thread b(convert);
  a.join();
  b.join();
  EXPECT_EQ(cardFiles().size(), 12u);
}

}  // namespace
