// Small helpers the video page's sources share (the pages' common ones).
#pragma once

#include "drive_helpers/page_helpers.h"

namespace lp::video {

using lp::ShowPageMessage;
using lp::WaitCursor;

}  // namespace lp::video
