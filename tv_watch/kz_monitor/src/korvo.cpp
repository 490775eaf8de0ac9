#include "kz_monitor/korvo.h"

namespace lp::kzmon {

namespace {

class AbsentKorvoServer final : public KorvoServer {
 public:
  // RunMonitorService takes the negative answer as no server and ends the run with kExitFailure.
  int32_t Advise(KorvoEvents*, uint32_t& cookie) override {
    cookie = 0;
    return REGDB_E_CLASSNOTREG;
  }
  int32_t Unadvise(uint32_t) override { return REGDB_E_CLASSNOTREG; }
};

class SilentKorvoNotify final : public KorvoNotify {
 public:
  void Post(int) override {}
};

}  // namespace

std::unique_ptr<KorvoServer> makeRealKorvoServer() { return std::make_unique<AbsentKorvoServer>(); }
std::unique_ptr<KorvoNotify> makeRealKorvoNotify() { return std::make_unique<SilentKorvoNotify>(); }

}  // namespace lp::kzmon
