// The videos on a removable drive as the video page's target list shows them: which files
// count (the VIDEO tree, the player folders below MP_ROOT) and their column texts. Paths are
// native, below the drive's mount root; the folder-part rules apply to the path relative to
// that root, with "/".
#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <vector>

struct MovieMetaData;

namespace lp::video {

// Folders below VIDEO deeper than this are not entered.
inline constexpr int kMaxVideoFolderDepth = 16;
// Resource string of the "Format" text of a file the library cannot read.
inline constexpr int kUnreadableFormatString = 377;

// Appends every regular file below folder, recursively, in file-system order; a sub-folder is
// listed where it appears. Links, FIFOs and devices are skipped (never followed or opened); a
// folder reached twice (device and inode) or deeper than kMaxVideoFolderDepth is skipped.
// False when folder is empty or is no folder.
bool ScanVideoFolder(const std::filesystem::path& folder, std::vector<std::string>& paths);
// Scans each folder directly below root/MP_ROOT named with 8 characters ending in "MNV01" or
// "ANV01" (exact case) with ScanPlayerFolder. False when MP_ROOT cannot be listed.
bool ScanPlayerRoot(const std::filesystem::path& root, std::vector<std::string>& paths);
// Appends the regular files of one player folder whose name ends in ".MP4" (any case). False
// when it cannot be listed.
bool ScanPlayerFolder(const std::filesystem::path& folder, std::vector<std::string>& paths);
// The target videos of a drive: the VIDEO tree first, then the player folders.
std::vector<std::string> ScanTargetDrive(const std::filesystem::path& root);

// The column texts of one target video; an empty optional text is not set.
struct TargetTexts {
  QString fileName;
  QString format;
  bool hasFormat = false;
  QString length;
  bool hasLength = false;
  QString date;
};
// metaAnswer is Movie::GetMovieMetaData's answer for the file (1: unreadable) with its record.
// Files named by the player numbering show the record's title (else the base name), files of
// the VIDEO tree their base name, others the player folder's number, "_" and the last four
// characters of the base name.
TargetTexts MakeTargetTexts(const std::filesystem::path& root, const std::string& path, int metaAnswer,
                            const MovieMetaData& record);

}  // namespace lp::video
