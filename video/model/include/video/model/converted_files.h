// The converted-video picker's rules without widgets: which files of a folder are converted
// videos, the "FileName" text of a player name, the companions deleted with a video and the
// order of a header click.
#pragma once

#include <QDateTime>
#include <QString>

#include <string>
#include <vector>

#include "clipkit/Movie.h"

namespace lp::video {

// A converted video as the listing read it: its path, and what one read of the open file found
// and its times (timesRead false when they could not be read).
struct ConvertedVideo {
  std::string path;
  ClipFacts facts;
  bool timesRead = false;
  QDateTime created, written;
};

// The converted videos directly in folder (held by descriptor; folderPath names it for the
// paths), in the order the file system lists them: regular files whose name is 12 characters,
// begins with "M4V", "MAV", "MAS", "MAQ" or "MAH" (exact case), carries a player file number and
// that the conversion library wrote. Each is opened once without following a link (a FIFO or a
// link is never opened) and read through that open file, without a picture. False when the
// folder cannot be listed (videos then empty).
bool ScanConvertedFolder(int folder, const std::string& folderPath, std::vector<ConvertedVideo>& videos);

// "FileName" of a player file: the first 3 characters of the last 9 of its folder part, "-" and
// the last 4 of its base name (".../100MNV01/M4V00001.MP4" -> "100-0001").
QString ConvertedFileNameText(const std::string& path);

// The video followed by its companions that are deleted with it: the same folder and base
// name with ".MAI", ".tmp" and ".THM".
std::vector<std::string> WithCompanionFiles(const std::string& path);

// The order of a header click on column (state as the sort state: ascending when 1 or more):
// order[n] is the present index of the element that goes to n. texts are the column's texts,
// paths the elements' files (for "Date", the creation time; for "Long", the duration, read
// once per element from the file opened below its folder without following a link; not above 0
// counts as 0).
std::vector<int> ConvertedSortOrder(const QString& column, const std::vector<QString>& texts,
                                    const std::vector<std::string>& paths, int state);

}  // namespace lp::video
