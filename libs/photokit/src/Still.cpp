/*
 * Converts one picture file into a camera-named JPEG on a card. StillConverter checks the
 * parameter block and the drive, decodes the source at the requested size (a fit box or a
 * percent), turns it by the page's code, builds the Exif tags and thumbnail and encodes the JPEG.
 * writeIntoCameraFolder then checks free space, takes the next camera slot, writes under a
 * temporary name and renames it into place. The progress callback is asked at steps 1, 2 and 3,
 * and a 0 answer stops the work; each failure goes through fail, which keeps the reason in
 * lastError_ and logs it.
 */
#include "photokit/Still.h"

#include "photokit/dcf.h"
#include "photometa/photometa.h"
#include "pixkit/pixkit.h"
#include "platform/drive_table.h"
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <syslog.h>

namespace fs = std::filesystem;

namespace {

// The total reported at every progress call: 1 after decoding, 2 after turning (with the preview),
// 3 once the temporary file is written.
constexpr int kSteps = 3;
constexpr QSize kThumbnailSize(160, 120);
// Room kept for the file system's own needs beyond the file itself.
constexpr uint64_t kSpaceMargin = 64 * 1024;

// An out-of-range level writes as the default: level 3 gives 80, while level 5 or -1 falls to
// level 2 and gives 70.
int jpegQuality(int level) {
  constexpr int kLevels = int(std::size(kStillJpegQuality));
  return kStillJpegQuality[level >= 0 && level < kLevels ? level : kStillDefaultQualityLevel];
}

// Only codes 6 and 8 are quarter turns, which trade the picture's width and height; the other
// codes keep them.
bool swapsSides(int code) { return code == 6 || code == 8; }

// The picture (opaque RGB32) fitted into the thumbnail, centred on black.
QImage thumbnailOf(const QImage& picture) {
  const QSize fitted = lp::pixkit::FitPictureSize(picture.width(), picture.height(),
                                                  kThumbnailSize.width(), kThumbnailSize.height());
  const QImage scaled = picture.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (scaled.size() == kThumbnailSize) return scaled;
  QImage thumb(kThumbnailSize, QImage::Format_RGB32);
  thumb.fill(Qt::black);
  // Centres the smaller picture: a fitted 160 x 90 gives left 0 and top 15. Rows are copied at 4
  // bytes a pixel, which takes scaled to keep the 32-bit format of the RGB32 picture it comes
  // from.
  const int left = (kThumbnailSize.width() - fitted.width()) / 2;
  const int top = (kThumbnailSize.height() - fitted.height()) / 2;
  for (int y = 0; y < scaled.height(); ++y)
    std::memcpy(thumb.scanLine(top + y) + left * 4, scaled.constScanLine(y), size_t(scaled.width()) * 4);
  return thumb;
}

std::string exifTime(time_t when) {
  struct tm local {};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
  return text;
}

// Without a callback the work goes on; the preview and its bits are passed only when dib is given
// (step 2), and an answer of 0 yields false.
bool callBack(const tagEXIFCONV_PARAMERTER& p, int step, const lp::pixkit::Dib* dib = nullptr) {
  if (!p.pfnProgress) return true;
  StillPreviewInfo info;
  if (dib) info = {dib->width, dib->height, dib->stride, 24};
  return p.pfnProgress(step, kSteps, dib ? &info : nullptr, dib ? dib->bits.data() : nullptr,
                       p.pContext) != 0;
}

// A full disk or an exhausted quota is NoRoom (7); every other errno is TargetUnreachable (4).
Err_Still failureOfErrno(int error) {
  return error == ENOSPC || error == EDQUOT ? Err_Still_NoRoom : Err_Still_TargetUnreachable;
}

// Writes bytes under a temporary name in folder, flushed; its path, or empty with errno set.
fs::path writeTemporary(const fs::path& folder, const std::string& bytes) {
  // The temporary sits in the target folder, so the final rename stays within one directory;
  // mkostemp fills in the pattern in place, so pattern then holds the created file's path.
  std::string pattern = (folder / lp::files::temporaryNamePattern(".lpst.tmp-")).string();
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return {};
  // mkostemp creates the file with mode 0600, hence fchmod; fsync puts the bytes on disk before
  // the final name appears, and errno is saved before close can change it.
  const bool ok = fchmod(fd, 0644) == 0 && lp::files::writeAll(fd, bytes) && fsync(fd) == 0;
  const int error = errno;
  close(fd);
  if (!ok) {
    unlink(pattern.c_str());
    errno = error;
    return {};
  }
  return pattern;
}

}  // namespace

Err_Still Still::fail(Err_Still code, std::string reason) {
  lastError_ = std::move(reason);
  syslog(LOG_NOTICE, "photo conversion failed (%d): %s", code, lastError_.c_str());
  return code;
}

// Example: 240 x 320 of kind 0 becomes 320 x 240; a source whose upright size is 600 x 800 is
// portrait, so the size turns back to 240 x 320. A square size is never turned, and an unreadable
// source keeps the size as it stands after the kind 0 step.
QSize Still::GetRecommenededSizeFromCapability(const std::string& source, unsigned size1,
                                               unsigned size2, unsigned kind) {
  if (size1 == 0 || size2 == 0) return {0, 0};
  QSize size{int(size1), int(size2)};
  if (kind == 0 && size.width() < size.height()) size.transpose();
  lp::pixkit::Picture picture;
  const auto probed = lp::pixkit::probe(QString::fromStdString(source), picture);
  // kTooLarge is treated like kOk, so that source's upright size also decides the shape.
  if (probed == lp::pixkit::Result::kOk || probed == lp::pixkit::Result::kTooLarge) {
    const bool portrait = picture.uprightSize.height() > picture.uprightSize.width();
    if (portrait != (size.height() > size.width()) && size.width() != size.height()) size.transpose();
  }
  return size;
}

Err_Still Still::StillConverter(const std::string& source, const tagEXIFCONV_PARAMERTER* params,
                                std::string* output) {
  // Both are cleared first, so a failed call leaves output empty and lastError_ holding only this
  // call's reason.
  lastError_.clear();
  if (output) output->clear();
  // The block's own size field must match this build's layout, else nothing in it is read.
  if (!params || params->dwSize != sizeof(tagEXIFCONV_PARAMERTER))
    return fail(Err_Still_Other, "parameter block of the wrong size");
  const tagEXIFCONV_PARAMERTER& p = *params;
  if (!p.pszDrive || p.pszDrive[0] == '\0') return fail(Err_Still_Other, "no target drive");

  struct stat sourceStat {};
  if (stat(source.c_str(), &sourceStat) != 0) return fail(Err_Still_SourceMissing, source);
  const fs::path root = lp::drives::rootOf(p.pszDrive[0]);
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec))
    return fail(Err_Still_TargetUnreachable, std::string("no drive ") + p.pszDrive);

  // The box applies to the turned picture; the decoder sizes before the turn.
  lp::pixkit::Request request;
  if (p.bUseCapability || p.nImgType == 1) {
    request.mode = lp::pixkit::Request::kFit;
    request.box = QSize(p.nWidth, p.nHeight);
    // Example: a 320 x 240 box with code 6 asks the decoder for 240 x 320, so after its quarter
    // turn the picture fits 320 x 240.
    if (swapsSides(p.nOrientation)) request.box.transpose();
  } else {
    request.mode = lp::pixkit::Request::kPercent;
    request.percent = p.nPercent;
  }
  lp::pixkit::Picture picture;
  switch (lp::pixkit::decode(QString::fromStdString(source), request, picture)) {
    case lp::pixkit::Result::kOk: break;
    case lp::pixkit::Result::kMissing: return fail(Err_Still_SourceMissing, source);
    case lp::pixkit::Result::kTooLarge: return fail(Err_Still_TooLarge, source + ": " + picture.error.toStdString());
    case lp::pixkit::Result::kUnreadable:
      return fail(Err_Still_SourceUnreadable, source + ": " + picture.error.toStdString());
  }
  if (!callBack(p, 1)) return fail(Err_Still_Cancelled, "cancelled");

  const QImage turned = lp::pixkit::opaque(lp::pixkit::turn(picture.image, p.nOrientation));
  const lp::pixkit::Dib preview = lp::pixkit::toDib(turned);
  if (!callBack(p, 2, &preview)) return fail(Err_Still_Cancelled, "cancelled");

  const lp::photometa::Tags& sourceTags = picture.tags;
  lp::photometa::OutputTags tags;
  tags.dateTimeOriginal =
      sourceTags.dateTime.empty() ? exifTime(sourceStat.st_mtime) : sourceTags.dateTime;
  tags.maker = sourceTags.maker;
  tags.model = sourceTags.model;
  tags.width = turned.width();
  tags.height = turned.height();
  // The pixels are already upright, which is why the written tags carry Orientation 1; the
  // thumbnail uses quality 75 whatever the level.
  tags.thumbnailJpeg = lp::pixkit::encodeJpeg(thumbnailOf(turned), 75);
  std::string jpeg = lp::pixkit::encodeJpeg(turned, jpegQuality(p.nImgQuality));
  std::string error;
  if (jpeg.empty() || !lp::photometa::writeJpegTags(jpeg, tags, error))
    return fail(Err_Still_Other, "JPEG not written: " + error);

  return writeIntoCameraFolder(root, jpeg, p, output);
}

Err_Still Still::writeIntoCameraFolder(const fs::path& root, const std::string& jpeg,
                                       const tagEXIFCONV_PARAMERTER& p, std::string* output) {
  uint64_t freeBytes = 0;
  uint64_t totalBytes = 0;
  if (!lp::files::volumeSpace(root, freeBytes, totalBytes))
    return fail(failureOfErrno(errno), root.string() + ": " + std::strerror(errno));
  // Example: a 1,000,000-byte JPEG needs at least 1,065,536 free bytes.
  if (freeBytes < jpeg.size() + kSpaceMargin) return fail(Err_Still_NoRoom, "card full");

  // Another conversion may take a name between the choice and the rename: choose again.
  for (;;) {
    // Each pass chooses the slot afresh; only a rename that finds the name taken (EEXIST) loops,
    // after removing its temporary, and every other failure ends the call.
    const auto slot = lp::photokit::dcf::nextSlot(root);
    if (!slot) return fail(Err_Still_NoFolderNumber, "no camera folder number left");
    std::error_code ec;
    fs::create_directories(slot->folder, ec);
    if (ec) return fail(failureOfErrno(ec.value()), slot->folder.string() + ": " + ec.message());
    const fs::path temporary = writeTemporary(slot->folder, jpeg);
    if (temporary.empty())
      return fail(failureOfErrno(errno), slot->folder.string() + ": " + std::strerror(errno));
    if (!callBack(p, 3)) {
      unlink(temporary.c_str());
      return fail(Err_Still_Cancelled, "cancelled");
    }
    const fs::path target = slot->folder / lp::photokit::dcf::fileName(slot->number);
    if (lp::files::renameNoReplace(temporary, target)) {
      if (output) *output = target.string();
      return Err_Still_OK;
    }
    const int error = errno;
    unlink(temporary.c_str());
    if (error != EEXIST) return fail(failureOfErrno(error), target.string() + ": " + std::strerror(error));
  }
}
