// Opens the media module once, at the first call that needs FFmpeg.
#include "mediamodule/media_api.h"

#include "mediamodule/module_loader.h"

namespace clipkit {
// Movie's TV source (movie.cpp). Weak: a program that links no Movie object has no TV source
// to hand over.
__attribute__((weak)) TvSource* tvSource();
}  // namespace clipkit

namespace lp::media {

namespace {

clipkit::TvSource* noTvSource() { return nullptr; }

const Host kHost{clipkit::tvSource ? &clipkit::tvSource : &noTvSource};

const Api* load() {
  const void* table = modules::openModule(kFileName, kEntryName, "videos cannot be read", [](void* entry) {
    const Api* api = reinterpret_cast<EntryFunction>(entry)(&kHost);
    return api && api->version == kApiVersion ? api : nullptr;
  });
  return static_cast<const Api*>(table);
}

}  // namespace

const Api* api() {
  static const Api* const table = load();
  return table;
}

}  // namespace lp::media
