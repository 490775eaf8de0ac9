/*
 * Forwards the pick-up calls to the store's FeedPickUp. Detach clears the receiver under a mutex
 * so no reload is posted afterwards, and one shared pointer under its own mutex holds the handle
 * CurrentPickUp returns.
 */
#include "pick_up_handle.h"

#include "platform/ui_call.h"

namespace lp::feed_ui {

namespace {

std::mutex currentMutex;
std::shared_ptr<PickUpHandle> current;

}  // namespace

void PickUpHandle::Detach() {
  pickUp_.Detach();
  std::lock_guard hold(mutex_);
  receiver_ = nullptr;
}

void PickUpHandle::RequestReload() {
  std::lock_guard hold(mutex_);
  if (receiver_) lp::postCall(receiver_, reload_);
}

std::shared_ptr<lp::handover::FeedPickUp> CurrentPickUp() {
  std::lock_guard hold(currentMutex);
  return current;
}

void SetCurrentPickUp(std::shared_ptr<PickUpHandle> handle) {
  std::lock_guard hold(currentMutex);
  current = std::move(handle);
}

}  // namespace lp::feed_ui
