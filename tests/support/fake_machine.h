// A fake machine for the drive table: /sys, /dev/disk/by-label and a mount table, with the
// mount points in a temporary folder.
#pragma once

#include "platform/drive_table.h"
#include "test_support.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lp::test {

// A fake /sys, /dev/disk/by-label and mount table with mount points in a temporary folder.
class FakeMachine {
 public:
  FakeMachine() {
    sources.sysfsRoot = tmp_.path() / "sys";
    sources.mountTable = tmp_.path() / "mountinfo";
    sources.labelFolder = tmp_.path() / "by-label";
    std::filesystem::create_directories(sources.sysfsRoot / "dev" / "block");
    std::filesystem::create_directories(sources.labelFolder);
    writeMounts();
  }

  // A disk with one partition "<disk>1" (or the whole disk when partition is false).
  void addDisk(const std::string& disk, int major, int minor, bool removable, uint64_t sectors,
               bool partition = true) {
    std::filesystem::path diskDir = sources.sysfsRoot / "devices" / "usb" / "block" / disk;
    writeTextFile(diskDir / "removable", removable ? "1\n" : "0\n");
    writeTextFile(diskDir / "size", std::to_string(sectors) + "\n");
    std::filesystem::path dir = diskDir;
    std::string number = std::to_string(major) + ":" + std::to_string(minor);
    if (partition) {
      dir = diskDir / (disk + "1");
      writeTextFile(dir / "partition", "1\n");
      writeTextFile(dir / "size", std::to_string(sectors) + "\n");
      number = std::to_string(major) + ":" + std::to_string(minor + 1);
    }
    std::filesystem::path link = sources.sysfsRoot / "dev" / "block" / number;
    std::filesystem::remove(link);
    std::filesystem::create_directory_symlink(dir, link);
  }

  void setSize(const std::string& disk, uint64_t sectors) {
    writeTextFile(sources.sysfsRoot / "devices" / "usb" / "block" / disk / (disk + "1") / "size",
              std::to_string(sectors) + "\n");
  }

  void addLabel(const std::string& escapedLabel, const std::string& device) {
    std::filesystem::create_symlink("../../" + device, sources.labelFolder / escapedLabel);
  }

  // Mounts device number at a new folder below the temporary folder; returns it.
  std::filesystem::path mount(const std::string& number, const std::string& name, const std::string& root = "/") {
    std::filesystem::path point = tmp_.path() / "media" / name;
    std::filesystem::create_directories(point);
    mounts_.push_back({number, point.string(), root});
    writeMounts();
    return point;
  }

  void unmount(const std::string& name) {
    std::erase_if(mounts_, [&](const Mount& m) { return std::filesystem::path(m.point).filename() == name; });
    writeMounts();
  }

  lp::drives::DriveSources sources;

 private:
  struct Mount {
    std::string number, point, root;
  };
  void writeMounts() {
    // Written to a new file and renamed, so the table notices the change as with the kernel's.
    std::string text = "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
                       "29 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n";
    int id = 100;
    for (const Mount& m : mounts_) {
      std::string escaped;
      for (char c : m.point) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
      text += std::to_string(id++) + " 29 " + m.number + " " + m.root + " " + escaped +
              " rw,nosuid shared:1 - vfat /dev/x" + m.number + " rw\n";
    }
    std::filesystem::path next = sources.mountTable.string() + ".new";
    std::ofstream(next) << text;
    std::filesystem::rename(next, sources.mountTable);
  }
  TempFolder tmp_;
  std::vector<Mount> mounts_;
};

}  // namespace lp::test
