// The movie settings hand-over file: profile, sound and squeeze as the user last chose them,
// written by CFileInfo::SetMovieSettingsToINI and read by the converters that get no parameter
// block (feed episodes, TV recordings; one of them runs as a service under another account).
//
// File: <common application data>/MovieSettings.ini, mode 0640, replaced atomically, CRLF:
//   [Movie]
//   MOVIE_QUALITY=<n>
//   MOVIE_SOUND=<n>
//   MOVIE_SQUEEZED=<n>
#pragma once

#include <filesystem>

namespace fileprops {

struct MovieSettings {
  int quality = 0;   // MOVIE_QUALITY 0-8
  int sound = 0;     // MOVIE_SOUND 0-2
  int squeezed = 2;  // MOVIE_SQUEEZED 2 letterbox, 3 fill
};

std::filesystem::path movieSettingsFile();
bool writeMovieSettingsFile(const MovieSettings& settings);
// False when the file is missing or unreadable; settings then keeps its defaults. Values
// missing from the file keep theirs.
bool readMovieSettingsFile(MovieSettings& settings);

}  // namespace fileprops
