// The photo tag module's table: photometa's exiv2 side as a shared object opened on first use
// (libLpPhotoMeta.so), so that starting a program, or converting a photo, maps neither exiv2
// nor FFmpeg before it needs them.
#pragma once

#include "photometa/photometa.h"

#include <string>

namespace lp::photometa::module {

// Raised whenever the table changes, so that a module of another build is refused.
inline constexpr int kApiVersion = 2;

struct Api {
  int version;
  bool (*readTags)(int, Tags&);
  bool (*writeJpegTags)(std::string&, const OutputTags&, std::string&);
};

// The module's one export (C name, looked up with dlsym); it prepares exiv2 for threads.
using EntryFunction = const Api* (*)();
inline constexpr const char* kEntryName = "lp_photometa_module";
inline constexpr const char* kFileName = "libLpPhotoMeta.so";

}  // namespace lp::photometa::module
