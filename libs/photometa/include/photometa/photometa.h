// Exif tags of photo files, read and written through exiv2. Every call catches exiv2's
// exceptions: a file without tags or one exiv2 cannot parse reads as "no tags".
#pragma once

#include <string>
#include <string_view>

namespace lp::photometa {

// Prepares exiv2 for use from several threads (its XMP parser must be set up once before
// any thread reads). Safe to call more than once. The photo tag module calls it as it is loaded,
// before any caller can reach the tag functions.
void initialize();

struct Tags {
  int orientation = 1;      // Exif orientation 1-8; 1 when absent or out of range
  std::string dateTime;     // "YYYY:MM:DD HH:MM:SS": DateTimeOriginal, else DateTime; may be empty
  std::string maker;        // Exif Make, trailing blanks removed
  std::string model;        // Exif Model, trailing blanks removed
};

// Reads the tags of a picture file; false (and default tags) when the file holds none or
// cannot be read. The file is opened without waiting and only when it is a regular one
// (lp::files::openRegularFile): a FIFO at the name reads as no tags at once.
bool readTags(const std::string& path, Tags& tags);
// The same from a regular file open at fd (read from its start, whatever its position; the
// descriptor stays open), for a caller that has opened and checked the file itself.
bool readTags(int fd, Tags& tags);

// What a converted JPEG carries.
struct OutputTags {
  std::string dateTimeOriginal;  // "YYYY:MM:DD HH:MM:SS"
  std::string maker;
  std::string model;
  int width = 0;
  int height = 0;
  std::string thumbnailJpeg;     // JPEG bytes of the thumbnail; none when empty
};

// Replaces the Exif block of JPEG bytes in memory with Orientation 1 and the given tags (no
// maker notes, nothing else of the source). False with a reason in `error` on failure.
bool writeJpegTags(std::string& jpeg, const OutputTags& tags, std::string& error);

}  // namespace lp::photometa
