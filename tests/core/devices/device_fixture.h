// Drives at temporary folders, fake SCSI targets behind them, the string bundle loaded, and
// the scan's process state back at its start for every test.
#pragma once

#include "devices/drive_scan.h"
#include "fake_scsi_target.h"
#include "platform/drive_table.h"
#include "platform/resources.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>

class DeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!lp::appResources()) {
      const char* bin = std::getenv("LP_TEST_BIN_DIR");
      lp::setAppResources(lp::ResourceBundle::load("LumaportRes", bin ? bin : ""));
    }
    ResetDriveScanForTests();
    g_ScsiPathThrough = &scsi_;
    setDrives({});
  }
  void TearDown() override {
    g_ScsiPathThrough = nullptr;
    ResetDriveScanForTests();
    lp::drives::DriveTable::setProcessTable(nullptr);
  }

  // Drives present by letter, with their labels.
  void setDrives(const std::map<char, std::string>& labels) {
    std::vector<lp::drives::Drive> drives;
    for (const auto& [letter, label] : labels) {
      lp::drives::Drive d;
      d.letter = letter;
      d.label = label;
      d.root = tmp_.path() / std::string(1, letter);
      std::filesystem::create_directories(d.root);
      drives.push_back(d);
    }
    lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries(drives));
  }

  lp::test::FakeScsiTarget& target(char letter) { return scsi_.drives[letter - 'A']; }

  lp::test::FakePathThrough scsi_;
  lp::test::TempFolder tmp_;
};

// A test name from a case's description: its letters and digits.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
      if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
  }
};
