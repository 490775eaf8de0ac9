#include "platform/frame_extents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

// _NET_FRAME_EXTENTS is written by another program: only four plausible extents make a
// decoration, given in the order left, right, top, bottom and scaled to the window's pixels.
TEST(FrameExtentsTest, PropertyToMargins) {
  const uint32_t openbox[] = {1, 1, 24, 1};
  const uint32_t odd[] = {1, 3, 25, 2};
  const uint32_t huge[] = {1, 1, 0xFFFFFFFFu, 1};
  const struct {
    const char* name;
    const uint32_t* values;
    size_t count;
    double ratio;
    std::optional<QMargins> expected;
  } cases[] = {
      {"as told", openbox, 4, 1.0, QMargins(1, 24, 1, 1)},
      {"at 2x, rounded", odd, 4, 2.0, QMargins(1, 13, 2, 1)},
      {"at 1.5x", odd, 4, 1.5, QMargins(1, 17, 2, 1)},
      {"too few", openbox, 3, 1.0, std::nullopt},
      {"too many", openbox, 5, 1.0, std::nullopt},
      {"none", nullptr, 0, 1.0, std::nullopt},
      {"wider than any screen", huge, 4, 1.0, std::nullopt},
      {"no ratio", openbox, 4, 0.0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lp::FrameExtentsFromProperty(c.values, c.count, c.ratio), c.expected) << c.name;
}

}  // namespace
