/*
 * Tests that a clipboard DIB block is written as a numbered BMP file in the picture folder, that
 * malformed headers are refused with nothing written, and that numbering continues past the
 * pictures already there. dib() builds blocks through the little-endian helpers, and each written
 * file is read back so the BMP file header fields can be checked byte by byte. The last test goes
 * through the real clipboard and needs a GUI application object.
 */
#include "settings/ClipboardPicture.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Writes v little-endian: byte i takes bits 8i to 8i+7, so 40 becomes 28 00 00 00.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  // Folds from the highest byte down; the uint8_t cast stops a char above 0x7F from
  // sign-extending.
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + i]);
  return v;
}

// A DIB block: 40-byte info header, then extra bytes (table and pixels) filled with 0xAB.
std::vector<uint8_t> dib(int32_t width, int32_t height, uint16_t bits, size_t extra,
                         uint32_t colorsUsed = 0) {
  // The whole block starts as 0xAB and then the 40 header bytes are cleared, so the header holds
  // only the fields set below.
  std::vector<uint8_t> block(40 + extra, 0xAB);
  std::fill(block.begin(), block.begin() + 40, 0);
  put32(block, 0, 40);
  put32(block, 4, static_cast<uint32_t>(width));
  put32(block, 8, static_cast<uint32_t>(height));
  // Offset 12 is the plane count and 14 the bit count; only the low byte of bits is written, which
  // suffices for 8, 24 and 32.
  block[12] = 1;
  block[14] = uint8_t(bits);
  put32(block, 20, 999);  // biSizeImage, written as 0
  // Offset 32 is the used-colour count.
  put32(block, 32, colorsUsed);
  return block;
}

std::string readFile(const fs::path& file) {
  std::string bytes;
  lp::files::readAll(file, bytes);
  return bytes;
}

// Creates or truncates the file with the single byte "x", which later checks read back to show it
// was not overwritten.
void touch(const fs::path& file) { std::ofstream(file) << "x"; }

TEST(ClipboardPicture, WritesTheBmpFileOfA24BitPicture) {
  lp::test::ScopedRoot root;
  CClipboardPicture picture;
  // 3 x 2 at 24 bits: each 9-byte row pads to 12, giving 24 pixel bytes, so the file is 14 + 40 +
  // 24 = 78 bytes with pixels at 54.
  const auto block = dib(3, 2, 24, 24);
  ASSERT_TRUE(picture.PasteDib(block.data(), block.size()));
  const fs::path file = picture.GetFilePath();
  EXPECT_EQ(file, CClipboardPicture::pictureFolder() / "Pic0001.bmp");
  const std::string bytes = readFile(file);
  ASSERT_EQ(bytes.size(), 78u);
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  EXPECT_EQ(get32(bytes, 2), 78u);
  EXPECT_EQ(get32(bytes, 10), 54u);
  // Offset 14 + 20 is biSizeImage inside the copied info header.
  EXPECT_EQ(get32(bytes, 14 + 20), 0u);
  // The last byte is pixel data copied through unchanged.
  EXPECT_EQ(uint8_t(bytes.back()), 0xAB);
}

TEST(ClipboardPicture, ColourTableMovesThePixelOffset) {
  lp::test::ScopedRoot root;
  CClipboardPicture picture;
  // 8 bits, 5 x 1: a 1024-byte table and one row of 8 bytes.
  const auto block = dib(5, -1, 8, 1024 + 8);
  // A height of -1 is a top-down picture and is accepted.
  ASSERT_TRUE(picture.PasteDib(block.data(), block.size()));
  const std::string bytes = readFile(picture.GetFilePath());
  // 14 + 40 + 1024: the 256 four-byte table entries come before the pixels.
  EXPECT_EQ(get32(bytes, 10), 1078u);
  EXPECT_EQ(bytes.size(), 1078u + 8);
}

// A header that claims more than the block holds is refused; nothing is written.
TEST(ClipboardPicture, RefusesHeaderLargerThanItsBlock) {
  lp::test::ScopedRoot root;
  CClipboardPicture picture;
  // The two unlabelled cases are a negative width and a block shorter than the 40-byte info
  // header.
  const std::vector<std::vector<uint8_t>> blocks = {
      dib(3, 2, 24, 23),                   // one pixel byte short
      dib(5, 1, 8, 8),                     // the colour table is missing
      dib(0x7FFFFFFF, 0x7FFFFFFF, 32, 16), // sizes beyond 32 bits
      dib(3, 2, 24, 24, 0x40000000),       // a colour count past the block
      dib(-3, 2, 24, 24),
      std::vector<uint8_t>(39, 0),
  };
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(picture.PasteDib(blocks[i].data(), blocks[i].size()));
  }
  EXPECT_TRUE(fs::is_empty(CClipboardPicture::pictureFolder()));
}

TEST(ClipboardPicture, NumbersFollowTheHighestPictureWithoutOverwriting) {
  lp::test::ScopedRoot root;
  const fs::path folder = CClipboardPicture::pictureFolder();
  // 1 x 1 at 24 bits: 3 pixel bytes pad to one 4-byte row.
  const auto block = dib(1, 1, 24, 4);
  struct Case {
    std::vector<std::string> present;
    std::string expected;
  };
  // As the expected names show, only names starting with "Pic" in that case count, the extension
  // is matched in any case, non-digit numbers are ignored, and numbers widen past four digits.
  const Case cases[] = {
      {{"Pic0009.bmp", "Pic0010.bmp"}, "Pic0011.bmp"},
      {{"pic0005.bmp", "Other0007.bmp"}, "Pic0001.bmp"},
      {{"Pic9999.bmp"}, "Pic10000.bmp"},
      {{"Pic9999.bmp", "Pic10000.bmp"}, "Pic10001.bmp"},
      {{"Pic0003.BMP", "PicABCD.bmp"}, "Pic0004.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Emptying the folder before each case keeps earlier pictures from raising the number.
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    for (const auto& name : c.present) touch(folder / name);
    CClipboardPicture picture;
    ASSERT_TRUE(picture.PasteDib(block.data(), block.size()));
    EXPECT_EQ(fs::path(picture.GetFilePath()).filename(), c.expected);
    // Every existing file still holds "x", so none was overwritten.
    for (const auto& name : c.present) EXPECT_EQ(readFile(folder / name), "x");
  }

  // A folder that holds the next name is not a picture, and is not overwritten either.
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
  touch(folder / "Pic0001.bmp");
  fs::create_directory(folder / "Pic0002.bmp");
  CClipboardPicture picture;
  ASSERT_TRUE(picture.PasteDib(block.data(), block.size()));
  EXPECT_EQ(fs::path(picture.GetFilePath()).filename(), "Pic0003.bmp");
}

TEST(ClipboardPicture, PastesTheClipboardImage) {
  lp::test::ScopedRoot root;
  // Without a QGuiApplication there is no clipboard, yet pasting must still return false before
  // the test is skipped.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    CClipboardPicture picture;
    EXPECT_FALSE(picture.PasteClipboardPicture());
    GTEST_SKIP() << "needs the GUI application object (QT_QPA_PLATFORM=offscreen)";
  }
  QGuiApplication::clipboard()->clear();
  CClipboardPicture picture;
  // An empty clipboard gives false and leaves the folder empty.
  EXPECT_FALSE(picture.PasteClipboardPicture());
  EXPECT_TRUE(fs::is_empty(CClipboardPicture::pictureFolder()));

  QImage image(3, 2, QImage::Format_RGB32);
  image.fill(qRgb(10, 20, 30));
  // A distinct corner pixel against the fill at the opposite corner shows that row order and
  // channel order survive the BMP round trip.
  image.setPixel(0, 0, qRgb(200, 100, 50));
  QGuiApplication::clipboard()->setImage(image);
  ASSERT_TRUE(picture.PasteClipboardPicture());
  QImage back(QString::fromStdString(picture.GetFilePath()), "BMP");
  ASSERT_FALSE(back.isNull());
  EXPECT_EQ(back.size(), image.size());
  EXPECT_EQ(back.pixel(0, 0), qRgb(200, 100, 50));
  EXPECT_EQ(back.pixel(2, 1), qRgb(10, 20, 30));
}

}  // namespace
