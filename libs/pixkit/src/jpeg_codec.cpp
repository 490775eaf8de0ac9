#include "jpeg_codec.h"

#include "jpeg_entropy.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <thread>
#include <vector>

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
// Files from this size on are decoded by several threads at once, in bands of rows (see
// jpeg_entropy.h), with at most this many. The file is read whole for it, and its Huffman
// data are decoded twice (mapped, then per band): past 16 MiB the whole file would raise the
// peak memory above a streamed decode's, and the second pass its CPU time, more than the
// threads gain, so larger ones are read in chunks.
constexpr size_t kLeastBandedBytes = 1024 * 1024;
constexpr size_t kMostBandedBytes = 16 * 1024 * 1024;
constexpr int kMostBands = 8;
// Bytes of a band handed to libjpeg at a time.
constexpr size_t kBandChunk = 64 * 1024;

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

// Reads up to count bytes at offset, going on after a short read or a signal; the bytes read
// (fewer only at the file's end or on an error).
size_t readAt(int fd, void* bytes, size_t count, off_t offset) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, static_cast<char*>(bytes) + done, count - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

// The file is read from its start by position, whatever the descriptor's own position, so
// one open serves the probe and every decode after it.
struct ChunkSource {
  jpeg_source_mgr manager;
  int fd;
  off_t offset;
  JOCTET* chunk;
  size_t chunkSize;
};

// Gives libjpeg the `count` bytes of `chunk`. None left: a cut file, where an end marker ends
// the picture, its missing part grey (libjpeg's advice).
boolean handOver(j_decompress_ptr info, JOCTET* chunk, size_t count) {
  if (count == 0) {
    WARNMS(info, JWRN_JPEG_EOF);
    chunk[0] = 0xFF;
    chunk[1] = JPEG_EOI;
    count = 2;
  }
  info->src->next_input_byte = chunk;
  info->src->bytes_in_buffer = count;
  return TRUE;
}

boolean fillChunk(j_decompress_ptr info) {
  auto* source = reinterpret_cast<ChunkSource*>(info->src);
  const size_t count = readAt(source->fd, source->chunk, source->chunkSize, source->offset);
  source->offset += off_t(count);
  return handOver(info, source->chunk, count);
}

void skipInChunks(j_decompress_ptr info, long count) {
  jpeg_source_mgr& source = *info->src;
  while (count > long(source.bytes_in_buffer)) {
    count -= long(source.bytes_in_buffer);
    source.fill_input_buffer(info);
  }
  if (count <= 0) return;
  source.next_input_byte += count;
  source.bytes_in_buffer -= size_t(count);
}

void noSourceStep(j_decompress_ptr) {}

void useSource(jpeg_decompress_struct& info, jpeg_source_mgr& manager, boolean (*fill)(j_decompress_ptr)) {
  manager.init_source = noSourceStep;
  manager.fill_input_buffer = fill;
  manager.skip_input_data = skipInChunks;
  manager.resync_to_restart = jpeg_resync_to_restart;
  manager.term_source = noSourceStep;
  manager.next_input_byte = nullptr;
  manager.bytes_in_buffer = 0;
  info.src = &manager;
}

template <typename Source>
Source& allocateSource(jpeg_decompress_struct& info) {
  auto* pool = reinterpret_cast<j_common_ptr>(&info);
  return *static_cast<Source*>(info.mem->alloc_small(pool, JPOOL_PERMANENT, sizeof(Source)));
}

void readInChunks(jpeg_decompress_struct& info, int fd, size_t chunkSize) {
  auto& source = allocateSource<ChunkSource>(info);
  source.chunk = static_cast<JOCTET*>(
      info.mem->alloc_large(reinterpret_cast<j_common_ptr>(&info), JPOOL_PERMANENT, chunkSize));
  source.chunkSize = chunkSize;
  source.fd = fd;
  source.offset = 0;
  useSource(info, source.manager, fillChunk);
}

// A band of rows of a mapped file, fed to libjpeg as a file of its own.
struct BandSource {
  jpeg_source_mgr manager;
  EntropyMap::Band* band;
  JOCTET chunk[kBandChunk];
};

// Asked past the band's end marker, libjpeg warns: the band is then given up.
boolean fillBand(j_decompress_ptr info) {
  auto* source = reinterpret_cast<BandSource*>(info->src);
  return handOver(info, source->chunk, source->band->read(source->chunk, sizeof source->chunk));
}

void readBand(jpeg_decompress_struct& info, EntropyMap::Band& band) {
  auto& source = allocateSource<BandSource>(info);
  source.band = &band;
  useSource(info, source.manager, fillBand);
}

// Everything a decode owns lives here, outside the frames libjpeg may jump over.
struct Decoder {
  jpeg_decompress_struct info{};
  ErrorJump error;
  bool created = false;
  QImage image;

  ~Decoder() {
    if (created) jpeg_destroy_decompress(&info);
  }
  // Reads the header of the file open at fd; the caller has set its jump.
  void start(int fd, size_t chunkSize) {
    create();
    readInChunks(info, fd, chunkSize);
    jpeg_read_header(&info, TRUE);
  }
  void startBand(EntropyMap::Band& band) {
    create();
    readBand(info, band);
    jpeg_read_header(&info, TRUE);
  }
  void create() {
    info.err = &error.manager;
    jpeg_create_decompress(&info);
    created = true;
  }
  // A fatal decoder error means the file is damaged; libjpeg's words say where.
  QString reason() const { return QStringLiteral("damaged (%1)").arg(QString::fromLocal8Bit(error.message)); }
};

bool isInk(const jpeg_decompress_struct& info) {
  return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

// The reduced scale M/8 Qt's reader picks: the smallest whose sides reach `scaledSize`; 8
// for the whole picture.
unsigned scaleEighths(const jpeg_decompress_struct& info, QSize scaledSize) {
  if (scaledSize.isEmpty()) return 8;
  const double factor = std::min(double(info.image_width) / scaledSize.width(),
                                 double(info.image_height) / scaledSize.height());
  return unsigned(std::clamp(int(std::ceil(8 / factor)), 1, 8));
}

// Grey stays grey; colour comes in QImage's RGB32 layout (B, G, R, 0xFF in memory), so rows go
// straight into the picture; ink is converted row by row.
void chooseOutput(jpeg_decompress_struct& info, unsigned scale) {
  info.scale_num = scale;
  info.scale_denom = 8;
  info.out_color_space = info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE
                         : isInk(info)                          ? JCS_CMYK
                                                                : JCS_EXT_BGRX;
}

QImage pictureFor(const jpeg_decompress_struct& info) {
  return QImage(int(info.output_width), int(info.output_height),
                info.out_color_space == JCS_GRAYSCALE ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
}

// Reads the next `count` rows; row i goes to rowAt(i), or is dropped when that is null. Ink
// rows as Adobe stores them (inverted) have each channel scaled by the key, as Qt's reader does.
template <typename RowAt>
void readRows(jpeg_decompress_struct& info, int count, RowAt rowAt) {
  const bool ink = info.out_color_space == JCS_CMYK;
  JSAMPARRAY spare = info.mem->alloc_sarray(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                            info.output_width * JDIMENSION(info.output_components), 1);
  for (int i = 0; i < count;) {
    JSAMPROW rows[kRowsPerCall];
    int asked = 0;
    while (!ink && asked < kRowsPerCall && i + asked < count && (rows[asked] = rowAt(i + asked))) ++asked;
    if (asked == 0) {
      uchar* target = rowAt(i);
      if (jpeg_read_scanlines(&info, spare, 1) == 0) return;
      if (ink && target) {
        auto* out = reinterpret_cast<QRgb*>(target);
        const JSAMPLE* in = spare[0];
        for (JDIMENSION x = 0; x < info.output_width; ++x, in += 4)
          out[x] = qRgb(in[3] * in[0] / 255, in[3] * in[1] / 255, in[3] * in[2] / 255);
      }
      ++i;
      continue;
    }
    const JDIMENSION read = jpeg_read_scanlines(&info, rows, JDIMENSION(asked));
    if (read == 0) return;
    i += int(read);
  }
}

// The resolution in the JFIF header as Qt's reader keeps it.
void takeDensity(const jpeg_decompress_struct& info, QImage& image) {
  if (info.density_unit != 1 && info.density_unit != 2) return;
  const double centimetresPerUnit = info.density_unit == 1 ? 2.54 : 1.0;
  image.setDotsPerMeterX(int(100.0 * info.X_density / centimetresPerUnit));
  image.setDotsPerMeterY(int(100.0 * info.Y_density / centimetresPerUnit));
}

QImage fitted(QImage image, QSize scaledSize) {
  if (!scaledSize.isEmpty() && image.size() != scaledSize)
    return image.scaled(scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image;
}

// The whole file in memory, with the spare bytes the map wants behind it. In huge pages where
// the system offers them: faulting in a large file's worth of small pages costs as much as a
// fair part of its decoding.
class WholeFile {
 public:
  WholeFile() = default;
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;
  ~WholeFile() {
    if (bytes_) munmap(bytes_, mapped_);
  }
  bool read(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    size_ = size_t(status.st_size);
    mapped_ = (size_ + EntropyMap::kSpareBytes + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    bytes_ = static_cast<uint8_t*>(memory);
    madvise(memory, mapped_, MADV_HUGEPAGE);
    return readAt(fd, bytes_, size_, 0) == size_;
  }
  uint8_t* bytes() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kHugePage = 2 * 1024 * 1024;
  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

// Decodes MCU rows [first, end) of the map into their rows of the picture. False on any error
// or warning: the whole-file decode then reports it the way libjpeg does.
bool decodeBand(const EntropyMap& map, int first, int end, unsigned scale, uchar* bits, qsizetype stride,
                int pictureHeight) {
  EntropyMap::Band band;
  if (!map.band(first, end, band)) return false;
  Decoder decoder;
  useErrorJump(decoder.error);
  if (setjmp(decoder.error.jump)) return false;
  decoder.startBand(band);
  jpeg_decompress_struct& info = decoder.info;
  chooseOutput(info, scale);
  jpeg_start_decompress(&info);
  const int rowsPerMcuRow = map.mcuHeight() * int(scale) / 8;
  const int dropped = band.leadingRows() * rowsPerMcuRow;
  const int firstRow = first * rowsPerMcuRow;
  const int kept = std::min(end * rowsPerMcuRow, pictureHeight) - firstRow;
  if (int(info.output_height) < dropped + kept) return false;
  readRows(info, dropped + kept,
           [&](int i) { return i < dropped ? nullptr : bits + (firstRow + i - dropped) * stride; });
  return info.err->num_warnings == 0 && int(info.output_scanline) == dropped + kept;
}

// The cores this process may run on (a CPU set or container may allow fewer than the machine has).
int usableCores() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) return CPU_COUNT(&cores);
  return int(std::thread::hardware_concurrency());
}

}  // namespace

bool isJpeg(int fd) {
  unsigned char start[2] = {};
  return readAt(fd, start, 2, 0) == 2 && start[0] == 0xFF && start[1] == 0xD8;
}

bool readSize(int fd, QSize& stored, QString& error) {
  Decoder decoder;
  useErrorJump(decoder.error);
  if (setjmp(decoder.error.jump)) {
    error = decoder.reason();
    return false;
  }
  decoder.start(fd, kHeaderChunk);
  stored = QSize(int(decoder.info.image_width), int(decoder.info.image_height));
  return true;
}

QImage decodeInBands(int fd, QSize scaledSize, int threads) {
  WholeFile file;
  if (!file.read(fd)) return {};
  // The picture's size, colour and resolution, from its own header.
  Decoder whole;
  useErrorJump(whole.error);
  if (setjmp(whole.error.jump)) return {};
  whole.create();
  jpeg_mem_src(&whole.info, file.bytes(), file.size());
  jpeg_read_header(&whole.info, TRUE);
  const unsigned scale = scaleEighths(whole.info, scaledSize);
  chooseOutput(whole.info, scale);
  jpeg_calc_output_dimensions(&whole.info);
  QImage image = pictureFor(whole.info);
  if (image.isNull()) return {};
  takeDensity(whole.info, image);

  EntropyMap map;
  if (!map.build(file.bytes(), file.size(), threads)) return {};
  const int bands = std::min(threads, map.mcuRows());
  uchar* const bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  auto decodeShare = [&](int i) {
    const int first = map.mcuRows() * i / bands;
    const int end = map.mcuRows() * (i + 1) / bands;
    if (!decodeBand(map, first, end, scale, bits, stride, image.height())) failed = true;
  };
  for (int i = 1; i < bands; ++i) workers.emplace_back(decodeShare, i);
  decodeShare(0);
  for (std::thread& worker : workers) worker.join();
  if (failed) return {};
  return fitted(std::move(image), scaledSize);
}

QImage decode(int fd, QSize scaledSize, QString& error) {
  const int threads = std::min(usableCores(), kMostBands);
  struct stat status {};
  if (threads > 1 && ::fstat(fd, &status) == 0 && size_t(status.st_size) >= kLeastBandedBytes &&
      size_t(status.st_size) <= kMostBandedBytes) {
    QImage banded = decodeInBands(fd, scaledSize, threads);
    if (!banded.isNull()) return banded;
  }
  Decoder decoder;
  useErrorJump(decoder.error);
  if (setjmp(decoder.error.jump)) {
    error = decoder.reason();
    return {};
  }
  decoder.start(fd, kDecodeChunk);
  jpeg_decompress_struct& info = decoder.info;
  chooseOutput(info, scaleEighths(info, scaledSize));
  jpeg_start_decompress(&info);
  decoder.image = pictureFor(info);
  if (decoder.image.isNull()) {
    error = QStringLiteral("no memory for the picture");
    return {};
  }
  readRows(info, int(info.output_height), [&](int i) { return decoder.image.scanLine(i); });
  jpeg_finish_decompress(&info);
  takeDensity(info, decoder.image);
  return fitted(std::move(decoder.image), scaledSize);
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
