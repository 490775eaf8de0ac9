// The banded JPEG decode against the whole-file one: the same pixels, or no picture at all.
#include "jpeg_codec.h"
#include "picture_fixture.h"
#include "test_support.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using lp::test::JpegStyle;

class JpegBandsTest : public testing::Test {
 protected:
  QString file(const std::string& name) const { return QString::fromStdString((temp_.path() / name).string()); }
  // The whole-file decode (the test pictures stay below the size banding starts at).
  static QImage whole(const QString& path, QSize scaledSize) {
    QString error;
    return lp::pixkit::jpeg::decode(path, scaledSize, error);
  }
  lp::test::TempFolder temp_;
};

TEST_F(JpegBandsTest, BandsGiveTheWholeDecodesPixels) {
  struct Case {
    const char* name;
    QSize size;
    JpegStyle style;
  };
  JpegStyle colour422;
  colour422.vSampling = 1;
  JpegStyle colour444;
  colour444.hSampling = colour444.vSampling = 1;
  JpegStyle optimised;
  optimised.optimised = true;
  optimised.quality = 97;
  JpegStyle grey;
  grey.colour = JpegStyle::kGrey;
  JpegStyle ink;
  ink.colour = JpegStyle::kInk;
  const Case cases[] = {{"420.jpg", {1037, 779}, {}},      {"422.jpg", {1000, 601}, colour422},
                        {"444.jpg", {803, 611}, colour444}, {"optimised.jpg", {1024, 768}, optimised},
                        {"grey.jpg", {901, 677}, grey},     {"ink.jpg", {640, 480}, ink}};
  // Reduced scales 1/8 to 4/8 and the whole picture; each by two to eight threads.
  const QSize targets[] = {{100, 75}, {240, 180}, {320, 240}, {500, 375}, {}};
  for (const Case& c : cases) {
    const QString path = file(c.name);
    ASSERT_TRUE(lp::test::saveJpeg(lp::test::grainyPicture(c.size.width(), c.size.height()), path, c.style));
    for (const QSize target : targets) {
      const QImage expected = whole(path, target);
      ASSERT_FALSE(expected.isNull());
      for (const int threads : {2, 3, 8}) {
        const QImage banded = lp::pixkit::jpeg::decodeInBands(path, target, threads);
        ASSERT_FALSE(banded.isNull()) << c.name << " " << threads;
        EXPECT_TRUE(banded == expected) << c.name << " at " << target.width() << " by " << threads;
      }
    }
  }
}

TEST_F(JpegBandsTest, FilesOutsideItsKindAreLeftToTheWholeDecode) {
  JpegStyle progressive;
  progressive.progressive = true;
  JpegStyle arithmetic;
  arithmetic.arithmetic = true;
  JpegStyle restarts;
  restarts.restartRows = 2;
  const QImage picture = lp::test::grainyPicture(640, 480);
  for (const auto& [name, style] : {std::pair{"progressive.jpg", progressive}, std::pair{"arithmetic.jpg", arithmetic},
                                    std::pair{"restarts.jpg", restarts}}) {
    const QString path = file(name);
    ASSERT_TRUE(lp::test::saveJpeg(picture, path, style));
    EXPECT_TRUE(lp::pixkit::jpeg::decodeInBands(path, {320, 240}, 4).isNull()) << name;
    EXPECT_FALSE(whole(path, {320, 240}).isNull()) << name;
  }
}

TEST_F(JpegBandsTest, DamagedDataNeverGiveAnotherPicture) {
  const QString path = file("photo.jpg");
  ASSERT_TRUE(lp::test::saveJpeg(lp::test::grainyPicture(1024, 768), path, {}));
  QFile source(path);
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray bytes = source.readAll();

  struct Damage {
    const char* name;
    QByteArray bytes;
  };
  QByteArray flipped = bytes;
  for (int at = bytes.size() / 3; at < bytes.size() - 100; at += bytes.size() / 7) flipped[at] = char(~flipped[at]);
  QByteArray marker = bytes;
  marker[bytes.size() / 2] = char(0xFF);
  marker[bytes.size() / 2 + 1] = char(0xD3);  // a restart marker the header never announced
  const Damage damages[] = {{"cut.jpg", bytes.left(bytes.size() * 3 / 5)},
                            {"flipped.jpg", flipped},
                            {"marker.jpg", marker},
                            {"no-end.jpg", bytes.left(bytes.size() - 2)}};
  for (const Damage& d : damages) {
    const QString damaged = file(d.name);
    QFile out(damaged);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(d.bytes);
    out.close();
    const QImage banded = lp::pixkit::jpeg::decodeInBands(damaged, {256, 192}, 4);
    EXPECT_TRUE(banded.isNull() || banded == whole(damaged, {256, 192})) << d.name;
  }
  // A cut file is the whole decode's to report (its missing rows grey).
  EXPECT_TRUE(lp::pixkit::jpeg::decodeInBands(file("cut.jpg"), {256, 192}, 4).isNull());
}

}  // namespace
