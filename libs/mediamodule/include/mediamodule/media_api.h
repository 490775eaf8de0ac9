// The media module: clipkit's FFmpeg side built as a shared object that the programs open on
// first use, so that starting a program does not map FFmpeg's library tree. The module hands out
// this table; the programs' side of clipkit forwards to it.
#pragma once

#include "clipkit/Movie.h"
#include "clipkit/testing.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
struct AVFrame;
}

namespace clipkit {
struct ConvertJob;
struct ConvertShared;
struct JobEnd;
struct RemuxRequest;
}  // namespace clipkit

namespace lp::media {

// Raised whenever the table changes, so that a module of another build is refused.
inline constexpr int kApiVersion = 6;

// What the module asks of the program: the state that lives on the program's side.
struct Host {
  clipkit::TvSource* (*tvSource)();
};

struct Api {
  int version;
  // clipkit's internals that the Movie object calls.
  clipkit::JobEnd (*runJob)(const clipkit::ConvertJob&, clipkit::ConvertShared&);
  int (*remux)(const clipkit::RemuxRequest&, int64_t*);
  bool (*frameToDib)(const AVFrame*, int, int, int, int, std::vector<uint8_t>&);
  AVFrame* (*cloneFrame)(const AVFrame*);
  void (*freeFrame)(AVFrame*&);
  bool (*isRegularFile)(const char*);
  bool (*volumeRoom)(const std::filesystem::path&, int64_t, uint64_t&, uint64_t&);
  void (*setLimits)(const clipkit::testing::Limits&);
  // Movie's probes and pictures.
  int (*isSupport)(const char*);
  int (*isMP4File2)(const char*, int*, int*, int*, int*);
  int (*isAVCMainProfile)(int, int);
  bool (*isCompatibleMP4)(const char*);
  bool (*isCTNV)(const char*);
  int (*getMovieMetaData)(const char*, MovieMetaData*);
  int (*getMP4MetaData)(const char*, MovieMetaData*);
  int (*getMovieDVRMSMetaData)(const char*, MovieMetaData*);
  int (*getMovieRBMetaData)(int, MovieMetaData*);
  bool (*readMP4Kind)(const char*, int*, int*, int*);
  bool (*readMP4Prop)(const char*, MP4Prop*);
  int (*readClip)(const char*, ClipFacts*, int, int, int64_t);
  int (*getThumbnail)(const char*, int&, int&, int64_t, std::vector<uint8_t>&, int&);
  int (*getRbThumnail)(int, int, int, std::vector<uint8_t>&);
  std::string (*getThumbFolder)();
  std::string (*getThumbPath)();
  std::string (*createThumbnailFile)(const uint8_t*, int, int, int);
  int (*createExifThumbnail)(const uint8_t*, int, int, int, int, const char*);
  int (*createMP4AddFiles)(const char*, const uint8_t*, int, int, int);
  // Cover art into an MP4 the caller opened (Movie::CreateMP4AddFilesAt).
  int (*coverArtInto)(int, const uint8_t*, int, int, int);
};

// The module's one export (C name, looked up with dlsym).
using EntryFunction = const Api* (*)(const Host*);
inline constexpr const char* kEntryName = "lp_media_module";
inline constexpr const char* kFileName = "libLpMedia.so";

// The table, the module loaded at the first call (thread-safe); null when it cannot be loaded,
// the reason then written once to stderr and syslog (see lp::modules::openModule).
const Api* api();

// Calls an entry of the table, or gives fallback when the module is missing.
template <auto Entry, typename R, typename... Args>
R call(R fallback, Args&&... args) {
  const Api* table = api();
  return table ? (table->*Entry)(std::forward<Args>(args)...) : fallback;
}

}  // namespace lp::media
