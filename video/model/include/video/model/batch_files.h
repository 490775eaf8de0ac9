// The files a conversion batch makes and removes beside its outputs: the companions of an
// output, the player folder on a card, the leftovers of a stopped conversion, the saved copy a
// converted source may leave, and which thumbnails are the program's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class Movie;
namespace fileprops {
class CFileInfo;
}

namespace lp::video {

namespace fs = std::filesystem;

// ".THM", ".MAI" and ".tmp" of an output: same folder, its name without extension.
fs::path CompanionOf(const fs::path& output, const char* extension);

// Makes palmRoot/PROGRAMS/Flickpad/<n><kind> (n: the movie's folder number; kind "MNV01" for
// an output named "M4V..." (case as written), else "ANV01") and returns it.
fs::path MakePlayerFolder(Movie& movie, const fs::path& palmRoot, const std::string& outputName);

// On a card whose PALM folder is palmRoot: makes the output's player folder there and moves the
// output's ".MAI" companion, when there is one, into it under its own name (replacing one there).
// With no card (palmRoot empty) the companion is removed. Both act relative to the output's
// folder as the gate checked it.
void PlacePlayerCompanion(Movie& movie, const fs::path& output, const fs::path& palmRoot);

// What a stopped conversion leaves: the partial output, its ".tmp" and ".THM", and, on a
// device (deviceRoot not empty), the player companion PALM/PROGRAMS/Flickpad/<folder>/<name>.MAI.
std::vector<fs::path> StopLeftovers(const fs::path& partialOutput, const fs::path& deviceRoot);

// The saved copy of a converted source: the source and its ".MAI", ".tmp" and ".THM", only
// when it lies directly in the save folder and is an output of this program; else nothing.
std::vector<fs::path> SavedCopyFiles(const fs::path& source, const fs::path& saveFolder);

// True for a thumbnail inside the library's thumbnail folder: the only ones the page deletes.
bool IsOwnThumbnail(const fs::path& thumbnail);

// Puts a 160 x 120 thumbnail into the output as cover art: a frame 10 s into the output for
// video files, the stored thumbnail of a capsule or content-picker item (contents type 3 or 5)
// fitted and centred. The output is reached by its name in outputFolder, the folder its
// conversion wrote it in (Movie::GetOutputFolder), never by its path. buffer keeps the last
// thumbnail's bits. 0 when such an item has no usable thumbnail; the output stays as it is then.
int AddThumbnailToMP4(fileprops::CFileInfo& info, const fs::path& source, int outputFolder, const fs::path& output,
                      std::vector<uint8_t>& buffer);

// Whether folder (held by descriptor) has an entry under file's name, a link not followed.
bool FolderHolds(int folder, const fs::path& file);

// Writes a picture of a capsule or content-picker item being converted (24-bit bottom-up rows
// of width x height) as its thumbnail: a ".bmp" in the library's thumbnail folder, whose path
// the item's properties keep. Nothing is stored when the file cannot be written.
void WriteContentThumbnail(fileprops::CFileInfo& info, const std::string& source, const std::vector<uint8_t>& bits,
                           int width, int height);

// Removes each file relative to its folder as the gate checked it (once for the files of one
// folder in a row); missing ones are skipped, never a folder at a file's name.
void RemoveFiles(const std::vector<fs::path>& files);

}  // namespace lp::video
