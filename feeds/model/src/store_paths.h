// Rules that keep every path read from the store's files inside the store.
#pragma once

#include <string>

namespace lp::feeds::storepaths {

// The store's own temporary files in the feed folder (downloaded feeds being subscribed),
// and the mark a subscription leaves in its new channel folder until the index lists it.
// Both are named by lp::files::temporaryNamePattern.
inline constexpr const char* kNewFeedPrefix = ".newfeed-";
inline constexpr const char* kSubscriptionMarkPrefix = ".subscribing-";

// Lexically normal form without a trailing separator; "\" read as "/".
std::string normal(const std::string& path);
std::string parentOf(const std::string& path);
std::string fileNameOf(const std::string& path);

// A folder directly below folder (not "." or ".."), also after resolving links.
bool isDirectChild(const std::string& path, const std::string& folder);
// A path strictly inside folder, also after resolving links.
bool isInside(const std::string& path, const std::string& folder);
// A stored name resolved against folder (relative names are taken inside it); "" when
// the result does not lie inside folder.
std::string resolveInside(const std::string& stored, const std::string& folder);
// Deletes a file only when it lies inside folder; false otherwise or on failure.
bool removeInside(const std::string& path, const std::string& folder);

}  // namespace lp::feeds::storepaths
