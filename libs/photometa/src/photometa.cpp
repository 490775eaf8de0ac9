#include "photometa/photometa.h"

#include <exiv2/exiv2.hpp>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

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

// exiv2's reads over a descriptor its caller opened and checked, so the file parsed is that one
// and never a second open of its name; nothing is ever written through it. Reads take their
// position explicitly, so the descriptor's own is never moved.
class DescriptorIo : public Exiv2::BasicIo {
 public:
  explicit DescriptorIo(int fd) : fd_(fd) {
    struct stat st {};
    size_ = ::fstat(fd, &st) == 0 ? size_t(st.st_size) : 0;
  }
  ~DescriptorIo() override { munmap(); }

  int open() override {
    position_ = 0;
    eof_ = false;
    return 0;
  }
  int close() override { return munmap(); }
  long write(const Exiv2::byte*, long) override { return 0; }
  long write(Exiv2::BasicIo&) override { return 0; }
  int putb(Exiv2::byte) override { return EOF; }
  void transfer(Exiv2::BasicIo&) override { throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "transfer"); }

  Exiv2::DataBuf read(long count) override {
    if (count < 0 || size_t(count) > size_) throw Exiv2::Error(Exiv2::kerInvalidMalloc);
    Exiv2::DataBuf buffer(count);
    buffer.size_ = read(buffer.pData_, count);
    return buffer;
  }
  long read(Exiv2::byte* buffer, long count) override {
    long done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd_, buffer + done, size_t(count - done), off_t(position_ + size_t(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      if (n <= 0) break;
      done += long(n);
    }
    position_ += size_t(done);
    eof_ = done < count;
    return done;
  }
  int getb() override {
    Exiv2::byte byte = 0;
    return read(&byte, 1) == 1 ? byte : EOF;
  }
  int seek(long offset, Position from) override {
    const long base = from == beg ? 0 : from == cur ? long(position_) : long(size_);
    const long target = base + offset;
    if (target < 0 || size_t(target) > size_) return 1;
    position_ = size_t(target);
    eof_ = false;
    return 0;
  }

  // Parsers that want the whole file (TIFF and its raw kin) get it mapped, as exiv2's own file
  // reader maps it.
  Exiv2::byte* mmap(bool writeable) override {
    if (writeable) throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "writing");
    if (map_ || size_ == 0) return static_cast<Exiv2::byte*>(map_);
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (map == MAP_FAILED) throw Exiv2::Error(Exiv2::kerCallFailed, "descriptor", std::strerror(errno), "mmap");
    map_ = map;
    return static_cast<Exiv2::byte*>(map_);
  }
  int munmap() override {
    if (map_) ::munmap(map_, size_);
    map_ = nullptr;
    return 0;
  }

  long tell() const override { return long(position_); }
  size_t size() const override { return size_; }
  bool isopen() const override { return true; }
  int error() const override { return error_; }
  bool eof() const override { return eof_; }
  std::string path() const override { return "descriptor " + std::to_string(fd_); }

 private:
  int fd_;
  size_t size_ = 0;
  size_t position_ = 0;
  bool eof_ = false;
  int error_ = 0;
  void* map_ = nullptr;
};

}  // namespace

void initialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::XmpParser::initialize();
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  });
}

bool readTags(int fd, Tags& tags) {
  tags = {};
  try {
    auto image = Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(new DescriptorIo(fd)));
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
