// The photo tag module's entry: prepares exiv2 once and hands out the table of its functions.
#include "photometa_api.h"

namespace {

const lp::photometa::module::Api kApi{
    .version = lp::photometa::module::kApiVersion,
    .readTags = static_cast<bool (*)(int, lp::photometa::Tags&)>(&lp::photometa::readTags),
    .writeJpegTags = &lp::photometa::writeJpegTags,
};

}  // namespace

// Called once by the loader, before any other thread can reach the table.
extern "C" __attribute__((visibility("default"))) const lp::photometa::module::Api* lp_photometa_module() {
  lp::photometa::initialize();
  return &kApi;
}
