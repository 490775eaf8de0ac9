#include "platform/paths.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(Paths, EveryPlaceLiesBelowTheRelocationRoot) {
  lp::test::ScopedRoot root;
  for (const auto& p :
       {lp::paths::home(), lp::paths::videos(), lp::paths::documents(), lp::paths::appData(),
        lp::paths::temp(), lp::paths::runtime(), lp::paths::autostart(),
        lp::paths::commonVideos(), lp::paths::commonAppData(), lp::paths::commonDocuments(),
        lp::paths::machineLocks(), lp::paths::machineRuntime(), lp::paths::userStoreFile(),
        lp::paths::machineStoreFile()}) {
    EXPECT_EQ(p.string().rfind(root.path().string() + "/", 0), 0u) << p;
  }
}

}  // namespace
