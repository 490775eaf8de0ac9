// Pictures for photo tests: a blue-green gradient with a red block in the stored top-left
// corner, written by Qt, with Exif tags set through exiv2.
#pragma once

#include <QImage>
#include <QString>

#include <string>

namespace lp::test {

enum class Corner { kTopLeft, kTopRight, kBottomRight, kBottomLeft };

// width x height, a red block of a quarter of each side in the top-left corner; with alpha,
// the rest is fully transparent.
QImage cornerPicture(int width, int height, bool transparent = false);
// Saves the picture in the format of the file's suffix; false when Qt cannot.
bool savePicture(const QImage& picture, const QString& path);

// How saveJpeg writes: what Qt's writer cannot choose.
struct JpegStyle {
  enum Colour { kColour, kGrey, kInk } colour = kColour;  // ink: CMYK as Adobe stores it
  int hSampling = 2, vSampling = 2;  // of the brightness, over the two colour channels
  int quality = 90;
  bool optimised = false;            // Huffman tables made for the picture
  bool progressive = false;
  bool arithmetic = false;
  int restartRows = 0;
};
bool saveJpeg(const QImage& picture, const QString& path, const JpegStyle& style);
// Gradients under noise, as a camera's picture at high quality: long Huffman codes.
QImage grainyPicture(int width, int height);
// Sets Exif orientation (0: none), and date/maker/model when not empty.
void setTags(const std::string& path, int orientation, const std::string& dateTime = {},
             const std::string& maker = {}, const std::string& model = {});
// The corner (a Corner value) whose inset pixel is red, or -1 when none is.
int redCorner(const QImage& picture);
// Where the stored top-left corner shows after an Exif orientation (1-8).
Corner uprightCorner(int orientation);
// Where a corner goes under the page's turn code (0, 3, 6, 8).
Corner turned(Corner corner, int code);

}  // namespace lp::test

namespace lp::test {
// Forges a PNG's header (IHDR, its CRC set right) to declare width x height; false when the
// file cannot be rewritten.
bool setPngSize(const QString& png, quint32 width, quint32 height);
}  // namespace lp::test
