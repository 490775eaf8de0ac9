// The fixed tables of video output: output types, codecs, the qualities each codec offers and
// the conversion profile (MOVIE_QUALITY) of each codec and quality. The settings page and the
// first-run wizard both choose through them. All names are resource string ids.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace lp::settings_pages {

enum class ShownWhen { Always, TlSupport, MobilePhoneSupport };

struct OutputTypeRow {
  int deviceGroup;
  int outputType;
  int codec;    // 0: chosen by the user (the free type)
  int quality;  // 0: chosen by the user
  ShownWhen shownWhen;
};

// Row index = VIDEO_RECORD_TYPE.
inline constexpr std::array<OutputTypeRow, 8> kOutputTypes{{
    {325, 331, 339, 322, ShownWhen::TlSupport},
    {325, 332, 339, 324, ShownWhen::TlSupport},
    {326, 382, 338, 383, ShownWhen::Always},
    {326, 381, 338, 322, ShownWhen::Always},
    {326, 334, 338, 323, ShownWhen::Always},
    {327, 335, 339, 322, ShownWhen::MobilePhoneSupport},
    {327, 336, 339, 324, ShownWhen::MobilePhoneSupport},
    {328, 337, 0, 0, ShownWhen::Always},
}};
inline constexpr int kFreeOutputType = 337;

inline constexpr std::array<int, 3> kCodecNames{338, 339, 14032};         // by VIDEO_CODEC
inline constexpr std::array<int, 5> kQualityNames{384, 383, 322, 323, 324};  // by VIDEO_QUALITY
inline constexpr std::array<int, 3> kSoundNames{208, 206, 207};          // by VIDEO_SOUND
inline constexpr int kCodecMpeg4 = 14032;  // never squeezed
// Codec 338 offers VIDEO_QUALITY 2 (string 322) under this name.
inline constexpr int kMainHighQuality = 390;

// The qualities each codec offers, in combo order (0 ends a row).
inline constexpr std::array<std::array<int, 4>, 3> kCodecQualities{{
    {384, 383, 390, 323},
    {322, 323, 324, 0},
    {322, 324, 0, 0},
}};

// MOVIE_QUALITY by codec position and quality position; -1 where no quality is offered.
inline constexpr std::array<std::array<int, 4>, 3> kMovieQuality{{
    {0, 1, 2, 3},
    {4, 5, 6, -1},
    {7, 8, -1, -1},
}};

// The quality names a codec offers, in combo order (an unknown codec offers the first's).
std::vector<int> codecQualities(int codecName);

// A quality name as VIDEO_QUALITY counts it (390 is 322).
constexpr int qualityValueName(int name) { return name == kMainHighQuality ? 322 : name; }
// Index of name in a table, or -1.
template <std::size_t N>
constexpr int indexOf(const std::array<int, N>& table, int name) {
  for (std::size_t i = 0; i < N; ++i)
    if (table[i] == name) return static_cast<int>(i);
  return -1;
}

}  // namespace lp::settings_pages
