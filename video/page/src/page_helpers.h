// Small helpers the video page's sources share (with the pages' common ones).
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

#include "drive_helpers/page_helpers.h"

namespace lp::video {

using lp::ShowPageMessage;
using lp::WaitCursor;

// Item messages the page posts to itself: the target loader's begin (0) and end (1) notices
// and one per loaded target element (param: its place in the load).
inline constexpr int kItemMsgLoaderState = 10001;
inline constexpr int kItemMsgTargetLoaded = 10003;
// Where in a video the list's picture is taken.
inline constexpr int64_t kVideoFramePositionMs = 10000;

// A list element's picture: a still read as a picture, else a frame of the video or capsule,
// fitted into the thumbnail box at scale (its device pixel ratio: ThumbnailScale() of the UI
// thread). unreadable: the library could not read the video (its element is then invalid).
// Safe on any thread.
QImage MakeVideoThumbnail(const QString& path, int capsuleId, bool& unreadable, qreal scale);
// The size of the video frame MakeVideoThumbnail takes at scale (a clip's one read asks the
// same), and the element's picture from such a frame (bottom-up BGR); null when it is none.
QSize VideoFrameSize(qreal scale);
QImage VideoFrameThumbnail(const std::vector<uint8_t>& bits, int width, int height, qreal scale);

}  // namespace lp::video
