#include "jpeg_codec.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace lp::pixkit::jpeg {

namespace {

// Rows handed to libjpeg per call: enough for its largest output group.
constexpr int kRowsPerCall = 16;
// Bytes read from the file at a time when decoding. libjpeg's own file source reads 4 KiB,
// which keeps its Huffman decoder mostly on the slow path (the fast one wants a few KiB of
// data ahead). A header alone takes small reads.
constexpr size_t kDecodeChunk = 256 * 1024;
constexpr size_t kHeaderChunk = 16 * 1024;

// libjpeg reports fatal errors through a callback that must not return: it jumps back to the
// caller's setjmp with the message kept. Warnings (a cut file, stray bytes) are not fatal.
struct ErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jumpOnError(j_common_ptr info) {
  auto* error = reinterpret_cast<ErrorJump*>(info->err);
  info->err->format_message(info, error->message);
  std::longjmp(error->jump, 1);
}

void ignoreWarning(j_common_ptr) {}

void useErrorJump(ErrorJump& error) {
  jpeg_std_error(&error.manager);
  error.manager.error_exit = jumpOnError;
  error.manager.output_message = ignoreWarning;
  error.message[0] = '\0';
}

FILE* openForReading(const QString& path) { return std::fopen(QFile::encodeName(path).constData(), "rbe"); }

struct ChunkSource {
  jpeg_source_mgr manager;
  FILE* file;
  JOCTET* chunk;
  size_t chunkSize;
};

boolean fillChunk(j_decompress_ptr info) {
  auto* source = reinterpret_cast<ChunkSource*>(info->src);
  size_t count = std::fread(source->chunk, 1, source->chunkSize, source->file);
  if (count == 0) {
    // A cut file: an end marker ends the picture, its missing part grey (libjpeg's advice).
    WARNMS(info, JWRN_JPEG_EOF);
    source->chunk[0] = 0xFF;
    source->chunk[1] = JPEG_EOI;
    count = 2;
  }
  source->manager.next_input_byte = source->chunk;
  source->manager.bytes_in_buffer = count;
  return TRUE;
}

void skipInChunks(j_decompress_ptr info, long count) {
  jpeg_source_mgr& source = *info->src;
  while (count > long(source.bytes_in_buffer)) {
    count -= long(source.bytes_in_buffer);
    fillChunk(info);
  }
  if (count <= 0) return;
  source.next_input_byte += count;
  source.bytes_in_buffer -= size_t(count);
}

void noSourceStep(j_decompress_ptr) {}

void readInChunks(jpeg_decompress_struct& info, FILE* file, size_t chunkSize) {
  auto* pool = reinterpret_cast<j_common_ptr>(&info);
  auto* source = static_cast<ChunkSource*>(info.mem->alloc_small(pool, JPOOL_PERMANENT, sizeof(ChunkSource)));
  source->chunk = static_cast<JOCTET*>(info.mem->alloc_large(pool, JPOOL_PERMANENT, chunkSize));
  source->chunkSize = chunkSize;
  source->file = file;
  source->manager.init_source = noSourceStep;
  source->manager.fill_input_buffer = fillChunk;
  source->manager.skip_input_data = skipInChunks;
  source->manager.resync_to_restart = jpeg_resync_to_restart;
  source->manager.term_source = noSourceStep;
  source->manager.next_input_byte = nullptr;
  source->manager.bytes_in_buffer = 0;
  info.src = &source->manager;
}

// Everything a decode owns lives here, outside the frames libjpeg may jump over.
struct Decoder {
  jpeg_decompress_struct info{};
  ErrorJump error;
  FILE* file = nullptr;
  bool created = false;
  QImage image;

  ~Decoder() {
    if (created) jpeg_destroy_decompress(&info);
    if (file) std::fclose(file);
  }
  // Opens the file; the caller then sets its jump and calls start() to read the header.
  bool open(const QString& path, QString& reason) {
    file = openForReading(path);
    if (!file) reason = QStringLiteral("cannot open the file");
    return file != nullptr;
  }
  void start(size_t chunkSize) {
    info.err = &error.manager;
    jpeg_create_decompress(&info);
    created = true;
    readInChunks(info, file, chunkSize);
    jpeg_read_header(&info, TRUE);
  }
  QString reason() const { return QString::fromLocal8Bit(error.message); }
};

bool isInk(const jpeg_decompress_struct& info) {
  return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

// Ink rows as Adobe stores them (inverted): each channel scaled by the key, as Qt's reader does.
void readInkRows(jpeg_decompress_struct& info, QImage& image) {
  JSAMPARRAY ink = info.mem->alloc_sarray(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                          info.output_width * 4, 1);
  while (info.output_scanline < info.output_height) {
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(info.output_scanline)));
    jpeg_read_scanlines(&info, ink, 1);
    const JSAMPLE* in = ink[0];
    for (JDIMENSION x = 0; x < info.output_width; ++x, in += 4)
      out[x] = qRgb(in[3] * in[0] / 255, in[3] * in[1] / 255, in[3] * in[2] / 255);
  }
}

// Rows straight into the picture: grey, or colour in QImage's RGB32 layout (B, G, R, 0xFF in
// memory), so no second pass.
void readColourRows(jpeg_decompress_struct& info, QImage& image) {
  JSAMPROW rows[kRowsPerCall];
  while (info.output_scanline < info.output_height) {
    const int count = std::min<int>(kRowsPerCall, int(info.output_height - info.output_scanline));
    for (int i = 0; i < count; ++i) rows[i] = image.scanLine(int(info.output_scanline) + i);
    jpeg_read_scanlines(&info, rows, JDIMENSION(count));
  }
}

// The reduced scale M/8 Qt's reader picks: the smallest whose sides reach `scaledSize`.
unsigned scaleEighths(const jpeg_decompress_struct& info, QSize scaledSize) {
  const double factor = std::min(double(info.image_width) / scaledSize.width(),
                                 double(info.image_height) / scaledSize.height());
  return unsigned(std::clamp(int(std::ceil(8 / factor)), 1, 8));
}

// The resolution in the JFIF header as Qt's reader keeps it.
void takeDensity(const jpeg_decompress_struct& info, QImage& image) {
  if (info.density_unit != 1 && info.density_unit != 2) return;
  const double centimetresPerUnit = info.density_unit == 1 ? 2.54 : 1.0;
  image.setDotsPerMeterX(int(100.0 * info.X_density / centimetresPerUnit));
  image.setDotsPerMeterY(int(100.0 * info.Y_density / centimetresPerUnit));
}

}  // namespace

bool isJpeg(const QString& path) {
  FILE* file = openForReading(path);
  if (!file) return false;
  unsigned char start[2] = {};
  const bool jpeg = std::fread(start, 1, 2, file) == 2 && start[0] == 0xFF && start[1] == 0xD8;
  std::fclose(file);
  return jpeg;
}

bool readSize(const QString& path, QSize& stored, QString& error) {
  Decoder decoder;
  if (!decoder.open(path, error)) return false;
  useErrorJump(decoder.error);
  if (setjmp(decoder.error.jump)) {
    error = decoder.reason();
    return false;
  }
  decoder.start(kHeaderChunk);
  stored = QSize(int(decoder.info.image_width), int(decoder.info.image_height));
  return true;
}

QImage decode(const QString& path, QSize scaledSize, QString& error) {
  Decoder decoder;
  if (!decoder.open(path, error)) return {};
  useErrorJump(decoder.error);
  if (setjmp(decoder.error.jump)) {
    error = decoder.reason();
    return {};
  }
  decoder.start(kDecodeChunk);
  jpeg_decompress_struct& info = decoder.info;
  if (!scaledSize.isEmpty()) {
    info.scale_num = scaleEighths(info, scaledSize);
    info.scale_denom = 8;
  }
  const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
  info.out_color_space = grey ? JCS_GRAYSCALE : isInk(info) ? JCS_CMYK : JCS_EXT_BGRX;
  jpeg_start_decompress(&info);
  decoder.image = QImage(int(info.output_width), int(info.output_height),
                         grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
  if (decoder.image.isNull()) {
    error = QStringLiteral("no memory for the picture");
    return {};
  }
  if (isInk(info))
    readInkRows(info, decoder.image);
  else
    readColourRows(info, decoder.image);
  jpeg_finish_decompress(&info);
  takeDensity(info, decoder.image);
  if (!scaledSize.isEmpty() && decoder.image.size() != scaledSize)
    return decoder.image.scaled(scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return std::move(decoder.image);
}

namespace {

struct Encoder {
  jpeg_compress_struct info{};
  ErrorJump error;
  bool created = false;
  unsigned char* bytes = nullptr;
  unsigned long size = 0;

  ~Encoder() {
    if (created) jpeg_destroy_compress(&info);
    std::free(bytes);
  }
};

}  // namespace

std::string encode(const QImage& picture, int quality) {
  const bool rgb32 = picture.format() == QImage::Format_RGB32;
  if (picture.isNull() || (!rgb32 && picture.format() != QImage::Format_RGB888)) return {};
  Encoder encoder;
  useErrorJump(encoder.error);
  if (setjmp(encoder.error.jump)) return {};
  jpeg_compress_struct& info = encoder.info;
  info.err = &encoder.error.manager;
  jpeg_create_compress(&info);
  encoder.created = true;
  jpeg_mem_dest(&info, &encoder.bytes, &encoder.size);
  info.image_width = JDIMENSION(picture.width());
  info.image_height = JDIMENSION(picture.height());
  info.input_components = rgb32 ? 4 : 3;
  info.in_color_space = rgb32 ? JCS_EXT_BGRX : JCS_RGB;
  jpeg_set_defaults(&info);  // YCbCr 4:2:0, Huffman tables of the standard, baseline
  info.density_unit = 1;
  info.X_density = UINT16(std::lround(picture.dotsPerMeterX() * 0.0254));
  info.Y_density = UINT16(std::lround(picture.dotsPerMeterY() * 0.0254));
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // libjpeg only reads the rows it is given.
    auto* row = const_cast<JSAMPLE*>(picture.constScanLine(int(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  return std::string(reinterpret_cast<const char*>(encoder.bytes), encoder.size);
}

}  // namespace lp::pixkit::jpeg
