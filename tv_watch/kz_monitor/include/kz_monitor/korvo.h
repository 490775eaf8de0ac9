// Our interface in place of the Korvo TV platform's local server and of the broadcast that
// tells its tray programs about conversions. Linux has neither: the real server is never
// registered and the real notify sends nothing; tests drive the monitor through fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lp::kzmon {

// Event codes that report a finished recording.
inline constexpr int32_t kRecordingFinished = 0x6001;
inline constexpr int32_t kRecordingFinishedAlt = 0x1010;
// The server's answer on a machine without the platform.
inline constexpr int32_t REGDB_E_CLASSNOTREG = static_cast<int32_t>(0x80040154);

// The recording events the server sends: three arrays of (normally) equal length.
class KorvoEvents {
 public:
  virtual ~KorvoEvents() = default;
  virtual int32_t OnRecordingEvent(const std::vector<int32_t>& codes,
                                   const std::vector<int32_t>& values,
                                   const std::vector<std::string>& contentIds) = 0;
};

class KorvoServer {
 public:
  virtual ~KorvoServer() = default;
  // Connects events (called on the server's own thread) and gives a cookie; negative on failure.
  virtual int32_t Advise(KorvoEvents* events, uint32_t& cookie) = 0;
  // Disconnects; no event of that connection arrives after it returns.
  virtual int32_t Unadvise(uint32_t cookie) = 0;
};

// "Orvane Lumaport - Korvo Zone notify message" to the platform's tray programs.
class KorvoNotify {
 public:
  enum : int { kConversionStarted = 0, kConversionEnded = 2 };
  virtual ~KorvoNotify() = default;
  virtual void Post(int wParam) = 0;
};

// The real ones: no server is registered, and nobody receives the notice.
std::unique_ptr<KorvoServer> makeRealKorvoServer();
std::unique_ptr<KorvoNotify> makeRealKorvoNotify();

}  // namespace lp::kzmon
