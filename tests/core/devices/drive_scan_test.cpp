/*
 * Checks how a scanning CDriveDeviceList names drives and picks its current entry, and how a list
 * built without a scan reuses the last scan. The scan's results persist between builds within a
 * test, so each step's outcome depends on the drives the earlier steps saw. DeviceTest resets that
 * state between tests, and this fixture also clears the transfer flag and modal counter.
 */
#include "device_fixture.h"

#include "appstate/app_state.h"

namespace {

class DriveScan : public DeviceTest {
 protected:
  // The selection cases set these globals directly. They are cleared before the base teardown so
  // no later test starts inside a transfer or a dialog.
  void TearDown() override {
    g_TransferRunning = false;
    g_ModalCount = 0;
    DeviceTest::TearDown();
  }
};

TEST_F(DriveScan, NoDriveGivesTheNoDeviceEntry) {
  CDriveDeviceList list(0, false);  // the first build scans anyway
  EXPECT_EQ(list.m_names, QStringList{"No device"});
  EXPECT_EQ(list.m_nCurrentIndex, 0);
  EXPECT_FALSE(g_DriveScanPending);
}

TEST_F(DriveScan, NamesCardsByTheShellName) {
  setDrives({{'E', ""}, {'F', "AB"}, {'G', "HOLIDAYS"}});
  // Worked through: "HOLIDAYS (G:)" has 13 characters and drops to "HOLIDAYS ", while "AB (F:)"
  // has exactly 7 and stays whole.
  CDriveDeviceList list('E', true);
  // Longer than 7 characters: the last 4 go, so "(E:)" goes and a blank may stay.
  EXPECT_EQ(list.m_names, (QStringList{"(E:) Removable Disk ", "(F:) AB (F:)", "(G:) HOLIDAYS "}));
}

TEST_F(DriveScan, WithoutTheServiceAPlayerIsACard) {
  target('E').makePlayer("TL");
  // With no path-through the player is never probed, so it is listed under its label and given the
  // card kind 1.
  g_ScsiPathThrough = nullptr;
  setDrives({{'E', "PLAYER"}});
  CDriveDeviceList list('E', true);
  EXPECT_EQ(list.m_names, QStringList{"(E:) PLAYER "});
  EXPECT_EQ(CDriveDeviceList::GetDevice(4)->GetKind(), 1);
  // Index 1 is drive B, which has no device; 27 lies past the 26 letters.
  EXPECT_EQ(CDriveDeviceList::GetDevice(1), nullptr);
  EXPECT_EQ(CDriveDeviceList::GetDevice(27), nullptr);
}

// Selection rules: each step changes the drives (or the state) and builds a list.
struct Step {
  // drives are those present in the step. chosen is the letter asked for (0 for none). transfer
  // and modal set the global state. current is the expected index in the letter-ordered list.
  std::map<char, std::string> drives;
  char chosen;
  bool transfer;
  bool modal;
  int current;
};

struct SelectionCase {
  const char* what;
  std::vector<Step> steps;
};

// Shown by its description when listed or failing.
void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.what; }

// Traced: in the first case, adding D gives D, E with D current at 0, and adding G gives D, E, G
// with G at 2. In the last case the third build sees no change and keeps F at 2 although D is the
// letter asked for.
const SelectionCase kSelectionCases[] = {
    {"inserted device becomes current",
     {{{{'E', "ONE"}}, 'E', false, false, 0}, {{{'E', "ONE"}, {'D', "TWO"}}, 'E', false, false, 0},
      {{{'E', "ONE"}, {'D', "TWO"}, {'G', "SIX"}}, 'E', false, false, 2}}},
    {"removing the selected takes the chosen drive",
     {{{{'D', "ONE"}, {'E', "TWO"}, {'F', "SIX"}}, 'D', false, false, 0},
      {{{'E', "TWO"}, {'F', "SIX"}}, 'F', false, false, 1}}},
    {"removing the selected without a valid choice takes the last",
     {{{{'D', "ONE"}, {'E', "TWO"}, {'F', "SIX"}}, 'E', false, false, 0},
      {{{'E', "TWO"}, {'F', "SIX"}}, 0, false, false, 1}}},
    {"removing the chosen drive takes the last",
     {{{{'D', "ONE"}, {'E', "TWO"}, {'F', "SIX"}}, 'D', false, false, 0},
      {{{'E', "TWO"}, {'F', "SIX"}}, 'D', false, false, 1}}},
    {"insertion during a transfer keeps the selection",
     {{{{'F', "ONE"}}, 'F', false, false, 0}, {{{'F', "ONE"}, {'D', "TWO"}}, 'F', true, false, 1}}},
    {"insertion during a modal dialog keeps the selection",
     {{{{'F', "ONE"}}, 'F', false, false, 0}, {{{'F', "ONE"}, {'D', "TWO"}}, 'F', false, true, 1}}},
    {"unchanged drives keep the selection",
     {{{{'D', "ONE"}, {'E', "TWO"}}, 'D', false, false, 0},
      {{{'D', "ONE"}, {'E', "TWO"}, {'F', "SIX"}}, 'D', false, false, 2},
      {{{'D', "ONE"}, {'E', "TWO"}, {'F', "SIX"}}, 'D', false, false, 2}}},
};

class Selection : public DriveScan, public testing::WithParamInterface<SelectionCase> {};

TEST_P(Selection, ChoosesTheCurrentEntry) {
  int n = 0;
  // Steps share the scan state, so each build is judged against the drives the step before left
  // known.
  for (const Step& s : GetParam().steps) {
    setDrives(s.drives);
    g_TransferRunning = s.transfer;
    g_ModalCount = s.modal ? 1 : 0;
    CDriveDeviceList list(s.chosen, true);
    EXPECT_EQ(list.m_nCurrentIndex, s.current) << "step " << n;
    EXPECT_EQ(list.m_names.size(), static_cast<qsizetype>(s.drives.size())) << "step " << n;
    ++n;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Selection, testing::ValuesIn(kSelectionCases), CaseName());

TEST_F(DriveScan, ABuildWithoutRescanReusesTheLastIndex) {
  setDrives({{'D', "ONE"}, {'E', "TWO"}});
  CDriveDeviceList first('D', true);
  setDrives({{'D', "ONE"}, {'E', "TWO"}, {'F', "SIX"}});
  CDriveDeviceList scanned('D', true);
  // F was just inserted, so it became current at 2; the unscanned build must keep that index.
  ASSERT_EQ(scanned.m_nCurrentIndex, 2);
  // The photo page's build: no scan, the known devices and the scan's index, whatever the
  // letter asked for.
  CDriveDeviceList photo('D', false);
  EXPECT_EQ(photo.m_names.size(), 3);
  EXPECT_EQ(photo.m_nCurrentIndex, 2);
}

// Erasing the still answer makes the probe fail while the drive becomes known. Restoring the
// answers changes nothing until one scan sees E gone and a later one sees it back.
TEST_F(DriveScan, AFailedDriveIsProbedAgainOnlyAfterReinsertion) {
  target('E').makePlayer("TL");
  target('E').vendorAnswers.erase(0x8200);
  setDrives({{'E', ""}});
  EXPECT_EQ(CDriveDeviceList('E', true).m_names, QStringList{"No device"});
  target('E').makePlayer("TL");  // the pages would answer now, but the drive stays known
  EXPECT_EQ(CDriveDeviceList('E', true).m_names, QStringList{"No device"});
  setDrives({});
  // This build only lets the scan see E removed; its list is discarded.
  CDriveDeviceList('E', true);
  setDrives({{'E', ""}});
  EXPECT_EQ(CDriveDeviceList('E', true).m_names, QStringList{"(E:) TL"});
}

}  // namespace
