/*
 * Brackets the object's lifetime with SetMainWindowModal(false) on construction and
 * SetMainWindowModal(true) on destruction.
 */
#include "feed_dialogs/feed_modal_state.h"

#include "appstate/app_state.h"

namespace lp::feeds {

FeedModalState::FeedModalState() { SetMainWindowModal(false); }

FeedModalState::~FeedModalState() { SetMainWindowModal(true); }

}  // namespace lp::feeds
