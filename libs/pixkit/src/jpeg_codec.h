// JPEG through libjpeg-turbo directly, for the photo road's hot path: Qt's reader and writer
// look up every image plugin on first use and convert each decoded row once more.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <string>

namespace lp::pixkit::jpeg {

// Each reads the regular file open at fd from its start (by position: the descriptor's own
// position is neither used nor moved), so one open serves a probe and its decode.

// Whether the file begins with the JPEG start marker (what Qt's reader tests too).
bool isJpeg(int fd);

// The stored size (before any Exif turn) from the header; false with the decoder's reason.
bool readSize(int fd, QSize& stored, QString& error);

// Decodes in stored orientation as RGB32 (grey ones as Grayscale8) at `scaledSize` (empty: whole), pixel for pixel as
// Qt's reader does: the decoder reduces by the smallest scale M/8 that keeps both sides at
// least as large, a smooth scaling does the rest; CMYK is taken as Adobe writes it. A cut
// file decodes with its missing part grey. Null with the reason on failure.
QImage decode(int fd, QSize scaledSize, QString& error);

// The same picture decoded by `threads` threads in bands of rows, whatever the file's size
// (decode() takes this road for large files); null where it does not apply or anything in
// the file does not decode cleanly, for decode() to take the file whole.
QImage decodeInBands(int fd, QSize scaledSize, int threads);

// Baseline JPEG bytes (4:2:0, standard tables at `quality`) of an RGB888 or RGB32 picture
// (RGB32 taken as opaque); its resolution goes into the JFIF header. Empty on failure.
std::string encode(const QImage& picture, int quality);

}  // namespace lp::pixkit::jpeg
