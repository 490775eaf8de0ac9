/*
 * Checks pixkit's decode, probe, flagOf and toDib against pictures made in a fresh temporary
 * folder for each test. It covers format flags, Exif orientation applied to size and pixels, fit
 * and percent scaling that never enlarges, grey and CMYK JPEGs, the failure results for damaged,
 * oversized, missing, non-picture and FIFO paths, and bottom-up DIB rows. SetUp calls initialize
 * before any decode.
 */
#include "pixkit/pixkit.h"

#include "picture_fixture.h"
#include "test_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace {

using lp::pixkit::Request;
using lp::pixkit::Result;
using lp::test::Corner;

class PixkitTest : public testing::Test {
 protected:
  // Runs before every test, so each one starts with pixkit initialised.
  void SetUp() override { lp::pixkit::initialize(); }
  QString file(const char* name) const { return QString::fromStdString((temp_.path() / name).string()); }
  QString picture(const char* name, int w, int h, int orientation = 0) const {
    const QString path = file(name);
    EXPECT_TRUE(lp::test::savePicture(lp::test::cornerPicture(w, h), path));
    // An orientation of 0 writes no Exif tag, which is how the BMP case stays untagged.
    if (orientation != 0) lp::test::setTags(path.toStdString(), orientation);
    return path;
  }
  lp::test::TempFolder temp_;
};

TEST_F(PixkitTest, EachFormatHasItsFlagAndUprightSize) {
  struct Case {
    const char* name;
    unsigned flag;
    int orientation;
  };
  const Case cases[] = {{"a.jpg", lp::pixkit::kJpeg, 6}, {"a.png", lp::pixkit::kPng, 6},
                        {"a.tif", lp::pixkit::kTiff, 8}, {"a.bmp", lp::pixkit::kBmp, 0}};
  for (const Case& c : cases) {
    const QString path = picture(c.name, 64, 48, c.orientation);
    EXPECT_EQ(lp::pixkit::flagOf(path), c.flag) << c.name;
    lp::pixkit::Picture p;
    ASSERT_EQ(lp::pixkit::decode(path, {}, p), Result::kOk) << c.name;
    // Orientations 6 and 8 turn the picture a quarter, so a stored 64 x 48 comes out 48 x 64.
    const QSize upright = c.orientation == 0 ? QSize(64, 48) : QSize(48, 64);
    EXPECT_EQ(p.uprightSize, upright) << c.name;
    EXPECT_EQ(p.image.size(), upright) << c.name;
    // An untagged file is expected to show as orientation 1, because uprightCorner takes only 1 to
    // 8.
    EXPECT_EQ(lp::test::redCorner(p.image), int(lp::test::uprightCorner(std::max(1, c.orientation))))
        << c.name;
  }
}

TEST_F(PixkitTest, AppliesEveryExifOrientation) {
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const QString path = picture("o.jpg", 64, 48, orientation);
    lp::pixkit::Picture p;
    ASSERT_EQ(lp::pixkit::decode(path, {}, p), Result::kOk);
    EXPECT_EQ(p.tags.orientation, orientation);
    // Orientations 5 to 8 include a quarter turn and swap the sides, while 1 to 4 keep 64 x 48.
    EXPECT_EQ(p.image.size(), orientation >= 5 ? QSize(48, 64) : QSize(64, 48)) << orientation;
    EXPECT_EQ(lp::test::redCorner(p.image), int(lp::test::uprightCorner(orientation))) << orientation;
  }
}

TEST_F(PixkitTest, FitsAndScalesUprightNeverEnlarging) {
  struct Case {
    Request request;
    QSize expected;
  };
  // The stored 640 x 480 at orientation 6 is 480 x 640 upright. A 0 side leaves that side free, so
  // a width of 100 gives a height of 640 * 100 / 480, which is 133. Fits of 0 x 0 or larger than
  // the picture, and percentages above 100, all give the upright size. 1% expects 4 x 6.
  const Case cases[] = {
      {{Request::kFit, {120, 160}, 100}, {120, 160}},
      {{Request::kFit, {100, 0}, 100}, {100, 133}},
      {{Request::kFit, {0, 0}, 100}, {480, 640}},
      {{Request::kFit, {4000, 4000}, 100}, {480, 640}},
      {{Request::kPercent, {}, 50}, {240, 320}},
      {{Request::kPercent, {}, 1}, {4, 6}},
      {{Request::kPercent, {}, 250}, {480, 640}},
  };
  const QString path = picture("big.jpg", 640, 480, 6);
  for (const Case& c : cases) {
    lp::pixkit::Picture p;
    ASSERT_EQ(lp::pixkit::decode(path, c.request, p), Result::kOk);
    EXPECT_EQ(p.image.size(), c.expected) << c.expected.width() << "x" << c.expected.height();
    // redCorner probes 2 px from each edge, so tiny results such as 4 x 6 are not checked.
    if (p.image.width() >= 40) {
      EXPECT_EQ(lp::test::redCorner(p.image), int(Corner::kTopRight));
    }
  }
}

TEST_F(PixkitTest, DecodesGreyAndInkJpegsFittedAndUpright) {
  const QImage colour = lp::test::cornerPicture(640, 480);
  const QString grey = file("grey.jpg");
  // The grey file is written by Qt from an 8-bit grey image, and the ink file by saveJpeg as
  // four-channel CMYK.
  ASSERT_TRUE(lp::test::savePicture(colour.convertToFormat(QImage::Format_Grayscale8), grey));
  lp::test::setTags(grey.toStdString(), 6);
  const QString ink = file("ink.jpg");
  // Only the colour member is set, so the other style fields keep their defaults.
  ASSERT_TRUE(lp::test::saveJpeg(colour, ink, {lp::test::JpegStyle::kInk}));
  lp::test::setTags(ink.toStdString(), 6);

  lp::pixkit::Picture p;
  ASSERT_EQ(lp::pixkit::decode(grey, {Request::kFit, {120, 160}, 100}, p), Result::kOk);
  EXPECT_EQ(p.image.size(), QSize(120, 160));
  // Orientation 6 moves the red block to the top right. In a grey picture it must come out with
  // equal channels.
  const QColor corner = p.image.pixelColor(p.image.width() - 3, 2);
  EXPECT_EQ(corner.red(), corner.green());
  EXPECT_EQ(corner.green(), corner.blue());

  ASSERT_EQ(lp::pixkit::decode(ink, {Request::kFit, {120, 160}, 100}, p), Result::kOk);
  EXPECT_EQ(p.image.size(), QSize(120, 160));
  // The CMYK file must still decode to red where the block landed.
  EXPECT_EQ(lp::test::redCorner(p.image), int(Corner::kTopRight));
}

TEST_F(PixkitTest, DamagedOrHugePicturesFailCleanly) {
  // 600 bytes cut from a whole JPEG gives a file that ends mid-picture.
  const QString jpeg = picture("whole.jpg", 640, 480);
  QFile whole(jpeg);
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  const QByteArray bytes = whole.readAll();
  QFile cut(file("cut.jpg"));
  ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
  cut.write(bytes.left(600));
  cut.close();

  // A PNG whose header declares 60000 x 60000 pixels.
  const QString png = picture("small.png", 8, 8);
  ASSERT_TRUE(lp::test::setPngSize(png, 60000, 60000));

  lp::test::writeTextFile(temp_.path() / "a.prc", "not a picture");

  struct Case {
    QString path;
    Result expected;
  };
  const Case cases[] = {{file("cut.jpg"), Result::kUnreadable},
                        {png, Result::kTooLarge},
                        {file("a.prc"), Result::kUnreadable},
                        {file("gone.jpg"), Result::kMissing}};
  for (const Case& c : cases) {
    lp::pixkit::Picture p;
    EXPECT_EQ(lp::pixkit::decode(c.path, {Request::kFit, {160, 120}, 100}, p), c.expected)
        << c.path.toStdString();
    // Every failure must leave the image null.
    EXPECT_TRUE(p.image.isNull());
  }
  // The text file still gets the kPrc flag from flagOf, though decode found no picture in it.
  EXPECT_EQ(lp::pixkit::flagOf(file("a.prc")), lp::pixkit::kPrc);
}

// A FIFO at a photo's name is refused at once by every reader, unread: one that waited on it
// would be handed a real photo of that kind and take it.
TEST_F(PixkitTest, AFifoAtAPhotosNameIsRefusedUnread) {
  for (const char* kind : {"jpg", "png"}) {
    SCOPED_TRACE(kind);
    QFile photo(picture((std::string("photo.") + kind).c_str(), 64, 48, 6));
    ASSERT_TRUE(photo.open(QIODevice::ReadOnly));
    const QString pipe = file((std::string("pipe.") + kind).c_str());
    const lp::test::ServingFifo fifo(pipe.toStdString(), photo.readAll().toStdString());
    // The photo suffix does not earn a flag, so flagOf returns 0 for the FIFO.
    EXPECT_EQ(lp::pixkit::flagOf(pipe), 0u);
    lp::pixkit::Picture p;
    EXPECT_EQ(lp::pixkit::probe(pipe, p), Result::kUnreadable);
    EXPECT_EQ(p.error, QStringLiteral("a FIFO"));
    EXPECT_EQ(lp::pixkit::decode(pipe, {Request::kFit, {160, 120}, 100}, p), Result::kUnreadable);
    EXPECT_TRUE(p.image.isNull());
    lp::photometa::Tags tags;
    EXPECT_FALSE(lp::photometa::readTags(pipe.toStdString(), tags));
    // A failed tag read leaves orientation at 1.
    EXPECT_EQ(tags.orientation, 1);
  }
}

TEST_F(PixkitTest, DibIsBottomUpBgrOnWhite) {
  QImage picture(3, 2, QImage::Format_ARGB32);
  picture.fill(Qt::transparent);
  picture.setPixel(0, 0, qRgba(10, 20, 30, 255));
  const lp::pixkit::Dib dib = lp::pixkit::toDib(picture);
  // Rows of 12 bytes; two rows give the 24 bytes checked next.
  EXPECT_EQ(dib.stride, 12);
  ASSERT_EQ(dib.bits.size(), 24u);
  // Rows are stored bottom-up, so the picture's row 0 starts at offset 12, its pixel in blue,
  // green, red order.
  const uint8_t* topRow = dib.bits.data() + 12;  // stored last
  EXPECT_EQ(topRow[0], 30);
  EXPECT_EQ(topRow[1], 20);
  EXPECT_EQ(topRow[2], 10);
  // The transparent pixels come out white, 255.
  EXPECT_EQ(dib.bits[0], 255);  // bottom row: transparent composed onto white
}

}  // namespace
