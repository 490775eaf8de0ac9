// The run's episodes written back into the store: every channel holding one of them is claimed
// (one that cannot be claimed is skipped) and written only when it changed. Episodes are matched
// by URL; each carries its state, its file and, once converted, its own output.
#pragma once

#include "feed_tray/run_state.h"
#include "feeds/feed_settings.h"

namespace lp::feedtray {

// Any thread but the UI one: it waits for the store's lock.
void WriteBackEpisodeStates(feeds::FeedSettings& settings, RunState& run);

}  // namespace lp::feedtray
