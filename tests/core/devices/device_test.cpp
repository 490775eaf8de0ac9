/*
 * Checks how a drive's device is identified and what a probed device reports. The Identify cases
 * shape the fake SCSI target behind drive E, build a scanning CDriveDeviceList, then compare the
 * device at index 4 (E, counting A as 0) and the list's only entry. Kind 0 means no device is made
 * and the list holds just "No device". The other tests probe CDeviceVTL directly for formats, bit
 * rate, still size and movie support, and walk CDeviceManager's ordering by drive index.
 */
#include "device_fixture.h"

#include "devices/device.h"
#include "devices/identify.h"

#include "appstate/app_state.h"

using lp::test::FakeScsiTarget;

namespace {

// One row of the identification table, named and printed by what. Entry is null only where kind is
// 0.
struct IdentifyCase {
  const char* what;
  void (*setUp)(FakeScsiTarget&);
  int kind;           // 0: the drive gets no entry
  const char* entry;  // the list entry
};

// Shown by its description when listed or failing.
void PrintTo(const IdentifyCase& c, std::ostream* out) { *out << c.what; }

// Read together, the rows show the rules. A marker counts when a digit follows the dot, and a bad
// marker is passed over for a later good one. One unit attention is tolerated. A wrong still
// answer or a failed capability answer leaves the drive out of the list entirely. Other
// identification failures fall back to a plain card, listed under the shell name with its trailing
// blank kept.
const IdentifyCase kIdentifyCases[] = {
    {"player", [](FakeScsiTarget& t) { t.makePlayer("Tapeling TL-7"); }, 2, "(E:) Tapeling TL-7"},
    {"player, other format id",
     [](FakeScsiTarget& t) {
       t.makePlayer("TL");
       t.formatId = "VOXENAD2";
     },
     2, "(E:) TL"},
    {"marker with one digit",
     [](FakeScsiTarget& t) {
       t.makePlayer("TL");
       t.setDeviceInfo("TL", "$VID_TL$1.2$");
     },
     2, "(E:) TL"},
    {"marker without digits",
     [](FakeScsiTarget& t) {
       t.makePlayer("TL");
       t.setDeviceInfo("TL", "$VID_TL$1.$");
     },
     2, "(E:) TL"},
    {"marker with a letter",
     [](FakeScsiTarget& t) {
       t.makePlayer("TL");
       t.setDeviceInfo("TL", "$VID_TL$1.a$");
     },
     1, "(E:) Removable Disk "},
    {"a bad marker, then a good one",
     [](FakeScsiTarget& t) {
       t.makePlayer("TL");
       t.setDeviceInfo("TL", "$VID_TL$1.x$VID_TL$1.5$");
     },
     2, "(E:) TL"},
    {"family device without the marker",
     [](FakeScsiTarget& t) {
       t.makePlayer("TL");
       t.setDeviceInfo("TL", "$AUD$");
     },
     1, "(E:) Removable Disk "},
    {"marker but no name",
     [](FakeScsiTarget& t) {
       t.makePlayer("TL");
       t.setDeviceInfo("", "$VID_TL$1.0$");
     },
     1, "(E:) Removable Disk "},
    {"other mode page id",
     [](FakeScsiTarget& t) {
       t.makePlayer("TL");
       t.modePageId = "EMPR2   ";
     },
     1, "(E:) Removable Disk "},
    {"unit attention after insertion",
     [](FakeScsiTarget& t) {
       t.makePlayer("TL");
       t.unitAttentions = 1;
     },
     2, "(E:) TL"},
    {"still page of type 0",
     [](FakeScsiTarget& t) {
       t.makePlayer("TL");
       t.vendorAnswers[0x8200] = FakeScsiTarget::stillPage(0, 1, 2);
     },
     0, nullptr},
    {"short still page",
     [](FakeScsiTarget& t) {
       t.makePlayer("TL");
       t.vendorAnswers[0x8200] = FakeScsiTarget::stillPage(1, 1, 2, 0x8200, 47);
     },
     0, nullptr},
    {"capability page that fails",
     [](FakeScsiTarget& t) {
       t.makePlayer("TL");
       t.vendorAnswers.erase(0x8101);
     },
     0, nullptr},
    {"HVX",
     [](FakeScsiTarget& t) {
       t.vendor = "ORVANE  ";
       t.product = "HVX-1000        ";
     },
     3, "(E:) HVX"},
    {"HVX, vendor in lower case",
     [](FakeScsiTarget& t) {
       t.vendor = "orvane  ";
       t.product = "hvx";
     },
     3, "(E:) HVX"},
    {"HVX, quoted product",
     [](FakeScsiTarget& t) {
       t.vendor = "ORVANE  ";
       // A quoted product with a trailing word still yields an HVX entry shown just as "HVX".
       t.product = "\"HVX\" CTL";
     },
     3, "(E:) HVX"},
    {"other vendor's HVX", [](FakeScsiTarget& t) { t.product = "HVX"; }, 1, "(E:) Removable Disk "},
    {"plain card", [](FakeScsiTarget&) {}, 1, "(E:) Removable Disk "},
};

class Identify : public DeviceTest, public testing::WithParamInterface<IdentifyCase> {};

TEST_P(Identify, ListsTheDriveAsItsKind) {
  const IdentifyCase& c = GetParam();
  // The target is shaped before setDrives and the build, since the list examines the drive while
  // it is being built.
  c.setUp(target('E'));
  setDrives({{'E', ""}});
  CDriveDeviceList list('E', true);
  // GetDevice is called statically after the build, so the built list's devices stay reachable by
  // drive index once construction ends.
  CDevice* device = CDriveDeviceList::GetDevice(4);
  if (c.kind == 0) {
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(list.m_names, QStringList{"No device"});
    return;
  }
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetKind(), c.kind);
  EXPECT_EQ(list.m_names, QStringList{QString::fromUtf8(c.entry)});
  EXPECT_EQ(list.m_nCurrentIndex, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Identify, testing::ValuesIn(kIdentifyCases), CaseName());

TEST_F(DeviceTest, RepeatedUnitAttentionMakesAPlainCard) {
  target('E').makePlayer("TL");
  // Two unit attentions in a row, against the one the "unit attention after insertion" row gets
  // past, stop the drive from being recognised.
  target('E').unitAttentions = 2;
  EXPECT_FALSE(IsEmprDevice(&scsi_, 4));
}

// A probed player from the target's pages.
std::unique_ptr<CDeviceVTL> probedPlayer(FakeScsiTarget& t, IScsiPathThrough* scsi) {
  // The expectation records a failed probe but still returns the device, so the caller's checks
  // run and show what the probe left behind.
  auto device = std::make_unique<CDeviceVTL>(4, "(E:) TL");
  EXPECT_EQ(device->Probe(scsi), 0);
  return device;
}

TEST_F(DeviceTest, ReadsCapabilityPages) {
  FakeScsiTarget& t = target('E');
  t.makePlayer("TL");
  auto player = probedPlayer(t, &scsi_);
  std::vector<int> formats;
  player->GetFormatList(formats);
  EXPECT_EQ(formats, (std::vector<int>{1, 7}));
  EXPECT_TRUE(player->IsFormatSupported(7));
  EXPECT_FALSE(player->IsFormatSupported(2));
  EXPECT_EQ(player->GetMaxBitRate(), 384000);
  int first = -1, second = -1, kind = -1;
  player->GetStillSize(&first, &second, &kind);
  EXPECT_EQ(std::tie(first, second, kind), std::make_tuple(320, 240, 0));

  // A re-probe replaces the earlier results. The changed answers raise the maximum bit rate to
  // 2500000, and a still page of type 1 with 0x00F0 and 0xFFFF gives 240, 0 and kind 2.
  t.vendorAnswers[0x8100] = FakeScsiTarget::page(56, 0x8100, 48, {0x1010, 0x0001});
  t.vendorAnswers[0x8200] = FakeScsiTarget::stillPage(1, 0x00F0, 0xFFFF);
  player = probedPlayer(t, &scsi_);
  EXPECT_EQ(player->GetMaxBitRate(), 2500000);
  player->GetStillSize(&first, &second, &kind);
  EXPECT_EQ(std::tie(first, second, kind), std::make_tuple(240, 0, 2));

  // Pages with another id or too short add nothing but do not fail.
  t.vendorAnswers[0x0120] = FakeScsiTarget::page(88, 0x0121, 80, {0x0101});
  // The length is now 47 where 48 was accepted above, and the answer under key 0x0120 carries id
  // 0x0121. The probe still returns 0 in probedPlayer but takes nothing from either page.
  t.vendorAnswers[0x8100] = FakeScsiTarget::page(56, 0x8100, 47, {0x0001, 0x1010});
  player = probedPlayer(t, &scsi_);
  // formats still holds {1, 7} from the first probe here. The empty result shows GetFormatList
  // replaces the vector's contents rather than appending.
  player->GetFormatList(formats);
  EXPECT_TRUE(formats.empty());
  EXPECT_EQ(player->GetMaxBitRate(), 0);
}

TEST_F(DeviceTest, FailedProbeEmptiesTheCapabilities) {
  FakeScsiTarget& t = target('E');
  t.makePlayer("TL");
  // A still page of type 3 makes Probe return non-zero.
  t.vendorAnswers[0x8200] = FakeScsiTarget::stillPage(3, 1, 2);
  CDeviceVTL player(4, "(E:) TL");
  EXPECT_NE(player.Probe(&scsi_), 0);
  // Seeded with 9, and the still outputs with -1, to show a failed probe clears the vector and
  // zeroes all three outputs.
  std::vector<int> formats = {9};
  player.GetFormatList(formats);
  EXPECT_TRUE(formats.empty());
  int first = -1, second = -1, kind = -1;
  player.GetStillSize(&first, &second, &kind);
  EXPECT_EQ(std::tie(first, second, kind), std::make_tuple(0, 0, 0));
}

TEST_F(DeviceTest, JudgesMoviesByProfile) {
  FakeScsiTarget& t = target('E');
  t.makePlayer("TL");  // profile 1: 320x240, 48000 Hz, no 0x0001; profiles 3: 320x240, 44100 Hz
  auto player = probedPlayer(t, &scsi_);
  // Each row gives profile kind, video bit rate, width, height, audio flag and sample rate, the
  // same order the failure message prints.
  struct {
    MovieSpec spec;
    bool supported;
  } cases[] = {
      {{1, 384000, 320, 240, 1, 48000}, true},
      {{1, 384000, 320, 240, 0, 48000}, false},   // no audio
      {{1, 384001, 320, 240, 1, 48000}, false},   // above the maximum bit rate
      {{1, 0, 320, 240, 1, 48000}, false},
      {{1, 300000, 176, 144, 1, 48000}, true},    // smaller frames fit
      {{1, 300000, 321, 240, 1, 48000}, false},
      {{1, 300000, 0, 240, 1, 48000}, false},
      {{1, 300000, 320, 240, 1, 44100}, false},
      {{2, 300000, 320, 240, 1, 48000}, false},
      {{3, 9000000, 320, 240, 1, 44100}, true},   // bit rate not checked for 3 and 4
      {{3, 300000, 320, 240, 1, 48000}, false},
      {{4, 300000, 320, 240, 1, 44100}, false},   // profile 4 not listed
      {{0, 300000, 320, 240, 1, 44100}, false},
  };
  // For profile 1, 384000 is an inclusive limit and a zero bit rate is refused. Width 321 fails by
  // one pixel while 176x144 fits. Profile 3 accepts 9000000 but only at 44100 Hz, and profiles 0
  // and 2 are refused outright.
  for (const auto& c : cases)
    EXPECT_EQ(player->IsMovieSupported(c.spec), c.supported)
        << c.spec.profileKind << " " << c.spec.videoBitRate << " " << c.spec.width << "x"
        << c.spec.height << " " << c.spec.audioFlag << " " << c.spec.sampleRate;

  // A plain CDevice needs no probe. It lists all seven formats and accepts a spec whose rate,
  // sizes and audio are all zero.
  CDevice card(5, "(F:) card");
  std::vector<int> formats;
  card.GetFormatList(formats);
  EXPECT_EQ(formats, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(card.IsMovieSupported({2, 0, 0, 0, 0, 0}));
}

TEST_F(DeviceTest, ManagerKeepsDriveOrder) {
  // The manager is one shared instance, so the test removes every device it adds, leaving it empty
  // for later tests.
  CDeviceManager& m = CDeviceManager::GetInstance();
  m.AddDevice(new CDevice(6, "G"));
  m.AddDevice(new CDevice(3, "D"));
  m.AddDevice(new CDeviceHVX(6, "G2"));  // a second device of a drive goes first
  int* indexes = nullptr;
  // The count is 3 and the array is sorted by drive index, here 3, 6, 6. The array goes back
  // through FreeDriveIndexes.
  ASSERT_EQ(m.GetDriveIndexes(&indexes), 3);
  EXPECT_EQ(std::vector<int>(indexes, indexes + 3), (std::vector<int>{3, 6, 6}));
  CDeviceManager::FreeDriveIndexes(indexes);
  EXPECT_EQ(m.FindDevice(6)->GetName(), "G2");
  // Only one device of drive 6 goes: the later-added G2, which was also the one FindDevice
  // returned. G then becomes the device found.
  m.RemoveDevice(6);
  EXPECT_EQ(m.FindDevice(6)->GetName(), "G");
  EXPECT_EQ(m.FindDevice(4), nullptr);
  m.RemoveDevice(6);
  m.RemoveDevice(3);
  // With nothing left the count is 0 and the out pointer is set to null rather than left at the
  // freed array.
  EXPECT_EQ(m.GetDriveIndexes(&indexes), 0);
  EXPECT_EQ(indexes, nullptr);
}

}  // namespace
