// Pictures for the photo road: every size reported here is upright, the file's Exif
// orientation applied after decoding (the decoder's own turn is never used).
#pragma once

#include "photometa/photometa.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace lp::pixkit {

// Format flags of picture files (0x800 and 0x4000 are not used).
enum Flag : unsigned {
  kPng = 0x40,
  kTiff = 0x80,
  kGif = 0x100,
  kBmp = 0x200,
  kJpeg = 0x400,
  kPrc = 0x1000,
};

// Decoder memory limit in MiB: a larger picture fails as kTooLarge.
constexpr int kAllocationLimitMiB = 256;

// Sets the decoder limit; call once at start, before threads.
void initialize();

// Flag of a file by its content (0 when no decoder takes it), else kPrc for a ".prc" name;
// 0 for anything at the name that is not a regular file (a FIFO is never waited on).
unsigned flagOf(const QString& path);

// The stored size turned by an Exif orientation (sides exchanged for 5-8).
QSize uprightSize(QSize stored, int orientation);
// A stored picture made upright by its Exif orientation (1-8; anything else leaves it).
QImage orient(const QImage& stored, int orientation);
// Turns an upright picture by an orientation code of the page (0 none, 3, 6, 8).
QImage turn(const QImage& upright, int code);

// Fits `size` into `box` keeping its shape, never enlarging; a side of 0 in the box sets no
// limit on that side.
QSize fitWithin(QSize size, QSize box);
// Each side times percent / 100 (percent clamped to 1-100), at least 1.
QSize scaledByPercent(QSize size, int percent);
// The size a w x h picture is drawn at inside a W x H area (shape kept, enlarging when
// smaller, each side at least 1); an empty size when h or H is 0.
QSize FitPictureSize(int w, int h, int W, int H);

enum class Result { kOk, kMissing, kUnreadable, kTooLarge };

struct Picture {
  QImage image;         // upright, at the requested size
  QSize uprightSize;    // full upright size of the file
  photometa::Tags tags; // the file's Exif tags: its orientation, capture time, camera
  unsigned flag = 0;
  QString error;        // the decoder's reason on failure
};

// What decode() is asked for: the whole picture, one fitted into an upright box, or a percent.
struct Request {
  enum Mode { kWhole, kFit, kPercent } mode = kWhole;
  QSize box;
  int percent = 100;
};

// Reads the size and tags without decoding pixels. The file is opened once, without waiting
// (lp::files::openRegularFile), and everything is read through that descriptor: anything at
// the name that is not a regular file (a FIFO, a device, a folder) is kUnreadable at once,
// with what it is as the error; nothing at the name is kMissing.
Result probe(const QString& path, Picture& picture);
// Decodes a picture upright at the requested size, through one open as probe() does. A JPEG
// decodes at the target size directly (the decoder's reduced scales), other formats whole and
// are then scaled.
Result decode(const QString& path, const Request& request, Picture& picture);

// The picture composed onto white (alpha removed), as 24-bit RGB.
QImage onWhite(const QImage& picture);
// The same as RGB32, the form scaling and encoding take without a conversion of their own.
QImage opaque(const QImage& picture);

// Baseline JPEG bytes of the picture composed onto white: YCbCr 4:2:0, the standard's tables
// at `quality` (1-100), its resolution in the JFIF header. Empty on failure.
std::string encodeJpeg(const QImage& picture, int quality);

// A device-independent bitmap of a picture: 24-bit BGR rows, bottom-up, each padded to 4.
struct Dib {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<uint8_t> bits;
};
Dib toDib(const QImage& picture);

}  // namespace lp::pixkit
