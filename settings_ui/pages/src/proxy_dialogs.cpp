/*
 * Backs the proxy detail and proxy user/password dialogs. The detail presenter shows the stored
 * proxy address and port, editable when mode_ is 1. Otherwise it shows disabled values parsed from
 * the http_proxy or all_proxy environment variables, and it writes address and port back only in
 * the editable mode. The user/password presenter never loads the stored password: load() only
 * notes whether one exists, and edits are tracked in edited_. The typed password is overwritten
 * with zero bytes whenever it is replaced or applied, and when the presenter is destroyed.
 */
#include "settings_pages/proxy_dialogs.h"

#include <QUrl>

#include <algorithm>
#include <cstdlib>

#include "fileprops/FileInfo.h"
#include "platform/utf8.h"
#include "settings/settings_store.h"

namespace lp::settings_pages {

using namespace proxy_ids;

namespace {

// One below the buffer size, so a stored string plus its terminator fits the kSettingsTextSize
// buffers that load() reads into.
constexpr size_t kTextLimit = kSettingsTextSize - 1;

std::string limited(const std::string& text) {
  return text.size() <= kTextLimit ? text : lp::utf8::cut(text, kTextLimit);
}

}  // namespace

ProxyEndpoint environmentProxy() {
  const char* value = std::getenv("http_proxy");
  // An unset or empty http_proxy falls through to all_proxy.
  if (!value || !*value) value = std::getenv("all_proxy");
  if (!value || !*value) return {};
  QString text = QString::fromUtf8(value);
  // Without a scheme, QUrl would read "proxy:8080" as scheme "proxy". With the prefix it parses
  // host "proxy" and port "8080".
  if (!text.contains(QStringLiteral("://"))) text.prepend(QStringLiteral("http://"));
  const QUrl url(text);
  if (!url.isValid()) return {};
  ProxyEndpoint endpoint;
  endpoint.host = url.host().toStdString();
  // QUrl reports -1 for a missing port, which leaves the port text empty.
  if (url.port() > 0) endpoint.port = std::to_string(url.port());
  return endpoint;
}

void ProxyDetailPresenter::load() {
  enable({kAddress, kPort}, mode_ == 1);
  if (mode_ == 1) {
    char address[kSettingsTextSize];
    GetRssProxyAddress(address);
    uint32_t port = 0;
    GetRssProxyPort(&port);
    control(kAddress).text = address;
    // A stored port of 0 shows as an empty field.
    control(kPort).text = port ? std::to_string(port) : std::string();
  } else {
    const ProxyEndpoint endpoint = environmentProxy();
    control(kAddress).text = endpoint.host;
    control(kPort).text = endpoint.port;
  }
  uint32_t holdOn = 0;
  GetRssHoldOnUserPwd(&holdOn);
  onHoldOnClicked(holdOn == 1);
}

void ProxyDetailPresenter::onHoldOnClicked(bool checked) {
  control(kHoldOn).checked = checked;
  control(kUserPassword).enabled = checked;
}

bool ProxyDetailPresenter::apply() {
  if (mode_ == 1) {
    SetRssProxyAddress(limited(control(kAddress).text).c_str());
    SetRssProxyPort(static_cast<int>(std::min<uint32_t>(leadingNumber(control(kPort).text), INT32_MAX)));
  }
  SetRssHoldOnUserPwd(control(kHoldOn).checked ? 1 : 0);
  return true;
}

ProxyUserPasswordPresenter::~ProxyUserPasswordPresenter() { wipePassword(); }

void ProxyUserPasswordPresenter::wipePassword() {
  std::string& text = control(kPassword).text;
  // Zeroing before clear() overwrites the characters in place; clear() alone would leave them in
  // the kept buffer.
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

void ProxyUserPasswordPresenter::load() {
  char name[kSettingsTextSize];
  GetRssProxyUserName(name);
  control(kUserName).text = name;
  uint32_t required = 0;
  GetRssProxyAuthRequired(&required);
  control(kAuthRequired).checked = required == 1;
  // The stored password is never deciphered into the dialog: only whether there is one.
  fileprops::CFileInfo info;
  fileprops::CFileInfo::HKEY key = info.GetRegCurrentUserHandleVersion();
  lp::reg::Value stored;
  hasStored_ = key.valid() && key.read("RSS_PROXY_USER_PWD", stored) == lp::reg::Status::Ok &&
               !stored.data.empty();
  // The raw stored bytes are zeroed as well once their presence is known.
  std::fill(stored.data.begin(), stored.data.end(), 0);
  info.CloseRegKeyHandle(key);
  wipePassword();
  // Starting unedited means apply() leaves an existing stored password alone unless the user types
  // a new one.
  edited_ = false;
}

void ProxyUserPasswordPresenter::onPasswordEdited(const std::string& text) {
  // The earlier characters are overwritten before the new text is assigned.
  wipePassword();
  control(kPassword).text = text;
  edited_ = true;
}

bool ProxyUserPasswordPresenter::apply() {
  SetRssProxyUserName(limited(control(kUserName).text).c_str());
  const bool required = control(kAuthRequired).checked;
  SetRssProxyAuthRequired(required ? 1 : 0);
  // Turning authentication off clears the stored password. Keeping it on without an edit keeps
  // whatever password is stored.
  if (!required)
    ClearProxyPassword("");
  else if (edited_) {
    std::string& password = control(kPassword).text;
    if (password.size() > kTextLimit) {
      std::string shorter = lp::utf8::cut(password, kTextLimit);
      // After the swap, shorter holds the full original, which is zeroed before it is destroyed.
      password.swap(shorter);
      std::fill(shorter.begin(), shorter.end(), '\0');
    }
    lp::settings::storeProxyPassword(password);
  }
  wipePassword();
  return true;
}

}  // namespace lp::settings_pages
