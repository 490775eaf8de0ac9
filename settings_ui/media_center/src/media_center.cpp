/*
 * Reports whether the Media Center recording key opens in the local-machine hive.
 */
#include "media_center/media_center.h"

#include "platform/registry.h"

bool IsMediaCenterPresent() {
  return lp::reg::Key::open(lp::reg::Hive::LocalMachine, kMediaCenterRecordingKey).valid();
}
