/*
 * Tests the two proxy dialogs: ProxyDetailPresenter, built with a mode argument, for address and
 * port, and ProxyUserPasswordPresenter for the user name and password. Proxy variables from the
 * environment are shown as host and port only, with credentials stripped. The password is stored
 * as bytes under RSS_PROXY_USER_PWD and read back through GetProxyPassword; SetUp writes a pass
 * phrase into the product key first, and tests compare the raw stored bytes to see what apply
 * writes or keeps.
 */
#include "settings_pages/proxy_dialogs.h"

#include <gtest/gtest.h>

#include <ostream>

#include "pages_fixture.h"
#include "scoped_env.h"
#include "settings/settings_store.h"

namespace {

using namespace lp::settings_pages;
using namespace lp::settings_pages::proxy_ids;
using lp::test::dword;
using lp::test::putDword;
using lp::test::Store;

struct ProxyDialogTest : testing::Test {
  lp::test::ScopedRoot root;
  lp::test::RecordingPageContext recorder;
  void SetUp() override {
    lp::test::keyOf(Store::Product).writeString(lp::settings::kPassPhraseValue, "Tq7vLm2x");
  }
  // Raw bytes of the stored password value, compared to see whether apply rewrote it.
  std::vector<uint8_t> cipher() {
    lp::reg::Value value;
    lp::test::keyOf(Store::Settings).read("RSS_PROXY_USER_PWD", value);
    return value.data;
  }
  // The password as the settings code reads it back, in a buffer of the size the dialogs use.
  std::string password() {
    char buffer[kSettingsTextSize];
    GetProxyPassword(buffer, sizeof buffer);
    return buffer;
  }
};

// Values for http_proxy and all_proxy and the host and port the dialog must show.
struct EndpointCase {
  const char* http, *all;
  const char* host, *port;
};
void PrintTo(const EndpointCase& c, std::ostream* os) { *os << c.http << " / " << c.all; }

class EnvironmentProxyTable : public testing::TestWithParam<EndpointCase> {};

// Mode 0 takes the proxy from the environment: http_proxy wins over all_proxy, the scheme,
// user:password and trailing slash are dropped, and both fields are disabled. Empty variables give
// empty fields.
TEST_P(EnvironmentProxyTable, ShowsHostAndPortOnly) {
  const EndpointCase& c = GetParam();
  lp::test::ScopedEnv http("http_proxy", c.http);
  lp::test::ScopedEnv all("all_proxy", c.all);
  // Its own root and recorder, since this parameterised suite has no fixture.
  lp::test::ScopedRoot root;
  lp::test::RecordingPageContext recorder;
  ProxyDetailPresenter dialog(recorder.context(), 0);
  dialog.load();
  EXPECT_EQ(dialog.control(kAddress).text, c.host);
  EXPECT_EQ(dialog.control(kPort).text, c.port);
  EXPECT_FALSE(dialog.control(kAddress).enabled);
  EXPECT_FALSE(dialog.control(kPort).enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, EnvironmentProxyTable,
    testing::Values(EndpointCase{"http://u:secret@h:8080", "", "h", "8080"},
                    EndpointCase{"", "socks5://proxy.lan:1080/", "proxy.lan", "1080"},
                    EndpointCase{"h2:3128", "http://other:1", "h2", "3128"},
                    EndpointCase{"", "", "", ""}));

// Even with an address and port stored, mode 0 shows the environment's proxy without its password;
// apply stores only the keep-credentials switch and leaves port 3128 as it was.
TEST_F(ProxyDialogTest, ModeZeroStoresOnlyTheKeepSwitch) {
  lp::test::ScopedEnv http("http_proxy", "http://u:secret@h:8080");
  SetRssProxyAddress("stored.example");
  putDword(Store::Settings, "RSS_PROXY_PORT", 3128);
  ProxyDetailPresenter dialog(recorder.context(), 0);
  dialog.load();
  for (const auto& [id, control] : std::map<int, Control>{{kAddress, dialog.control(kAddress)},
                                                          {kPort, dialog.control(kPort)}})
    EXPECT_EQ(control.text.find("secret"), std::string::npos) << id;
  dialog.onHoldOnClicked(true);
  EXPECT_TRUE(dialog.control(kUserPassword).enabled);
  ASSERT_TRUE(dialog.apply());
  EXPECT_EQ(dword(Store::Settings, "RSS_PROXY_PORT"), 3128);
  EXPECT_EQ(dword(Store::Settings, "RSS_HOLDON_USERPWD"), 1);
}

// In mode 1 the stored address and port are editable; a stored port of 0 shows as an empty field
// and is stored back as 0.
TEST_F(ProxyDialogTest, ModeOneShowsAndStoresAddressAndPort) {
  putDword(Store::Settings, "RSS_PROXY_PORT", 0);
  ProxyDetailPresenter dialog(recorder.context(), 1);
  dialog.load();
  EXPECT_TRUE(dialog.control(kAddress).enabled);
  EXPECT_EQ(dialog.control(kPort).text, "");
  EXPECT_FALSE(dialog.control(kUserPassword).enabled);
  dialog.control(kAddress).text = "proxy.lan";
  ASSERT_TRUE(dialog.apply());
  EXPECT_EQ(dword(Store::Settings, "RSS_PROXY_PORT"), 0);
  char address[kSettingsTextSize];
  GetRssProxyAddress(address);
  EXPECT_STREQ(address, "proxy.lan");
}

// The loaded password field stays empty even when a password is stored; hasStoredPassword reports
// it, and apply without an edit leaves the stored bytes identical.
TEST_F(ProxyDialogTest, StoredPasswordIsNeverShownAndAnUneditedOkKeepsItsBytes) {
  ASSERT_TRUE(lp::settings::storeProxyPassword("secret"));
  putDword(Store::Settings, "RSS_PROXY_AUTH_REQUIRED", 1);
  const auto before = cipher();
  ProxyUserPasswordPresenter dialog(recorder.context());
  dialog.load();
  EXPECT_EQ(dialog.control(kPassword).text, "");
  EXPECT_TRUE(dialog.hasStoredPassword());
  dialog.control(kUserName).text = "user";
  ASSERT_TRUE(dialog.apply());
  EXPECT_EQ(cipher(), before);
  EXPECT_EQ(password(), "secret");
}

// Only onPasswordEdited marks the password as changed. apply stores the edit and clears the field,
// an edit back to empty stores an empty password with no bytes, and unchecking authentication
// stores 0 and clears the stored password.
TEST_F(ProxyDialogTest, AnEditRoundTripsAnEmptiedFieldStoresEmptyAndUncheckingClears) {
  putDword(Store::Settings, "RSS_PROXY_AUTH_REQUIRED", 1);
  {
    ProxyUserPasswordPresenter dialog(recorder.context());
    dialog.load();
    EXPECT_FALSE(dialog.hasStoredPassword());
    dialog.onPasswordEdited("n3w pass");
    ASSERT_TRUE(dialog.apply());
    EXPECT_EQ(dialog.control(kPassword).text, "");  // wiped
    EXPECT_EQ(password(), "n3w pass");
  }
  {
    ProxyUserPasswordPresenter dialog(recorder.context());
    dialog.load();
    dialog.onPasswordEdited("x");
    dialog.onPasswordEdited("");
    ASSERT_TRUE(dialog.apply());
    EXPECT_EQ(password(), "");
    EXPECT_TRUE(cipher().empty());
  }
  ASSERT_TRUE(lp::settings::storeProxyPassword("secret"));
  {
    ProxyUserPasswordPresenter dialog(recorder.context());
    dialog.load();
    dialog.control(kAuthRequired).checked = false;
    ASSERT_TRUE(dialog.apply());
    EXPECT_EQ(dword(Store::Settings, "RSS_PROXY_AUTH_REQUIRED"), 0);
    EXPECT_TRUE(cipher().empty());
  }
}

// Presenters destroyed without apply leave the settings key exactly as it was after loading,
// whatever was edited.
TEST_F(ProxyDialogTest, CancelStoresNothing) {
  ASSERT_TRUE(lp::settings::storeProxyPassword("secret"));
  lp::test::KeySnapshot afterOpening;
  {
    ProxyUserPasswordPresenter dialog(recorder.context());
    dialog.load();
    ProxyDetailPresenter detail(recorder.context(), 1);
    detail.load();
    afterOpening = lp::test::snapshot(Store::Settings);
    dialog.onPasswordEdited("other");
    dialog.control(kAuthRequired).checked = false;
    detail.control(kPort).text = "1";
  }
  EXPECT_EQ(lp::test::snapshot(Store::Settings), afterOpening);
}

}  // namespace
