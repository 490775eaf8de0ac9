// The programs' side of photometa: exiv2 runs in the media module, opened at the first read or
// write of tags (the module also prepares exiv2 for threads then). A missing module reads as a
// file without tags.
#include "photometa/photometa.h"

#include "mediamodule/media_api.h"

namespace lp::photometa {

using media::Api;
using media::call;

bool readTags(const std::string& path, Tags& tags) {
  tags = {};
  return call<&Api::readTags>(false, path, tags);
}

bool writeJpegTags(std::string& jpeg, const OutputTags& tags, std::string& error) {
  if (const Api* table = media::api()) return table->writeJpegTags(jpeg, tags, error);
  error = "the media module cannot be loaded";
  return false;
}

}  // namespace lp::photometa
