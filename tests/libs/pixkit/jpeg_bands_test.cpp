// The banded JPEG decode against the whole-file one: the same pixels, or no picture at all.
#include "jpeg_codec.h"
#include "picture_fixture.h"
#include "platform/files.h"
#include "test_support.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using lp::test::JpegStyle;

// Where the segment `marker` (its 0xFF) starts, the `nth` of its kind before the scan; -1 when none.
qsizetype segmentAt(const QByteArray& jpeg, uchar marker, int nth = 0) {
  for (qsizetype at = 2; at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF;) {
    if (uchar(jpeg[at + 1]) == marker && nth-- == 0) return at;
    if (uchar(jpeg[at + 1]) == 0xDA) break;
    at += 2 + (uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]));
  }
  return -1;
}

// Gives `wanted` codes of `length` bits to the Huffman table `id` (class << 4 | slot), taking
// them from the longest lengths, so that the table's total and symbols stay as they were.
bool crowd(QByteArray& jpeg, int id, int length, int wanted) {
  for (int nth = 0;; ++nth) {
    const qsizetype dht = segmentAt(jpeg, 0xC4, nth);
    if (dht < 0) return false;
    const qsizetype end = dht + 2 + (uchar(jpeg[dht + 2]) << 8 | uchar(jpeg[dht + 3]));
    for (qsizetype table = dht + 4; table + 17 <= end;) {
      char* counts = jpeg.data() + table + 1;
      if (uchar(jpeg[table]) == id) {
        int taken = wanted - uchar(counts[length - 1]);
        counts[length - 1] = char(wanted);
        for (int i = 15; i >= 0 && taken > 0; --i) {
          if (i == length - 1) continue;
          const int given = std::min<int>(uchar(counts[i]), taken);
          counts[i] = char(uchar(counts[i]) - given);
          taken -= given;
        }
        return taken <= 0;
      }
      int total = 0;
      for (int i = 0; i < 16; ++i) total += uchar(counts[i]);
      table += 17 + total;
    }
  }
}

class JpegBandsTest : public testing::Test {
 protected:
  QString file(const std::string& name) const { return QString::fromStdString((temp_.path() / name).string()); }
  QString write(const std::string& name, const QByteArray& bytes) const {
    const QString path = file(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return path;
  }
  // A photo of `style`, saved and read back.
  QByteArray photo(const JpegStyle& style) const {
    const QString path = file("source.jpg");
    EXPECT_TRUE(lp::test::saveJpeg(lp::test::grainyPicture(640, 480), path, style));
    QFile source(path);
    EXPECT_TRUE(source.open(QIODevice::ReadOnly));
    return source.readAll();
  }
  // The banded decode by 2, 3 and 8 threads gives the whole decode's pixels or leaves the file
  // to it; `refused`: it must leave it.
  void expectBandsAgree(const QString& path, bool refused, const char* name) const {
    const QImage expected = whole(path, {});
    for (const int threads : {2, 3, 8}) {
      const QImage banded = lp::pixkit::jpeg::decodeInBands(opened(path).get(), {}, threads);
      EXPECT_TRUE(banded.isNull() || banded == expected) << name << " by " << threads;
      if (refused) {
        EXPECT_TRUE(banded.isNull()) << name << " by " << threads;
      }
    }
  }
  // The file opened as the photo road opens it.
  static lp::Fd opened(const QString& path) { return lp::files::openRegularFile(path.toStdString()); }
  // The whole-file decode (the test pictures stay below the size banding starts at).
  static QImage whole(const QString& path, QSize scaledSize) {
    QString error;
    return lp::pixkit::jpeg::decode(opened(path).get(), scaledSize, error);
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
        const QImage banded = lp::pixkit::jpeg::decodeInBands(opened(path).get(), target, threads);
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
    EXPECT_TRUE(lp::pixkit::jpeg::decodeInBands(opened(path).get(), {320, 240}, 4).isNull()) << name;
    EXPECT_FALSE(whole(path, {320, 240}).isNull()) << name;
  }
}

TEST_F(JpegBandsTest, DamagedDataNeverGiveAnotherPicture) {
  const QString path = file("photo.jpg");
  ASSERT_TRUE(lp::test::saveJpeg(lp::test::grainyPicture(1024, 768), path, {}));
  QFile source(path);
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray bytes = source.readAll();
  source.close();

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
    const QString damaged = write(d.name, d.bytes);
    const QImage banded = lp::pixkit::jpeg::decodeInBands(opened(damaged).get(), {256, 192}, 4);
    EXPECT_TRUE(banded.isNull() || banded == whole(damaged, {256, 192})) << d.name;
  }
  // A cut file is the whole decode's to report (its missing rows grey).
  EXPECT_TRUE(lp::pixkit::jpeg::decodeInBands(opened(file("cut.jpg")).get(), {256, 192}, 4).isNull());
}

// Huffman tables whose counts were moved between lengths, the total kept (libjpeg reads such a
// header): ones that declare more codes of a length than it has room for once wrote past the
// decoder's look-up. The first is the damage first reported; the others are the cases fuzzing
// found (bench/clipkit/entry_fuzz --jpeg), and tables still valid but for other data.
TEST_F(JpegBandsTest, HuffmanCountsThatCannotBeCodesAreLeftToTheWholeDecode) {
  JpegStyle optimised;
  optimised.optimised = true;
  optimised.vSampling = 1;
  optimised.quality = 97;
  JpegStyle grey;
  grey.colour = JpegStyle::kGrey;
  struct Case {
    const char* name;
    JpegStyle style;
    int table, length, wanted;
    bool fits;  // still a prefix code (libjpeg decodes with it)
  };
  const Case cases[] = {
      {"62 of length 1", {}, 0x10, 1, 62, false},
      {"87 of length 2", {}, 0x10, 2, 87, false},
      {"grey, 112 of length 1", grey, 0x10, 1, 112, false},
      {"colour AC, 106 of length 3", {}, 0x11, 3, 106, false},
      {"optimised AC, 40 of length 1", optimised, 0x10, 1, 40, false},
      {"past the look-up: 100 of length 15", {}, 0x10, 15, 100, false},
      {"DC, all 12 of length 2", {}, 0x00, 2, 12, false},
      {"one code made longer", {}, 0x10, 16, 126, true},
      {"grey, DC codes made longer", grey, 0x00, 16, 2, true},
  };
  for (const Case& c : cases) {
    QByteArray jpeg = photo(c.style);
    ASSERT_TRUE(crowd(jpeg, c.table, c.length, c.wanted)) << c.name;
    const QString path = write("crowded.jpg", jpeg);
    if (!c.fits) {
      EXPECT_TRUE(whole(path, {}).isNull()) << c.name;
    }
    expectBandsAgree(path, !c.fits, c.name);
  }
}

// Header fields outside what the banded decode proves: it leaves such a file to libjpeg.
TEST_F(JpegBandsTest, HeaderFieldsItCannotProveAreLeftToTheWholeDecode) {
  const QByteArray jpeg = photo({});
  const qsizetype sof = segmentAt(jpeg, 0xC0), sos = segmentAt(jpeg, 0xDA);
  ASSERT_GT(sof, 0);
  ASSERT_GT(sos, 0);
  struct Edit {
    const char* name;
    qsizetype at;
    QByteArray bytes;  // written over the file there
  };
  // SOF: FF C0 length(2) precision height(2) width(2) count, then id, factors, table each.
  // SOS: FF DA length(2) count, then id, tables each.
  const Edit edits[] = {
      {"DC table slot 4", sos + 6, "\x40"},
      {"AC table slot 5", sos + 8, "\x15"},
      {"a component scanned twice", sos + 7, QByteArray(1, jpeg[sos + 5])},
      {"two components of one id", sof + 13, QByteArray(1, jpeg[sof + 10])},
      {"sampling factor 0", sof + 11, "\x02"},
      {"sampling factor 5", sof + 11, "\x52"},
      {"quantisation table 7", sof + 12, "\x07"},
      {"taller than its data", sof + 5, "\xFF\xF0"},
      {"frame longer than its fields", sof + 3, QByteArray(1, char(jpeg[sof + 3] + 1))},
  };
  for (const Edit& e : edits) {
    QByteArray edited = jpeg;
    edited.replace(e.at, e.bytes.size(), e.bytes);
    expectBandsAgree(write("edited.jpg", edited), true, e.name);
  }
  // A restart interval the data do not follow.
  QByteArray restarts = jpeg;
  restarts.insert(sos, QByteArray("\xFF\xDD\x00\x04\x00\x02", 6));
  expectBandsAgree(write("interval.jpg", restarts), true, "restart interval");
}

}  // namespace
