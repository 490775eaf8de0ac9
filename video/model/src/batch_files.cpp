#include "video/model/batch_files.h"

#include <system_error>

#include "clipkit/Movie.h"
#include "platform/files.h"

namespace lp::video {

fs::path CompanionOf(const fs::path& output, const char* extension) {
  fs::path companion = output;
  return companion.replace_extension(extension);
}

fs::path MakePlayerFolder(Movie& movie, const fs::path& palmRoot, const std::string& outputName) {
  const fs::path flickpad = palmRoot / "PROGRAMS" / "Flickpad";
  std::error_code ignored;
  fs::create_directories(flickpad, ignored);
  const char* kind = outputName.starts_with("M4V") ? "MNV01" : "ANV01";
  const fs::path folder = flickpad / (std::to_string(movie.GetMaxNum()) + kind);
  fs::create_directory(folder, ignored);
  return folder;
}

std::vector<fs::path> StopLeftovers(const fs::path& partialOutput, const fs::path& deviceRoot) {
  if (partialOutput.empty()) return {};
  std::vector<fs::path> files{partialOutput, CompanionOf(partialOutput, ".tmp"), CompanionOf(partialOutput, ".THM")};
  if (!deviceRoot.empty()) {
    const fs::path name = partialOutput.stem();
    files.push_back(deviceRoot / "PALM" / "PROGRAMS" / "Flickpad" / partialOutput.parent_path().filename() /
                    name.string().append(".MAI"));
  }
  return files;
}

std::vector<fs::path> SavedCopyFiles(const fs::path& source, const fs::path& saveFolder) {
  std::error_code error;
  const fs::path folder = fs::weakly_canonical(source, error).parent_path();
  const fs::path save = fs::weakly_canonical(saveFolder, error);
  if (error || save.empty() || folder != save) return {};
  if (!Movie::IsCTNV(source.c_str())) return {};
  return {source, CompanionOf(source, ".MAI"), CompanionOf(source, ".tmp"), CompanionOf(source, ".THM")};
}

bool IsOwnThumbnail(const fs::path& thumbnail) {
  return !thumbnail.empty() && lp::files::isInside(thumbnail, Movie::GetThumbFolder());
}

void RemoveFiles(const std::vector<fs::path>& files) {
  std::error_code ignored;
  for (const fs::path& file : files) fs::remove(file, ignored);
}

}  // namespace lp::video
