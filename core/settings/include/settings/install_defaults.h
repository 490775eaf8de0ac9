// What the installation writes into the machine store: the one place that owns the
// machine-wide defaults of the suite. The install program and the main program's first start
// call writeMachineDefaults; it adds what is missing and never replaces a stored value.
#pragma once

#include <cstddef>

namespace lp::settings {

// The support page of the installation (SUPPORT_SITE_ADDRESS), also the getter's default.
inline constexpr char kSupportSiteAddress[] = "https://support.orvane.com/LP_Profile";
// The user agent of the feed downloads (RSS_AGENT_NAME).
inline constexpr char kRssAgentName[] = "Lumaport RSS Manager";
// Longest output a device takes, in seconds (MAX_MOVIE_SIZE).
inline constexpr unsigned kMaxMovieSize = 23400;
inline constexpr size_t kPassPhraseLength = 8;

// Writes every missing machine-wide default: in the product key ROOTPATH, HELPPATH, the
// "*_VIDEO" and "*_AUDIO" rates of each quality profile, MAX_MOVIE_SIZE, RSS_AGENT_NAME,
// SUPPORT_SITE_ADDRESS, ENABLE_TL_SUPPORT, ENABLE_MOBILE_PHONE_SUPPORT, OUTPUTLOG and a random
// pass phrase of the stored proxy password; in the utilities key ROOTPATH, DIVIDE_ENABLE,
// DIVIDE_TIME and SAVE_FOLDER. False when the machine store cannot be opened or a missing
// value cannot be written (a normal user on an installed system).
bool writeMachineDefaults();

}  // namespace lp::settings
