/*
 * Tests the transfer, automatic transfer and network settings pages: what each control shows after
 * load, how typed text is bounded or kept when applied, which controls follow their check box or
 * radio, and what a user who is not an administrator can change. Each test creates a ScopedRoot,
 * seeds values with putDword, loads a presenter built on a RecordingPageContext, edits controls
 * the way the dialog would, then reads the stored dwords back after apply.
 */
#include "settings_pages/network_page.h"
#include "settings_pages/transfer_pages.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "pages_fixture.h"

namespace {

using namespace lp::settings_pages;
using namespace lp::settings_pages::transfer_ids;
using lp::test::dword;
using lp::test::putDword;
using lp::test::Store;

// One row of the division-time table: the stored value, the text shown after load, what is typed
// and the value stored by apply.
struct DivideCase {
  const char* description;
  int64_t stored;     // DIVIDE_TIME before, -1 none
  const char* shown;  // the edit after loading
  const char* typed;  // null: left as shown
  int64_t applied;    // DIVIDE_TIME after OK
};
// Lets gtest print a row by its description in test names and failure output.
void PrintTo(const DivideCase& c, std::ostream* os) { *os << c.description; }

// Load and apply keep the time between 5 and 390: 0 or a missing value shows 5, 1000 shows 390,
// typed empty, 0 or 4 store 5, 391 or an overlong number store 390, and "45min" stores its leading
// digits, 45.
const DivideCase kDivideCases[] = {
    {"0 shows 5", 0, "5", nullptr, 5},
    {"1000 shows 390", 1000, "390", nullptr, 390},
    {"missing shows 5", -1, "5", nullptr, 5},
    {"typed 60", 30, "30", "60", 60},
    {"typed empty", 30, "30", "", 5},
    {"typed 0", 30, "30", "0", 5},
    {"typed 4", 30, "30", "4", 5},
    {"typed 391", 30, "30", "391", 390},
    {"typed overlong digits", 30, "30", "99999999999999999999", 390},
    {"typed digits then letters", 30, "30", "45min", 45},
};

class DivideTimeTable : public testing::TestWithParam<DivideCase> {};

TEST_P(DivideTimeTable, AdministratorSeesAndStoresATimeInsideTheRange) {
  const DivideCase& c = GetParam();
  lp::test::ScopedRoot root;
  // A stored value of -1 leaves DIVIDE_TIME unwritten, giving the missing row.
  if (c.stored >= 0) putDword(Store::Utilities, "DIVIDE_TIME", uint32_t(c.stored));
  // Division switched on, so the time edit loads enabled for an administrator.
  putDword(Store::Utilities, "DIVIDE_ENABLE", 1);
  lp::test::RecordingPageContext context;
  TransferPagePresenter page(context.context());
  page.load();
  EXPECT_EQ(page.control(kDivideTime).text, c.shown);
  EXPECT_TRUE(page.control(kDivideTime).enabled);
  // A null typed value keeps the loaded text, so apply stores what load showed.
  if (c.typed) page.control(kDivideTime).text = c.typed;
  ASSERT_TRUE(page.apply());
  EXPECT_EQ(dword(Store::Utilities, "DIVIDE_TIME"), c.applied);
  EXPECT_EQ(dword(Store::Utilities, "DIVIDE_ENABLE"), 1);
}

INSTANTIATE_TEST_SUITE_P(Times, DivideTimeTable, testing::ValuesIn(kDivideCases));

TEST(TransferPage, OthersSeeTheDivisionEmptyAndDisabledAndOkKeepsItsValues) {
  lp::test::ScopedRoot root;
  putDword(Store::Utilities, "DIVIDE_ENABLE", 1);
  putDword(Store::Utilities, "DIVIDE_TIME", 30);
  putDword(Store::Settings, "TRANSCODE_ALL", 0);
  lp::test::RecordingPageContext context;
  // Without administrator rights the division controls are disabled and show neither the time nor
  // the stored check.
  context.admin = false;
  TransferPagePresenter page(context.context());
  page.load();
  for (int id : {kDivideEnable, kDivideTime, kSpin, kLabel1, kLabel2})
    EXPECT_FALSE(page.control(id).enabled) << id;
  EXPECT_EQ(page.control(kDivideTime).text, "");
  EXPECT_FALSE(page.control(kDivideEnable).checked);
  // TRANSCODE_ALL 0 shows this box checked.
  EXPECT_TRUE(page.control(kConvertEveryFile).checked);
  // Changed behind the page while it is open: OK must not undo it.
  putDword(Store::Utilities, "DIVIDE_TIME", 90);
  // The other controls on the page still apply: transcoding all stores 1 and the unchecked display
  // box stores 0.
  page.onTranscodeAll(true);
  page.control(kDisplay).checked = false;
  ASSERT_TRUE(page.apply());
  EXPECT_EQ(dword(Store::Utilities, "DIVIDE_TIME"), 90);
  EXPECT_EQ(dword(Store::Utilities, "DIVIDE_ENABLE"), 1);
  EXPECT_EQ(dword(Store::Settings, "TRANSCODE_ALL"), 1);
  EXPECT_EQ(dword(Store::User, "DISPALY"), 0);
}

TEST(TransferPage, TheDivisionControlsFollowTheirCheckBox) {
  lp::test::ScopedRoot root;
  // Division switched off: its controls load disabled until the check box is clicked.
  putDword(Store::Utilities, "DIVIDE_ENABLE", 0);
  lp::test::RecordingPageContext context;
  TransferPagePresenter page(context.context());
  page.load();
  EXPECT_FALSE(page.control(kDivideTime).enabled);
  page.onDivideEnableClicked(true);
  for (int id : {kDivideTime, kSpin, kLabel1, kLabel2}) EXPECT_TRUE(page.control(id).enabled);
  ASSERT_TRUE(page.apply());
  EXPECT_EQ(dword(Store::Utilities, "DIVIDE_ENABLE"), 1);
}

// The notice shows each time the box is checked and not when it is cleared, so three clicks give
// two messages.
TEST(AutoTransPage, NoticeAtEachCheckAndTypedWaitBeyondTheSpinIsStored) {
  lp::test::ScopedRoot root;
  putDword(Store::Settings, "AUTO_TRANSFER", 0);
  putDword(Store::Settings, "WAIT_TIME", 10);
  lp::test::RecordingPageContext context;
  AutoTransPagePresenter page(context.context());
  page.load();
  EXPECT_FALSE(page.control(kWaitTime).enabled);
  EXPECT_EQ(page.control(kWaitTime).text, "10");
  page.onAutoTransferClicked(true);
  page.onAutoTransferClicked(false);
  page.onAutoTransferClicked(true);
  EXPECT_EQ(context.messages.size(), 2u);
  EXPECT_EQ(context.messages[0].first, kAutoTransferNotice);
  EXPECT_EQ(context.messages[0].second, kMbOk | kMbIconInformation);
  EXPECT_TRUE(page.control(kWaitTime).enabled);
  // A typed wait is stored as typed, 45 here.
  page.control(kWaitTime).text = "45";
  ASSERT_TRUE(page.apply());
  EXPECT_EQ(dword(Store::Settings, "WAIT_TIME"), 45);
  EXPECT_EQ(dword(Store::Settings, "AUTO_TRANSFER"), 1);
}

// A stored RSS_USE_PROXY value and the radio checks and details state load should give for it.
struct ProxyRadioCase {
  uint32_t stored;
  bool system, named, none, details;
};
void PrintTo(const ProxyRadioCase& c, std::ostream* os) { *os << "RSS_USE_PROXY " << c.stored; }

class NetworkRadioTable : public testing::TestWithParam<ProxyRadioCase> {};

TEST_P(NetworkRadioTable, LoadsTheRadioAndStoresItBack) {
  const ProxyRadioCase& c = GetParam();
  lp::test::ScopedRoot root;
  putDword(Store::Settings, "RSS_USE_PROXY", c.stored);
  lp::test::RecordingPageContext context;
  NetworkPagePresenter page(context.context());
  page.load();
  using namespace network_ids;
  EXPECT_EQ(page.control(kSystemProxy).checked, c.system);
  EXPECT_EQ(page.control(kNamedProxy).checked, c.named);
  EXPECT_EQ(page.control(kNoProxy).checked, c.none);
  EXPECT_EQ(page.control(kDetails).enabled, c.details);
  // Detail mode is 1 only for the named proxy and 0 otherwise.
  EXPECT_EQ(page.detailMode(), c.named ? 1 : 0);
  ASSERT_TRUE(page.apply());
  // With no radio checked, apply writes back the stored 7.
  EXPECT_EQ(dword(Store::Settings, "RSS_USE_PROXY"), c.stored);  // none checked: kept
}

// 0 checks the system proxy, 1 the named proxy, 2 no proxy with details disabled, and 7 checks no
// radio yet leaves details enabled.
INSTANTIATE_TEST_SUITE_P(Values, NetworkRadioTable,
                         testing::Values(ProxyRadioCase{0, true, false, false, true},
                                         ProxyRadioCase{1, false, true, false, true},
                                         ProxyRadioCase{2, false, false, true, false},
                                         ProxyRadioCase{7, false, false, false, true}));

TEST(NetworkPage, ChoosingTheSystemProxyEnablesTheDetails) {
  lp::test::ScopedRoot root;
  putDword(Store::Settings, "RSS_USE_PROXY", 2);
  lp::test::RecordingPageContext context;
  NetworkPagePresenter page(context.context());
  page.load();
  // Leaving no proxy for the system proxy enables the details, clears the no-proxy radio and
  // stores 0.
  page.onRadio(network_ids::kSystemProxy);
  EXPECT_TRUE(page.control(network_ids::kDetails).enabled);
  EXPECT_FALSE(page.control(network_ids::kNoProxy).checked);
  ASSERT_TRUE(page.apply());
  EXPECT_EQ(dword(Store::Settings, "RSS_USE_PROXY"), 0);
}

}  // namespace
