// What every settings page presenter shares: the state of its controls by control id, and
// the context that gives a page what it needs beyond the settings store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lp {
class ProcessRunner;
class ServiceControl;
}

namespace lp::settings_pages {

// One control as the view shows it. Combo boxes list their items as resource string ids.
struct Control {
  bool enabled = true;
  bool visible = true;
  bool checked = false;
  std::string text;
  std::vector<int> items;
  int selection = -1;  // -1: none
};

// The feed window's side of the feed page: the feed panel implements it. Without a feed window
// (as under "/g") there is none, and the page stores its values and reloads nothing.
class FeedHost {
 public:
  virtual ~FeedHost() = default;
  // True while the panel's workers update feeds or download episodes: switching the store
  // under them would let them write channels it no longer holds.
  virtual bool isBusy() const = 0;
  // Drops the channels, switches the feed manager to folder and loads its store there, then
  // refreshes the channel list when the window is shown.
  virtual void reloadFrom(const std::string& folder) = 0;
};

// What a page reaches outside the store. Every member may be left empty in a test that does
// not reach it.
struct PageContext {
  // Shows message stringId with the message box flags; the button chosen (IDOK = 1).
  std::function<int(int stringId, unsigned flags)> showMessage;
  // Shows a message whose text is already made (it names an address or a file); its text can
  // be selected and copied.
  std::function<int(const std::string& text, unsigned flags)> showText;
  std::function<bool()> isUserAdmin;
  ProcessRunner* processRunner = nullptr;
  // Opens a web address in the browser; false when no browser took it. It may start a
  // process: callers run it through runBlocking.
  std::function<bool(const std::string& url)> openUrl;
  // The folder picker: title and caption string ids; empty when the user cancelled.
  std::function<std::optional<std::string>(int titleId, int captionId)> pickFolder;
  FeedHost* feedHost = nullptr;
  // The service manager of the recording monitor.
  ServiceControl* serviceControl = nullptr;
  // Runs a wait of up to minutes (an elevated program, a monitor ending) so that the windows
  // keep painting while the dialog stays disabled; empty: in place.
  std::function<void(const std::function<void()>& wait)> runBlocking;
};

// Answers of message boxes and their flags, as the dialog toolkit numbers them.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbOkCancel = 0x1;
inline constexpr unsigned kMbIconExclamation = 0x30;
inline constexpr unsigned kMbIconInformation = 0x40;

// Opens a web address in the browser off the UI thread; when no browser takes it, a message
// gives the address to copy.
void openWebAddress(const PageContext& context, const std::string& address);
// The support site (button "Support site" of the video page and the wizard), opened so.
void openSupportSite(const PageContext& context);

class PagePresenter {
 public:
  virtual ~PagePresenter() = default;
  // Fills the controls from the store.
  virtual void load() = 0;
  // Stores the controls' values; false when the page refused (its values stay unstored).
  virtual bool apply() = 0;
  // False for a page the machine has no use for (read after load): no tree item, no apply.
  virtual bool IsPresent() const { return true; }

  Control& control(int id) { return controls_[id]; }
  const Control& control(int id) const;

 protected:
  explicit PagePresenter(PageContext context) : context_(std::move(context)) {}
  int message(int stringId, unsigned flags) const;
  bool isAdmin() const;
  void runBlocking(const std::function<void()>& wait) const;
  void enable(std::initializer_list<int> ids, bool enabled);

  PageContext context_;
  std::map<int, Control> controls_;
};

// The value of an edit's text as the pages read numbers: the digits up to the first
// non-digit, an empty text 0; a number too long for 32 bits counts as its largest value.
uint32_t leadingNumber(const std::string& text);
// Same, held inside [low, high].
int clampedNumber(const std::string& text, int low, int high);

// A resource format with one "%s" filled with text; the text is never read as a format.
std::string fillFormat(int formatId, const std::string& text);

}  // namespace lp::settings_pages
