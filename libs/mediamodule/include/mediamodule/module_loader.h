// Opens a shared object of ours on first use: the media module (FFmpeg) and the photo tag
// module (exiv2) each keep their library tree out of a program's start and out of the other's.
#pragma once

#include <functional>

namespace lp::modules {

// Looks for `fileName` next to the program, in <program>/../lib/lumaport (an installed
// layout), then in the build's program folder (tests and benchmarks built elsewhere in the
// tree); opens it and hands the address of its export `entryName` to `take`, which answers
// the module's table, or null when the module is of another build. The first module whose
// table is taken stays loaded for the process. When none is, says once on stderr and in
// syslog that `fileName` cannot be loaded, "so " + `lost`, and answers null.
const void* openModule(const char* fileName, const char* entryName, const char* lost,
                       const std::function<const void*(void* entry)>& take);

}  // namespace lp::modules
