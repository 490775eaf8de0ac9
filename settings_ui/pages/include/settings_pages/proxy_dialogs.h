// The two proxy dialogs of the network page: the detail dialog (proxy address and port, and
// whether user name and password are kept) and the user name and password dialog.
#pragma once

#include <string>

#include "settings_pages/page_state.h"

namespace lp::settings_pages {

namespace proxy_ids {
inline constexpr int kHoldOn = 1045, kUserPassword = 1058, kAddress = 1059, kPort = 1086;
inline constexpr int kUserName = 1060, kPassword = 1061, kAuthRequired = 1085;
}

// Host and port of the proxy the downloader uses in mode 0 (http_proxy, else all_proxy):
// never its user name or password.
struct ProxyEndpoint {
  std::string host, port;
};
ProxyEndpoint environmentProxy();

class ProxyDetailPresenter : public PagePresenter {
 public:
  ProxyDetailPresenter(PageContext context, int mode)
      : PagePresenter(std::move(context)), mode_(mode) {}
  void load() override;
  bool apply() override;  // OK
  void onHoldOnClicked(bool checked);

 private:
  int mode_;
};

class ProxyUserPasswordPresenter : public PagePresenter {
 public:
  explicit ProxyUserPasswordPresenter(PageContext context) : PagePresenter(std::move(context)) {}
  ~ProxyUserPasswordPresenter() override;
  void load() override;
  bool apply() override;  // OK
  // The password edit's text changed (also to empty).
  void onPasswordEdited(const std::string& text);
  // True when a password is stored: the empty edit then shows a placeholder.
  bool hasStoredPassword() const { return hasStored_; }

 private:
  void wipePassword();
  bool hasStored_ = false;
  bool edited_ = false;
};

}  // namespace lp::settings_pages
