// Times of photo files as the page keeps them: "YYYY-MM-DD hh:mm:ss" in local time, the same
// text whatever the user's locale, so that a stored time compares exactly.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

namespace lp::photo {

// The kept form of a time; empty for 0.
std::string keptTimeText(time_t when);
// Last-write time of a file in the kept form; empty when the file cannot be read.
std::string updateTimeText(const std::filesystem::path& file);
// Creation time (birth time where the file system keeps it, else the last-write time).
std::string createTimeText(const std::filesystem::path& file);
// True when the file's last-write time still gives the stored text.
bool IsUpdateTimeUnchanged(const std::filesystem::path& file, const std::string& stored);

}  // namespace lp::photo
