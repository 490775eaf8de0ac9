/*
 * Probes and decodes pictures from a path: JPEGs go through jpeg_codec and other formats through
 * Qt's QImageReader, and the results are then turned upright, scaled and converted for output.
 * probe() and decode() each open the path once with openPhoto(). The header, tags and pixels are
 * then all read through that one descriptor. decode() runs probeOpen() first, so the size limit
 * and orientation are known before any pixels are decoded. onWhite(), opaque(), encodeJpeg() and
 * toDib() flatten alpha onto white and produce JPEG bytes or a bottom-up BGR DIB.
 */
#include "pixkit/pixkit.h"

#include "jpeg_codec.h"
#include "platform/files.h"
#include "platform/local_path.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTransform>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace lp::pixkit {

namespace {

// Maps Qt's lowercase format names to flags; 0 means a format the program does not take, and
// callers treat 0 as a refusal.
unsigned flagOfFormat(const QByteArray& format) {
  if (format == "png") return kPng;
  if (format == "tif" || format == "tiff") return kTiff;
  if (format == "gif") return kGif;
  if (format == "bmp") return kBmp;
  if (format == "jpeg" || format == "jpg") return kJpeg;
  return 0;
}

constexpr QStringView kNotAPicture = u"not a picture the program can read";

// Why Qt's reader refused a picture, in words a user can act on: its own texts ("Unknown error")
// say nothing.
QString readerProblem(const QImageReader& reader) {
  switch (reader.error()) {
    case QImageReader::UnsupportedFormatError: return kNotAPicture.toString();
    case QImageReader::DeviceError: return reader.errorString();
    default: return QStringLiteral("damaged");
  }
}

// Counts 4 bytes per pixel, so 8000 × 6000 is 192,000,000 bytes, against the same MiB limit that
// initialize() gives Qt's reader.
bool exceedsLimit(QSize size) {
  const qint64 bytes = qint64(size.width()) * size.height() * 4;
  return bytes > qint64(kAllocationLimitMiB) * 1024 * 1024;
}

// The box or percent applies to the upright size, as the user sees the picture; kWhole leaves the
// switch and keeps that size.
QSize requestedSize(QSize upright, const Request& request) {
  switch (request.mode) {
    case Request::kFit: return fitWithin(upright, request.box);
    case Request::kPercent: return scaledByPercent(upright, request.percent);
    case Request::kWhole: break;
  }
  return upright;
}

// Orientations 5 to 8 include a quarter turn, so width and height trade places.
bool swapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Qt's reader over the photo open at fd, from the file's start: the file checked is the file
// read, never a second open of its name. The format is told by content alone.
class FileReader {
 public:
  explicit FileReader(int fd) {
    ::lseek(fd, 0, SEEK_SET);
    file_.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
    reader_.setDevice(&file_);
    // Orientation is applied by orient() from the tags, so Qt must not apply it a second time.
    reader_.setAutoTransform(false);
  }
  QImageReader& operator*() { return reader_; }
  QImageReader* operator->() { return &reader_; }

 private:
  QFile file_;
  QImageReader reader_;
};

// The photo at path opened for reading without waiting (a FIFO or device is refused, not
// waited on); kMissing or kUnreadable with the reason otherwise.
Result openPhoto(const QString& path, Fd& fd, QString& error) {
  std::string problem;
  fd = files::openRegularFile(lp::localpath::toBytes(path), &problem);
  if (fd.valid()) return Result::kOk;
  // errno is read right after the open, before any other call can overwrite it.
  const bool missing = errno == ENOENT || errno == ENOTDIR;
  error = QString::fromStdString(problem);
  return missing ? Result::kMissing : Result::kUnreadable;
}

unsigned contentFlag(int fd) {
  if (jpeg::isJpeg(fd)) return kJpeg;
  FileReader reader(fd);
  return flagOfFormat(reader->format());
}

// The stored size and flag of a picture; false with the reason when no decoder takes it.
bool readHeader(int fd, Picture& picture, QSize& stored) {
  // JPEGs are sized by the codec, which writes its own error text; for other formats a flag of 0
  // means an unknown format, while a known flag with an invalid size takes the reader's error.
  if (jpeg::isJpeg(fd)) {
    picture.flag = kJpeg;
    return jpeg::readSize(fd, stored, picture.error);
  }
  FileReader reader(fd);
  picture.flag = flagOfFormat(reader->format());
  stored = reader->size();
  if (picture.flag != 0 && stored.isValid()) return true;
  picture.error = picture.flag == 0 ? kNotAPicture.toString() : readerProblem(*reader);
  return false;
}

QImage readWhole(int fd, QString& error) {
  FileReader reader(fd);
  QImage stored = reader->read();
  if (stored.isNull()) error = readerProblem(*reader);
  return stored;
}

// probe() of the photo open at fd: its header, then its tags, through the same descriptor.
Result probeOpen(int fd, Picture& picture) {
  QSize stored;
  if (!readHeader(fd, picture, stored)) return Result::kUnreadable;
  photometa::readTags(fd, picture.tags);
  picture.uprightSize = uprightSize(stored, picture.tags.orientation);
  // The upright size is set before this check, so a kTooLarge result still reports the picture's
  // size.
  if (exceedsLimit(stored)) {
    picture.error = QStringLiteral("too large (%1 \u00d7 %2)").arg(stored.width()).arg(stored.height());
    return Result::kTooLarge;
  }
  return Result::kOk;
}

}  // namespace

void initialize() {
  QImageReader::setAllocationLimit(kAllocationLimitMiB);
}

unsigned flagOf(const QString& path) {
  const Fd fd = files::openRegularFile(lp::localpath::toBytes(path));
  // When the open fails for another reason, or the content has no known flag, the name's .prc
  // suffix alone decides.
  if (!fd.valid() && errno == EINVAL) return 0;  // something other than a file stands at the name
  if (fd.valid())
    if (const unsigned flag = contentFlag(fd.get())) return flag;
  const bool prc = QFileInfo(path).suffix().compare("prc", Qt::CaseInsensitive) == 0;
  return prc ? unsigned(kPrc) : 0u;
}

QSize uprightSize(QSize stored, int orientation) {
  return swapsSides(orientation) ? stored.transposed() : stored;
}

QImage orient(const QImage& stored, int orientation) {
  QTransform t;
  // Orientation 1 or any unknown value returns the picture unchanged; 2 and 4 mirror, 3, 6 and 8
  // rotate, and 5 and 7 mirror horizontally and then rotate.
  switch (orientation) {
    case 2: return stored.mirrored(true, false);
    case 3: t.rotate(180); break;
    case 4: return stored.mirrored(false, true);
    case 5: t.rotate(270); return stored.mirrored(true, false).transformed(t);
    case 6: t.rotate(90); break;
    case 7: t.rotate(90); return stored.mirrored(true, false).transformed(t);
    case 8: t.rotate(270); break;
    default: return stored;
  }
  return stored.transformed(t);
}

QImage turn(const QImage& upright, int code) {
  // Only the pure rotations 3, 6 and 8 are applied; the mirroring codes leave an already upright
  // picture as it is.
  return code == 3 || code == 6 || code == 8 ? orient(upright, code) : upright;
}

QSize fitWithin(QSize size, QSize box) {
  // A box side of 0 or less leaves that side free, and the scale is capped at 1, so a picture is
  // never enlarged: 4000 × 3000 in a 1000 × 1000 box gives a scale of 0.25 and a size of 1000 ×
  // 750.
  if (size.isEmpty()) return size;
  double scale = 1.0;
  if (box.width() > 0) scale = std::min(scale, double(box.width()) / size.width());
  if (box.height() > 0) scale = std::min(scale, double(box.height()) / size.height());
  if (scale >= 1.0) return size;
  return {std::max(1, int(std::lround(size.width() * scale))),
          std::max(1, int(std::lround(size.height() * scale)))};
}

QSize scaledByPercent(QSize size, int percent) {
  const int p = std::clamp(percent, 1, 100);
  // Integer division truncates, so 333 at 50% becomes 166; each side is kept at 1 or more.
  return {std::max(1, size.width() * p / 100), std::max(1, size.height() * p / 100)};
}

QSize FitPictureSize(int w, int h, int W, int H) {
  // Keeps the w:h ratio: 4000 × 3000 into 800 × 800 gives r = 1.333 > R = 1, so the result is 800
  // × 600.
  if (h == 0 || H == 0) return {};
  const float r = static_cast<float>(w) / static_cast<float>(h);
  const float R = static_cast<float>(W) / static_cast<float>(H);
  if (r > R) return {std::max(1, W), std::max(1, static_cast<int>(std::lround(W / r)))};
  return {std::max(1, static_cast<int>(std::lround(r * H))), std::max(1, H)};
}

Result probe(const QString& path, Picture& picture) {
  picture = {};
  Fd fd;
  const Result opened = openPhoto(path, fd, picture.error);
  return opened == Result::kOk ? probeOpen(fd.get(), picture) : opened;
}

Result decode(const QString& path, const Request& request, Picture& picture) {
  picture = {};
  Fd fd;
  const Result opened = openPhoto(path, fd, picture.error);
  if (opened != Result::kOk) return opened;
  const Result probed = probeOpen(fd.get(), picture);
  if (probed != Result::kOk) return probed;
  const int orientation = picture.tags.orientation;
  const QSize target = requestedSize(picture.uprightSize, request);
  // An empty size tells jpeg::decode to decode at full size; otherwise the target goes back to
  // stored orientation, so orientation 6 with a target of 750 × 1000 asks for 1000 × 750.
  const QSize scaledSize = target != picture.uprightSize ? uprightSize(target, orientation) : QSize();
  const QImage stored = picture.flag == kJpeg ? jpeg::decode(fd.get(), scaledSize, picture.error)
                                              : readWhole(fd.get(), picture.error);
  if (stored.isNull()) return Result::kUnreadable;
  QImage upright = orient(stored, orientation);
  // readWhole always returns the stored size, so this step brings any decoded size that differs to
  // the exact target.
  if (upright.size() != target)
    upright = upright.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  picture.image = std::move(upright);
  return Result::kOk;
}

QImage onWhite(const QImage& picture) {
  // Without alpha the picture is only converted; with alpha it is painted over white, so
  // transparent areas become white.
  if (!picture.hasAlphaChannel()) return picture.convertToFormat(QImage::Format_RGB888);
  QImage flat(picture.size(), QImage::Format_RGB888);
  flat.fill(Qt::white);
  QPainter painter(&flat);
  painter.drawImage(QPoint(0, 0), picture);
  painter.end();
  return flat;
}

QImage opaque(const QImage& picture) {
  return (picture.hasAlphaChannel() ? onWhite(picture) : picture).convertToFormat(QImage::Format_RGB32);
}

std::string encodeJpeg(const QImage& picture, int quality) {
  // RGB888 pictures go to the encoder unchanged; any other format is first flattened to opaque
  // RGB32.
  return jpeg::encode(picture.format() == QImage::Format_RGB888 ? picture : opaque(picture), quality);
}

Dib toDib(const QImage& picture) {
  const QImage rgb = opaque(picture);
  Dib dib;
  dib.width = rgb.width();
  dib.height = rgb.height();
  // Rows of 3 bytes per pixel are padded to a multiple of 4, so a width of 5 gives 15 bytes and a
  // stride of 16; rows are stored bottom-up in BGR order.
  dib.stride = (dib.width * 3 + 3) & ~3;
  dib.bits.assign(size_t(dib.stride) * dib.height, 0);
  for (int y = 0; y < dib.height; ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    uint8_t* out = dib.bits.data() + size_t(dib.height - 1 - y) * dib.stride;
    for (int x = 0; x < dib.width; ++x, out += 3) {
      out[0] = uint8_t(qBlue(in[x]));
      out[1] = uint8_t(qGreen(in[x]));
      out[2] = uint8_t(qRed(in[x]));
    }
  }
  return dib;
}

}  // namespace lp::pixkit
