// The store and context the page presenter tests share.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fileprops/FileInfo.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "settings_pages/page_state.h"
#include "test_support.h"

namespace lp::test {

enum class Store { Settings, User, Product, Utilities };

inline reg::Key keyOf(Store where) {
  using reg::Hive;
  switch (where) {
    case Store::Settings: return reg::Key::create(Hive::CurrentUser, fileprops::kSettingsKeyPath);
    case Store::User: return reg::Key::create(Hive::CurrentUser, fileprops::kUserKeyPath);
    case Store::Product: return reg::Key::create(Hive::LocalMachine, fileprops::kProductKeyPath);
    case Store::Utilities:
      return reg::Key::create(Hive::LocalMachine, fileprops::kUtilitiesKeyPath);
  }
  return {};
}

inline void putDword(Store where, const char* name, uint32_t value) {
  keyOf(where).writeDword(name, value);
}

// The stored DWORD, or -1 when there is none.
inline int64_t dword(Store where, const char* name) {
  uint32_t value = 0;
  return keyOf(where).readDword(name, value) == reg::Status::Ok ? int64_t(value) : -1;
}

// Every value of a key, type and bytes, by name.
using KeySnapshot = std::map<std::string, std::pair<uint32_t, std::vector<uint8_t>>>;
inline KeySnapshot snapshot(Store where) {
  KeySnapshot values;
  const reg::Key key = keyOf(where);
  std::vector<std::string> names;
  key.valueNames(names);
  for (const auto& name : names) {
    reg::Value value;
    key.read(name, value);
    values[name] = {value.type, value.data};
  }
  return values;
}

// Loads the program's strings once (the views and summaries show them).
inline void loadProgramStrings() {
  if (lp::appResources()) return;
  const char* bin = std::getenv("LP_TEST_BIN_DIR");
  lp::setAppResources(lp::ResourceBundle::load("LumaportRes", bin ? bin : ""));
}

// A context that records the messages shown and answers them with `answer`.
struct RecordingPageContext {
  std::vector<std::pair<int, unsigned>> messages;
  int answer = settings_pages::kIdOk;
  bool admin = true;

  settings_pages::PageContext context() {
    settings_pages::PageContext c;
    c.showMessage = [this](int id, unsigned flags) {
      messages.emplace_back(id, flags);
      return answer;
    };
    c.isUserAdmin = [this] { return admin; };
    return c;
  }
};

}  // namespace lp::test
