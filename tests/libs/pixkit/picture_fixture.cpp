#include "picture_fixture.h"

#include <QImageWriter>
#include <QPainter>

#include <exiv2/exiv2.hpp>

namespace lp::test {

QImage cornerPicture(int width, int height, bool transparent) {
  QImage picture(width, height, transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture.setPixel(x, y, transparent ? qRgba(0, 0, 0, 0)
                                         : qRgb(0, 80 + 100 * x / width, 80 + 100 * y / height));
  QPainter painter(&picture);
  painter.fillRect(0, 0, width / 4, height / 4, QColor(255, 0, 0));
  return picture;
}

bool savePicture(const QImage& picture, const QString& path) {
  QImageWriter writer(path);
  if (writer.format() == "gif") return false;
  return writer.write(picture);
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
  image->writeMetadata();
}

int redCorner(const QImage& picture) {
  const int w = picture.width();
  const int h = picture.height();
  const QPoint insets[] = {{2, 2}, {w - 3, 2}, {w - 3, h - 3}, {2, h - 3}};
  for (int i = 0; i < 4; ++i) {
    const QColor c = picture.pixelColor(insets[i]);
    if (c.red() > 180 && c.green() < 90 && c.blue() < 90) return i;
  }
  return -1;
}

Corner uprightCorner(int orientation) {
  static constexpr Corner kCorners[] = {Corner::kTopLeft,    Corner::kTopRight, Corner::kBottomRight,
                                        Corner::kBottomLeft, Corner::kTopLeft,  Corner::kTopRight,
                                        Corner::kBottomRight, Corner::kBottomLeft};
  return kCorners[orientation - 1];
}

Corner turned(Corner corner, int code) {
  const int steps = code == 6 ? 1 : code == 3 ? 2 : code == 8 ? 3 : 0;  // quarter turns clockwise
  return static_cast<Corner>((static_cast<int>(corner) + steps) % 4);
}

}  // namespace lp::test

namespace lp::test {

quint32 crc32(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= static_cast<uint8_t>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace lp::test
