// Names on disk made from feed texts: channel folders, feed files, pictures, episodes.
#pragma once

#include <string>

namespace lp::feeds {

class CRSSChannelInfo;

// Replaces ? \ * " | : < > / and control characters by "_", trims white space and guards
// device names.
std::string SanitizeFileName(const std::string& text);
bool IsReservedDeviceName(const std::string& name);

// Makes the channel's folder under parent, named after the channel (at most 100 bytes
// before any "(n)" suffix; leading dots become one "_", an empty name is "_"); the first free
// name wins.
// Stores it as savedFolder and returns it, or "" when no folder could be made.
std::string CreateSavedFolder(CRSSChannelInfo& channel, const std::string& parent);

// The extension of a URL's path with its dot (a query dropped); without a dot the rest.
std::string GetUrlExtension(const std::string& url);
bool IsVideoExtension(const std::string& extension);

// A URL as message 292 shows it: at most 80 bytes (never a cut character), then "...".
std::string ShownUrl(const std::string& url);

// Base name of an episode's file: at most 44 bytes, never a cut character; the characters
// SanitizeFileName replaces become "_", leading dots one "_" ("userDef" for an empty or
// overlong text).
std::string MakeItemFileBaseName(const std::string& text);

// The name of a channel's downloaded feed file: the URL's last part when it ends in ".xml"
// and is a plain name that none of the store's own files use, else "userDefRSSName.xml".
std::string RssFileNameFromUrl(const std::string& url, const std::string& pictureName = {});
inline constexpr const char* kDefaultRssFileName = "userDefRSSName.xml";

// An enclosure downloads into this prefix + the writer's pid + a unique part in its channel
// folder (lp::files::temporaryNamePattern), so the main program's start removes what a killed
// download left.
inline constexpr const char* kEnclosureTemporaryPrefix = ".enclosure-";

// The channel picture's file name: "channelImage" with the URL's extension when it is a
// picture's, else ".jpg".
std::string ChannelImageName(const std::string& imageUrl);

}  // namespace lp::feeds
