// Shared pieces of the video model tests: the product's strings and a time zone held for a test.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/resources.h"

namespace lp::test {

// Loads LumaportRes from the build's program folder as the application's strings.
inline void loadProductStrings() {
  if (lp::appResources()) return;
  const char* bin = std::getenv("LP_TEST_BIN_DIR");
  lp::setAppResources(lp::ResourceBundle::load("LumaportRes", bin ? bin : ""));
}

// Sets TZ for the object's life.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old, hadPrevious_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadPrevious_) setenv("TZ", previous_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace lp::test
