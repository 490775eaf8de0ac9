// A TV source for tests: capsules are generated clips by id; content id "rec-1" is capsule 1.
#pragma once

#include "clipkit/tv_source.h"

#include <filesystem>
#include <map>
#include <string>

namespace cliptest {

class FakeTv : public clipkit::TvSource {
 public:
  std::map<int, std::filesystem::path> clips;
  int capsuleState(int id) override { return clips.count(id) ? 0 : 1; }
  bool capsuleClip(int id, std::string& path, std::string& title) override {
    if (!clips.count(id)) return false;
    path = title = clips[id].string();
    return true;
  }
  std::string resolveContentId(const std::string& id) override {
    return id == "rec-1" && clips.count(1) ? clips[1].string() : "";
  }
};

}  // namespace cliptest
