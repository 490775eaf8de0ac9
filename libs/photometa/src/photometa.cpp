#include "photometa/photometa.h"

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace lp::photometa {

namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

std::string textOf(const Exiv2::ExifData& exif, const char* key) {
  const auto it = exif.findKey(Exiv2::ExifKey(key));
  return it == exif.end() ? std::string() : trimmed(it->toString());
}

// The library reads video containers' own metadata into XMP only, never the camera tags read
// here, and its parsers for them trust the boxes' sizes: a damaged file can hold them for
// minutes. A file named as a photo may still hold one, so the type is checked before parsing.
bool isVideoContainer(int type) {
  // Exiv2::ImageType's riff, mkv, qtime and asf; their headers do not stand on their own.
  constexpr int kRiff = 20, kMatroska = 21, kQuickTime = 22, kAsf = 24;
  return type == kRiff || type == kMatroska || type == kQuickTime || type == kAsf;
}

}  // namespace

void initialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::XmpParser::initialize();
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  });
}

bool readTags(const std::string& path, Tags& tags) {
  tags = {};
  try {
    auto image = Exiv2::ImageFactory::open(path);
    if (!image.get() || isVideoContainer(image->imageType())) return false;
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    if (exif.empty()) return false;
    const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (orientation != exif.end() && orientation->count() > 0) {
      const long value = orientation->toLong();
      if (value >= 1 && value <= 8) tags.orientation = static_cast<int>(value);
    }
    tags.dateTime = textOf(exif, "Exif.Photo.DateTimeOriginal");
    if (tags.dateTime.empty()) tags.dateTime = textOf(exif, "Exif.Image.DateTime");
    tags.maker = textOf(exif, "Exif.Image.Make");
    tags.model = textOf(exif, "Exif.Image.Model");
    return true;
  } catch (const std::exception&) {
    tags = {};
    return false;
  }
}

bool writeJpegTags(std::string& jpeg, const OutputTags& tags, std::string& error) {
  try {
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.data()),
                                           static_cast<long>(jpeg.size()));
    if (!image.get()) {
      error = "not a picture file";
      return false;
    }
    Exiv2::ExifData exif;
    exif["Exif.Image.Orientation"] = uint16_t(1);
    if (!tags.maker.empty()) exif["Exif.Image.Make"] = tags.maker;
    if (!tags.model.empty()) exif["Exif.Image.Model"] = tags.model;
    if (!tags.dateTimeOriginal.empty()) {
      exif["Exif.Photo.DateTimeOriginal"] = tags.dateTimeOriginal;
      exif["Exif.Image.DateTime"] = tags.dateTimeOriginal;
    }
    exif["Exif.Photo.PixelXDimension"] = uint32_t(tags.width);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(tags.height);
    exif["Exif.Photo.ColorSpace"] = uint16_t(1);  // sRGB
    if (!tags.thumbnailJpeg.empty()) {
      Exiv2::ExifThumb thumb(exif);
      thumb.setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(tags.thumbnailJpeg.data()),
                             static_cast<long>(tags.thumbnailJpeg.size()));
    }
    image->setExifData(exif);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.open();
    const Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
    io.close();
    jpeg.assign(reinterpret_cast<const char*>(written.pData_), static_cast<size_t>(written.size_));
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

}  // namespace lp::photometa
