// The time of each step of a batch's tick and span change, told to a probe when one is set (a
// bench names the slow steps with it); without a probe no clock is read.
#pragma once

#include <QElapsedTimer>

#include <cstdint>

namespace lp::video {

using BatchStepProbe = void (*)(const char* step, int64_t nanoseconds);
void SetBatchStepProbe(BatchStepProbe probe);
BatchStepProbe batchStepProbe();

// Tells the probe the time since it was made or since the last mark.
class BatchStepClock {
 public:
  BatchStepClock() : probe_(batchStepProbe()) {
    if (probe_) timer_.start();
  }
  void mark(const char* step) {
    if (!probe_) return;
    probe_(step, timer_.nsecsElapsed());
    timer_.restart();
  }

 private:
  BatchStepProbe probe_;
  QElapsedTimer timer_;
};

}  // namespace lp::video
