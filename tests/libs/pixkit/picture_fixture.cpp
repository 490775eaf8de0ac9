/*
 * Builds the pictures and checks used by the photo tests: a gradient with a red top-left block, a
 * seeded noisy gradient, a libjpeg writer that exposes sampling, coding and colour choices, an
 * exiv2 Exif tagger, corner finders, and a PNG header rewriter. The helpers share no state.
 * setTags edits a file that has already been saved. redCorner reports a Corner index that tests
 * compare with uprightCorner or turned.
 */
#include "picture_fixture.h"

#include <QFile>
#include <QImageWriter>
#include <QPainter>

#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace lp::test {

QImage cornerPicture(int width, int height, bool transparent) {
  QImage picture(width, height, transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  // Opaque pictures get green rising with x and blue with y, from 80 up to under 180. For width
  // 64, x 63 gives 80 + 6300/64 = 178.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture.setPixel(x, y, transparent ? qRgba(0, 0, 0, 0)
                                         : qRgb(0, 80 + 100 * x / width, 80 + 100 * y / height));
  QPainter painter(&picture);
  // The red block covers a quarter of each side, 16 x 12 for 64 x 48. It is red in transparent
  // pictures too.
  painter.fillRect(0, 0, width / 4, height / 4, QColor(255, 0, 0));
  return picture;
}

bool savePicture(const QImage& picture, const QString& path) {
  QImageWriter writer(path);
  // The writer takes its format from the path's suffix, and a .gif path is refused before anything
  // is written.
  if (writer.format() == "gif") return false;
  return writer.write(picture);
}

bool saveJpeg(const QImage& picture, const QString& path, const JpegStyle& style) {
  FILE* file = std::fopen(path.toLocal8Bit().constData(), "wb");
  if (!file) return false;
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = JDIMENSION(picture.width());
  info.image_height = JDIMENSION(picture.height());
  // Grey writes one sample per pixel, ink four and colour three, and the input colour space
  // matches that count.
  info.input_components = style.colour == JpegStyle::kGrey ? 1 : style.colour == JpegStyle::kInk ? 4 : 3;
  info.in_color_space = style.colour == JpegStyle::kGrey  ? JCS_GRAYSCALE
                        : style.colour == JpegStyle::kInk ? JCS_CMYK
                                                          : JCS_RGB;
  // jpeg_set_defaults picks the file's colour space and tables from in_color_space, so it must
  // follow that field. Quality and every option after it must come later, or the defaults would
  // reset them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, style.quality, TRUE);
  // Only component 0, the brightness, gets the style's factors, and the two colour channels keep
  // the default 1 x 1. So 2 x 2 gives 4:2:0, 2 x 1 gives 4:2:2 and 1 x 1 gives 4:4:4.
  if (style.colour == JpegStyle::kColour) {
    info.comp_info[0].h_samp_factor = style.hSampling;
    info.comp_info[0].v_samp_factor = style.vSampling;
  }
  info.optimize_coding = style.optimised;
  info.arith_code = style.arithmetic;
  // 0 writes no restart markers.
  info.restart_in_rows = style.restartRows;
  if (style.progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  // One reused buffer holds a single scanline of width times components samples.
  std::vector<JSAMPLE> row(size_t(picture.width()) * size_t(info.input_components));
  for (int y = 0; y < picture.height(); ++y) {
    JSAMPLE* out = row.data();
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb pixel = picture.pixel(x, y);
      if (style.colour == JpegStyle::kGrey) {
        *out++ = JSAMPLE(qGray(pixel));
        continue;
      }
      *out++ = JSAMPLE(qRed(pixel));
      *out++ = JSAMPLE(qGreen(pixel));
      *out++ = JSAMPLE(qBlue(pixel));
      // Ink stores red, green and blue as the first three channels and 255 as the fourth.
      if (style.colour == JpegStyle::kInk) *out++ = 255;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The result comes from fclose, so a failure to flush the file at close also returns false.
  return std::fclose(file) == 0;
}

QImage grainyPicture(int width, int height) {
  QImage picture(width, height, QImage::Format_RGB32);
  // The seed is fixed, so every call with the same size gives the same pixels.
  uint32_t state = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      // The top six bits give 0..63, so grain spans -32..31.
      const int grain = int(state >> 26) - 32;
      // Blue swings three times the grain around 128, from 32 to 221, and red and green are
      // clamped to 0..255.
      picture.setPixel(x, y, qRgb(qBound(0, 255 * x / width + grain, 255), qBound(0, 255 * y / height - grain, 255),
                                  qBound(0, 128 + grain * 3, 255)));
    }
  return picture;
}

void setTags(const std::string& path, int orientation, const std::string& dateTime,
             const std::string& maker, const std::string& model) {
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData& exif = image->exifData();
  if (orientation != 0) exif["Exif.Image.Orientation"] = uint16_t(orientation);
  if (!dateTime.empty()) exif["Exif.Photo.DateTimeOriginal"] = dateTime;
  if (!maker.empty()) exif["Exif.Image.Make"] = maker;
  if (!model.empty()) exif["Exif.Image.Model"] = model;
  // writeMetadata writes the edited Exif back into the file at path.
  image->writeMetadata();
}

int redCorner(const QImage& picture) {
  const int w = picture.width();
  const int h = picture.height();
  // The insets sit 2 px in from each edge, in Corner order, so the index returned equals the
  // Corner value.
  const QPoint insets[] = {{2, 2}, {w - 3, 2}, {w - 3, h - 3}, {2, h - 3}};
  for (int i = 0; i < 4; ++i) {
    const QColor c = picture.pixelColor(insets[i]);
    // The loose thresholds accept a red softened by JPEG and scaling.
    if (c.red() > 180 && c.green() < 90 && c.blue() < 90) return i;
  }
  return -1;
}

Corner uprightCorner(int orientation) {
  static constexpr Corner kCorners[] = {Corner::kTopLeft,    Corner::kTopRight, Corner::kBottomRight,
                                        Corner::kBottomLeft, Corner::kTopLeft,  Corner::kTopRight,
                                        Corner::kBottomRight, Corner::kBottomLeft};
  // Orientation must be 1 to 8 and indexes the table at orientation - 1. For example, 6 gives
  // kTopRight and 8 gives kBottomLeft.
  return kCorners[orientation - 1];
}

Corner turned(Corner corner, int code) {
  // The Corner values run clockwise, so a quarter turn adds 1 modulo 4. For example, kBottomLeft
  // (3) under code 6 gives 4 % 4, which is kTopLeft.
  const int steps = code == 6 ? 1 : code == 3 ? 2 : code == 8 ? 3 : 0;  // quarter turns clockwise
  return static_cast<Corner>((static_cast<int>(corner) + steps) % 4);
}

}  // namespace lp::test

namespace lp::test {

namespace {

// CRC-32 of PNG chunks.
quint32 crc32(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= static_cast<uint8_t>(byte);
    // Reflected CRC-32 as PNG defines it. 0u - (crc & 1) is all ones only when the low bit is set,
    // so the polynomial is XORed in only then.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

QByteArray bigEndian(quint32 value) {
  // Most significant byte first, as PNG stores integers.
  const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
  return QByteArray(bytes, 4);
}

}  // namespace

bool setPngSize(const QString& png, quint32 width, quint32 height) {
  QFile file(png);
  if (!file.open(QIODevice::ReadWrite)) return false;
  // signature, IHDR's length and type, then its width and height; the chunk's CRC after its 13 bytes
  QByteArray header = file.read(33);
  // A file shorter than the header returns false without writing.
  if (header.size() != 33) return false;
  // Width sits at 16 and height at 20, after the 8-byte signature and IHDR's 4-byte length and
  // 4-byte type.
  header.replace(16, 4, bigEndian(width)).replace(20, 4, bigEndian(height));
  // The CRC covers the type and the 13 data bytes (offsets 12 to 28) and is stored at 29.
  header.replace(29, 4, bigEndian(crc32(header.mid(12, 17))));
  // Only the first 33 bytes are rewritten in place, and the rest of the file is kept.
  return file.seek(0) && file.write(header) == header.size();
}

}  // namespace lp::test
