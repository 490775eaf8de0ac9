// A message sink that records every message box and answers from a script, for tests of code
// that asks the user. Install it with lp::ScopedMessageSink.
#pragma once

#include "brindle/message_box.h"

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace lp::test {

class RecordingMessageSink final : public MessageSink {
 public:
  // Answers given in order; when they run out, defaultAnswer (IDOK unless set).
  void queueAnswer(int answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
  }
  void setDefaultAnswer(int answer) {
    std::lock_guard lock(mutex_);
    defaultAnswer_ = answer;
  }
  // Runs while a box is up (before it is recorded), on the thread that shows it; it may show
  // further boxes. Set it before any box can show.
  std::function<void(const MessageRequest&)> whileShown;

  std::vector<MessageRequest> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  int showMessage(const MessageRequest& request) override {
    if (whileShown) whileShown(request);
    std::lock_guard lock(mutex_);
    shown_.push_back(request);
    if (answers_.empty()) return defaultAnswer_;
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  int defaultAnswer_ = IDOK;
  std::vector<MessageRequest> shown_;
};

// Installs a sink for its lifetime.
class ScopedMessageSink {
 public:
  explicit ScopedMessageSink(MessageSink& sink) { setMessageSink(&sink); }
  ~ScopedMessageSink() { setMessageSink(nullptr); }
};

}  // namespace lp::test
