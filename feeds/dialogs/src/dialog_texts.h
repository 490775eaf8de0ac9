// Texts the feed dialogs show: resource strings by id, formats with one "%s", and feed texts
// made plain.
#pragma once

#include <QString>

#include <string>

namespace lp::feeds::dialogtexts {

// Captions and labels of the dialogs.
inline constexpr int kAddChannelCaption = 15450;
inline constexpr int kAddChannelPrompt = 15451;
inline constexpr int kAddButton = 15452;
inline constexpr int kChannelIntroCaption = 15453;
inline constexpr int kHomePageButton = 15454;
inline constexpr int kNameLabel = 15455;
inline constexpr int kDescriptionLabel = 15456;
inline constexpr int kFeedAddressLabel = 15457;
inline constexpr int kHomePageLabel = 15458;
inline constexpr int kFolderLabel = 15459;
inline constexpr int kLastUpdateLabel = 15460;
inline constexpr int kItemPropertyCaption = 15461;
inline constexpr int kTitleLabel = 15462;
inline constexpr int kPublishedLabel = 15463;
inline constexpr int kEnclosureLabel = 15464;
inline constexpr int kSizeLabel = 15465;
inline constexpr int kDownloadedLabel = 15466;
inline constexpr int kOkButton = 15100;
inline constexpr int kCancelButton = 15101;

// The resource string id with its one "%s" filled by argument; the argument is never read as
// a format.
QString formatted(int stringId, const std::string& argument);

// A feed text as the dialogs show it: markup removed, "<br>" kept as a line break.
QString plainFeedText(const std::string& text);

}  // namespace lp::feeds::dialogtexts
