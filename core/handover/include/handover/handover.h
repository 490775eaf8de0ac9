// The hand-over files the background programs leave for the main program: status files that
// are replaced whole (a reader never sees half of one), and line files (addfilelist.txt,
// TVOutPut.ini) that writers append to under the file's own lock. Every file lies in a folder
// all members of the suite's group write (2775, not sticky), so a file is made exclusively
// without following links and opened to the group (0660), and only regular files are used.
#pragma once

#include <string>
#include <string_view>

namespace lp::handover {

// Mode of every hand-over file: the main program of any member of the group reads, claims
// and deletes them.
inline constexpr unsigned kHandoverFileMode = 0660;

// The line end every hand-over file uses.
inline constexpr std::string_view kLineEnd = "\r\n";

// Replaces (or creates) a status file with bytes, atomically, at kHandoverFileMode. False
// with errno when it cannot be written; the old file then stays as it was.
bool WriteStatusFile(const std::string& path, std::string_view bytes);

// Appends line + CR LF to file under the file's flock (and, when mutexName is given, while
// owning that named mutex too). A missing file is made O_CREAT|O_EXCL|O_NOFOLLOW at
// kHandoverFileMode; a link or anything but a regular file is refused. When a reader renamed
// the file away between open and lock, the new file of that name is used. False on any
// failure: the caller keeps the line for a later try.
bool AppendHandoverLine(const std::string& file, std::string_view line,
                        const char* mutexName = nullptr);

}  // namespace lp::handover
