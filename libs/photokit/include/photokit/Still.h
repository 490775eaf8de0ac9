// The photo converter: one picture file made upright, turned by the page's code, sized and
// written as a baseline JPEG (4:2:0, sRGB) with Exif into a card's camera folder.
#pragma once

#include <QSize>

#include <cstdint>
#include <filesystem>
#include <string>

// Results of a photo conversion. 1, 2 and 9 are not produced by this converter.
enum Err_Still : int {
  Err_Still_OK = 0,
  Err_Still_SourceUnreadable = 3,
  Err_Still_TargetUnreachable = 4,  // unknown letter, unmounted, read-only, I/O error
  Err_Still_SourceMissing = 5,
  Err_Still_TooLarge = 6,           // over the decoder's memory limit
  Err_Still_NoRoom = 7,             // no space for the file
  Err_Still_Other = 8,              // bad block size, no drive text
  Err_Still_Cancelled = 10,         // the progress callback answered 0
  Err_Still_NoFolderNumber = 11,    // DCIM holds folder 999 (full): no camera folder can follow
};

// The preview handed to the progress callback: 24-bit BGR, bottom-up, rows padded to 4.
struct StillPreviewInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  int32_t bitCount = 24;
};

// current of total steps (decoded, sized, written); preview and bits are given at the sizing
// step. Returns 1 to go on, 0 to stop (the conversion then ends with 10 and leaves no file).
using StillProgressProc = int (*)(int current, int total, const StillPreviewInfo* preview,
                                  const void* bits, void* context);

// JPEG quality written for each photo quality level, as the settings name the levels: 0 "High",
// 1 "Standard", 2 "Small file" (the default), 3 "Best for the device" (a card's small screen
// shows no difference above it). Other levels write as the default does.
inline constexpr int kStillJpegQuality[] = {95, 85, 70, 80};
inline constexpr int kStillDefaultQualityLevel = 2;

struct tagEXIFCONV_PARAMERTER {
  uint32_t dwSize = sizeof(tagEXIFCONV_PARAMERTER);
  uint32_t reserved = 0;
  int32_t nImgType = 0;        // 1: fit into nWidth x nHeight, else nPercent
  int32_t nImgQuality = kStillDefaultQualityLevel;  // 0-3, see kStillJpegQuality
  int32_t nWidth = 0;          // box; a side of 0 sets no limit
  int32_t nHeight = 0;
  int32_t nPercent = 100;      // 1-100
  int32_t nRecommend = 0;
  int32_t nOrientation = 0;    // the page's turn: 0, 3, 6, 8
  int32_t bUseCapability = 0;  // 1: fit into nWidth x nHeight whatever nImgType says
  void* pContext = nullptr;
  const char* pszDrive = nullptr;  // "E:"
  StillProgressProc pfnProgress = nullptr;
};

class Still {
 public:
  // Converts source into the next free camera name of the drive; output receives its path.
  // No failure leaves a file behind.
  Err_Still StillConverter(const std::string& source, const tagEXIFCONV_PARAMERTER* params,
                           std::string* output);

  // A device's recommended size (size1, size2 of kind 2 as read, of kind 0 the larger first)
  // turned to the shape of the source's upright picture; as given when the source cannot be
  // read; (0, 0) when a size is 0.
  QSize GetRecommenededSizeFromCapability(const std::string& source, unsigned size1,
                                          unsigned size2, unsigned kind);

  // Why the last conversion failed (empty after success).
  const std::string& lastError() const { return lastError_; }

 private:
  Err_Still fail(Err_Still code, std::string reason);
  Err_Still writeIntoCameraFolder(const std::filesystem::path& root, const std::string& jpeg,
                                  const tagEXIFCONV_PARAMERTER& p, std::string* output);
  std::string lastError_;
};
