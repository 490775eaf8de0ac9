// AutoPlaySettings over GSettings. g_settings_new ends the process when its schema is missing,
// so the schema is looked up first and the settings are made from it.
#include "autoplay/autoplay_settings.h"

#include <gio/gio.h>

#include <cstring>

namespace lp::autoplay {

namespace {

constexpr char kSchemaId[] = "org.gnome.desktop.media-handling";

// The keys this back end serves; reading any other key would end the process.
bool isOurKey(const std::string& key) { return key == kAutorunNever || key == kAutomountOpen; }

bool hasBooleanKey(GSettingsSchema* schema, const char* name) {
  if (!g_settings_schema_has_key(schema, name)) return false;
  GSettingsSchemaKey* key = g_settings_schema_get_key(schema, name);
  const bool boolean =
      g_variant_type_equal(g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE_BOOLEAN);
  g_settings_schema_key_unref(key);
  return boolean;
}

class GSettingsAutoPlay : public AutoPlaySettings {
 public:
  explicit GSettingsAutoPlay(GSettings* settings) : settings_(settings) {}
  ~GSettingsAutoPlay() override { g_object_unref(settings_); }

  bool read(const std::string& key, bool& value) override {
    if (!isOurKey(key)) return false;
    value = g_settings_get_boolean(settings_, key.c_str()) != FALSE;
    return true;
  }

  bool write(const std::string& key, bool value) override {
    if (!isOurKey(key) || !g_settings_is_writable(settings_, key.c_str())) return false;
    if (!g_settings_set_boolean(settings_, key.c_str(), value ? TRUE : FALSE)) return false;
    g_settings_sync();
    return (g_settings_get_boolean(settings_, key.c_str()) != FALSE) == value;
  }

 private:
  GSettings* settings_;
};

}  // namespace

std::unique_ptr<AutoPlaySettings> openDesktopAutoPlaySettings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;  // no schema installed at all
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchemaId, TRUE);
  if (!schema) return nullptr;
  std::unique_ptr<AutoPlaySettings> settings;
  if (hasBooleanKey(schema, kAutorunNever) && hasBooleanKey(schema, kAutomountOpen))
    settings = std::make_unique<GSettingsAutoPlay>(g_settings_new_full(schema, nullptr, nullptr));
  g_settings_schema_unref(schema);
  return settings;
}

}  // namespace lp::autoplay
