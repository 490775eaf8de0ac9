// The programs' side of photometa: exiv2 runs in the photo tag module, opened at the first read
// or write of tags (the module also prepares exiv2 for threads then). A missing module reads as
// a file without tags.
#include "photometa/photometa.h"

#include "mediamodule/module_loader.h"
#include "photometa_api.h"
#include "platform/files.h"

namespace lp::photometa {

namespace {

const module::Api* api() {
  static const module::Api* const table = static_cast<const module::Api*>(modules::openModule(
      module::kFileName, module::kEntryName, "photo tags cannot be read", [](void* entry) {
        const module::Api* api = reinterpret_cast<module::EntryFunction>(entry)();
        return api && api->version == module::kApiVersion ? api : nullptr;
      }));
  return table;
}

}  // namespace

bool readTags(const std::string& path, Tags& tags) {
  tags = {};
  const Fd file = files::openRegularFile(path);
  return file.valid() && readTags(file.get(), tags);
}

bool readTags(int fd, Tags& tags) {
  tags = {};
  const module::Api* table = api();
  return table && table->readTags(fd, tags);
}

bool writeJpegTags(std::string& jpeg, const OutputTags& tags, std::string& error) {
  if (const module::Api* table = api()) return table->writeJpegTags(jpeg, tags, error);
  error = "the photo tag module cannot be loaded";
  return false;
}

}  // namespace lp::photometa
