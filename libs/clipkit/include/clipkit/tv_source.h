// The TV-software sources of Movie: capsules of the older TV software and content ids of the TV
// platform. Neither exists on Linux, so a real machine has no back end (every capsule then
// "cannot be converted"); tests install a fake that hands out generated clips.
#pragma once

#include <string>

namespace clipkit {

class TvSource {
 public:
  virtual ~TvSource() = default;
  // 0 while the capsule can be converted, else a refusal code.
  virtual int capsuleState(int capsuleId) = 0;
  // The playable file of a capsule and its title; false when there is none.
  virtual bool capsuleClip(int capsuleId, std::string& path, std::string& title) = 0;
  // The recording file a content id stands for; empty when none.
  virtual std::string resolveContentId(const std::string& contentId) = 0;
};

}  // namespace clipkit
