/*
 * Turns the clipboard's picture into a 24-bit, bottom-up device-independent bitmap and writes it
 * behind a 14-byte file header as the next free "PicNNNN.bmp" in the per-user picture folder.
 * PasteClipboardPicture builds that bitmap block and hands it to PasteDib. PasteDib checks the
 * sizes the header claims against the block, numbers the file one above the highest picture
 * already there, creates it exclusively and records its path for GetFilePath. filePath_ changes
 * only after a complete write.
 */
#include "settings/ClipboardPicture.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

namespace {

constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kFileHeaderSize = 14;

// The top byte is widened to uint32_t before its shift so that bit 31 never lands in a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Bytes of the colour table (or the three bit masks) behind the info header.
uint64_t colourTableSize(uint16_t bitCount, uint32_t compression, uint32_t colorsUsed) {
  // A non-zero colour count wins at 4 bytes an entry; otherwise 8 bits gives 256 entries, that is
  // 1024 bytes, and 16 or 32 bits with any non-zero compression gives three 4-byte masks.
  if (colorsUsed != 0) return uint64_t(colorsUsed) * 4;
  switch (bitCount) {
    case 1: return 8;
    case 4: return 64;
    case 8: return 1024;
    case 16:
    case 32: return compression != 0 ? 12 : 0;
    default: return 0;
  }
}

// The number of a used picture name ("Pic0012.bmp" -> 12): the digits that end the name
// before ".bmp"; -1 for a name that is not a picture of ours.
long pictureNumber(const std::string& name) {
  constexpr size_t kMaxDigits = 9;
  // Eight characters is the shortest possible name: "Pic", one digit and ".bmp".
  if (name.size() < 8 || name.compare(0, 3, "Pic") != 0) return -1;
  const size_t dot = name.size() - 4;
  if (strcasecmp(name.c_str() + dot, ".bmp") != 0) return -1;
  size_t start = dot;
  while (start > 3 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  // At most nine digits, so std::stol cannot overflow; "Pic0012.bmp" has dot 7 and start 3, giving
  // "0012", which is 12.
  if (start == dot || dot - start > kMaxDigits) return -1;
  return std::stol(name.substr(start, dot - start));
}


}  // namespace

CClipboardPicture::CClipboardPicture() = default;
CClipboardPicture::~CClipboardPicture() = default;

std::string CClipboardPicture::GetFilePath() const { return filePath_; }

std::filesystem::path CClipboardPicture::pictureFolder() {
  // The folder is created with mode 0700, so only its owner can list or open the pictures.
  const auto folder = lp::paths::appData() / "temp";
  lp::paths::ensureFolder(folder, 0700);
  return folder;
}

bool CClipboardPicture::PasteDib(const void* dib, size_t size) {
  if (dib == nullptr || size < kInfoHeaderSize) return false;
  const auto* block = static_cast<const uint8_t*>(dib);
  // Only the plain 40-byte info header is accepted.
  if (le32(block) != kInfoHeaderSize) return false;
  const int32_t width = static_cast<int32_t>(le32(block + 4));
  const int32_t height = static_cast<int32_t>(le32(block + 8));
  const uint16_t bitCount = le16(block + 14);
  const uint32_t compression = le32(block + 16);
  const uint32_t colorsUsed = le32(block + 32);
  // A negative height stays allowed, since it marks top-down rows, but it still counts as so many
  // rows.
  if (width <= 0 || height == 0 || bitCount == 0) return false;

  // All in 64 bits: a header may claim sizes far beyond the block it came with.
  const uint64_t table = colourTableSize(bitCount, compression, colorsUsed);
  // Rows are padded to 4 bytes: 24 bits at width 3 gives 72 bits, 72 + 31 = 103, 103 / 32 = 3, and
  // 3 * 4 = 12 bytes.
  const uint64_t rowBytes = (uint64_t(bitCount) * uint64_t(width) + 31) / 32 * 4;
  const uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
  // Keeps rowBytes * rows within 32 bits, so the sums below cannot wrap.
  if (rowBytes > UINT32_MAX || rows > UINT32_MAX / rowBytes) return false;
  const uint64_t dibBytes = kInfoHeaderSize + table + rowBytes * rows;
  const uint64_t fileBytes = kFileHeaderSize + dibBytes;
  // The block must hold the header, the table and every row, and the file size must fit the
  // header's 32-bit field.
  if (dibBytes > size || fileBytes > UINT32_MAX) return false;

  uint8_t header[kFileHeaderSize + kInfoHeaderSize] = {'B', 'M'};
  put32(header + 2, static_cast<uint32_t>(fileBytes));
  // The pixels start right after both headers and the colour table: 54 + table bytes.
  put32(header + 10, static_cast<uint32_t>(kFileHeaderSize + kInfoHeaderSize + table));
  std::memcpy(header + kFileHeaderSize, block, kInfoHeaderSize);
  put32(header + kFileHeaderSize + 20, 0);  // biSizeImage

  const auto folder = pictureFolder();
  // Starting at 0 makes an empty folder give Pic0001, and the -1 of a foreign name never lowers
  // the highest number.
  long highest = 0;
  std::error_code ec;
  // On an error the iterator is the end, so an unreadable folder numbers from 1 and relies on the
  // exclusive create.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code typeError;
    if (!entry.is_regular_file(typeError)) continue;
    highest = std::max(highest, pictureNumber(entry.path().filename().string()));
  }

  // Created exclusively: a name taken meanwhile (or by a folder) moves on to the next number.
  int fd = -1;
  std::filesystem::path file;
  // At most 999 numbers are tried above the highest.
  for (long number = highest + 1; fd < 0 && number < highest + 1000; ++number) {
    char name[32];
    // %04ld pads to four digits; numbers above 9999 grow longer, and pictureNumber still reads
    // them.
    std::snprintf(name, sizeof name, "Pic%04ld.bmp", number);
    file = folder / name;
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Any error other than a taken name ends the paste.
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  const auto bytes = [](const uint8_t* data, uint64_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
  };
  const bool written =
      lp::files::writeAll(fd, bytes(header, sizeof header)) &&
      lp::files::writeAll(fd, bytes(block + kInfoHeaderSize, dibBytes - kInfoHeaderSize));
  const bool closed = ::close(fd) == 0;
  // A file that was written in part or failed to close is removed, so no broken picture keeps the
  // number.
  if (!written || !closed) {
    ::unlink(file.c_str());
    return false;
  }
  filePath_ = file.string();
  return true;
}

bool CClipboardPicture::PasteClipboardPicture() {
  // The clipboard needs the GUI application object; a console program has none.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
  const QImage image = QGuiApplication::clipboard()->image();
  if (image.isNull()) return false;
  // BGR888 stores blue, green, red, which is the byte order of a 24-bit bitmap row, so each scan
  // line copies as it is.
  const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
  const int width = bgr.width();
  const int height = bgr.height();
  const size_t rowBytes = (size_t(width) * 3 + 3) / 4 * 4;
  // Zero-filling leaves compression and the colour count at 0, so there is no colour table, and it
  // leaves the row padding zeroed.
  std::vector<uint8_t> dib(kInfoHeaderSize + rowBytes * size_t(height), 0);
  put32(dib.data(), kInfoHeaderSize);
  put32(dib.data() + 4, static_cast<uint32_t>(width));
  put32(dib.data() + 8, static_cast<uint32_t>(height));
  dib[12] = 1;   // planes
  dib[14] = 24;  // bits per pixel
  // Image row y goes to bitmap row height-1-y, because a positive height means the last row comes
  // first.
  for (int y = 0; y < height; ++y) {
    // Rows go bottom-up.
    std::memcpy(dib.data() + kInfoHeaderSize + rowBytes * size_t(height - 1 - y),
                bgr.constScanLine(y), size_t(width) * 3);
  }
  return PasteDib(dib.data(), dib.size());
}
