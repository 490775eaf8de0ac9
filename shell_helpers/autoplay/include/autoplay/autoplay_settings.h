// The desktop's AutoPlay settings: what it does when a medium arrives. PlayQuench turns them
// quiet while it runs and gives the user's own values back at its end.
#pragma once

#include <memory>
#include <string>

namespace lp::autoplay {

// The keys PlayQuench changes (GSettings schema org.gnome.desktop.media-handling). "automount"
// is never touched: the drive table sees only mounted media.
inline constexpr char kAutorunNever[] = "autorun-never";    // never prompt or run programs
inline constexpr char kAutomountOpen[] = "automount-open";  // open a folder window on a mount

class AutoPlaySettings {
 public:
  virtual ~AutoPlaySettings() = default;
  // The current value of a boolean key; false when it cannot be read.
  virtual bool read(const std::string& key, bool& value) = 0;
  // Writes a key and flushes it to the store; false (refused) when the key is not writable or
  // does not read back as written.
  virtual bool write(const std::string& key, bool value) = 0;
};

// The desktop's media-handling settings through GSettings. Null when the schema (or one of its
// keys) is not installed: such a desktop does not follow these settings.
std::unique_ptr<AutoPlaySettings> openDesktopAutoPlaySettings();

}  // namespace lp::autoplay
