/*
 * Writes and removes the status sink's class registration in the machine store's classes root. A
 * fixed script of keys, each with its default and named values, is built around the library's
 * path; registration creates the keys in script order and writes their values. Unregistration
 * deletes the class key and both ProgID keys.
 */
#include "mce_sink/status_sink.h"

#include "platform/registry.h"

#include <string>
#include <utility>
#include <vector>

namespace lp::mce {

using namespace ::mce;
using lp::reg::Hive;
using lp::reg::Key;
using lp::reg::Status;

namespace {

constexpr const char* kClassName = "StatusSink Class";
// Must stay the same class identifier as CLSID_StatusSink, the only class DllGetClassObject
// accepts.
constexpr const char* kClsid = "{C92A4F18-7D36-4E05-B1C8-5A03E6D7F294}";
constexpr const char* kProgId = "LpMceWatch.StatusSink.1";
constexpr const char* kIndependentProgId = "LpMceWatch.StatusSink";
constexpr const char* kCategory = "{FCB0C2A3-9747-4c95-9d02-820AFEDEF13F}";
constexpr const char* kCategoryName = "Media Status Sink";
constexpr const char* kTypeLib = "{2F7D81B4-9E0C-4A62-853B-D4C6A19E07F3}";

// One key of the script: its default value and named values.
struct ScriptKey {
  std::string path;
  std::vector<std::pair<std::string, std::string>> values;  // "" names the default value
};

// Keys are listed parents before children where both appear, e.g. the ProgID key before its CLSID
// subkey.
std::vector<ScriptKey> registrationScript(const std::string& modulePath) {
  const std::string clsidKey = std::string("CLSID\\") + kClsid;
  return {
      {std::string("Component Categories\\") + kCategory, {{"410", kCategoryName}}},
      {kProgId, {{"", kClassName}}},
      {std::string(kProgId) + "\\CLSID", {{"", kClsid}}},
      {kIndependentProgId, {{"", kClassName}}},
      {std::string(kIndependentProgId) + "\\CLSID", {{"", kClsid}}},
      {std::string(kIndependentProgId) + "\\CurVer", {{"", kProgId}}},
      {clsidKey, {{"", kClassName}}},
      {clsidKey + "\\ProgID", {{"", kProgId}}},
      {clsidKey + "\\VersionIndependentProgID", {{"", kIndependentProgId}}},
      {clsidKey + "\\Implemented Categories\\" + kCategory, {{"", kCategoryName}}},
      {clsidKey + "\\InprocServer32", {{"", modulePath}, {"ThreadingModel", "Apartment"}}},
      {clsidKey + "\\TypeLib", {{"", kTypeLib}}},
  };
}

}  // namespace

HRESULT RegisterStatusSink(const std::string& modulePath) {
  // An empty path (the library's own file could not be found) fails before any key is written.
  if (modulePath.empty()) return SELFREG_E_CLASS;
  for (const ScriptKey& scriptKey : registrationScript(modulePath)) {
    const Key key = Key::create(Hive::ClassesRoot, scriptKey.path);
    // The first key or value that cannot be written ends registration; keys already written stay.
    if (!key.valid()) return SELFREG_E_CLASS;
    for (const auto& [name, value] : scriptKey.values)
      if (key.writeString(name, value) != Status::Ok) return SELFREG_E_CLASS;
  }
  return S_OK;
}

HRESULT UnregisterStatusSink() {
  // The component category is shared with other sinks and stays.
  for (const std::string& path :
       {std::string("CLSID\\") + kClsid, std::string(kProgId), std::string(kIndependentProgId)}) {
    const Status status = lp::reg::deleteKey(Hive::ClassesRoot, path);
    // A missing key counts as success, so unregistering twice, or after a registration that
    // stopped early, returns S_OK.
    if (status != Status::Ok && status != Status::NotFound) return SELFREG_E_CLASS;
  }
  return S_OK;
}

}  // namespace lp::mce
