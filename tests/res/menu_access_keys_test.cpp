// Every menu of every bundle: within one popup no two entries share an access key, so a key
// press always reaches the one entry it names.
#include "bundle_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The letter after a single "&" (upper case), 0 when the text has none.
char accessKey(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    return static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
  }
  return 0;
}

// Records each clash of one popup's entries, then looks into its sub-menus.
void findClashes(const std::vector<lp::bundle::MenuItem>& entries, const std::string& where,
                 std::vector<std::string>& clashes) {
  std::map<char, std::string> seen;
  for (const auto& entry : entries) {
    if (entry.separator) continue;
    if (const char key = accessKey(entry.text)) {
      const auto [at, fresh] = seen.emplace(key, entry.text);
      if (!fresh) clashes.push_back(where + ": \"" + at->second + "\" and \"" + entry.text + "\"");
    }
    if (entry.popup) findClashes(entry.children, where + " > " + entry.text, clashes);
  }
}

TEST(MenuAccessKeys, KeysTableOfTheRule) {
  const struct {
    const char* text;
    char key;
  } cases[] = {{"&File", 'F'}, {"Se&ttings...", 'T'}, {"Fish && &chips", 'C'}, {"Plain", 0}, {"End&", 0}};
  for (const auto& c : cases) EXPECT_EQ(accessKey(c.text), c.key) << c.text;
}

TEST(MenuAccessKeys, UniqueWithinEveryPopupOfEveryBundle) {
  const char* source = std::getenv("LP_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  int menus = 0;
  std::vector<std::string> clashes;
  for (const auto& bundle : fs::directory_iterator(fs::path(source) / "res")) {
    const fs::path folder = bundle.path() / "menus";
    if (!fs::is_directory(folder)) continue;
    for (const auto& file : fs::directory_iterator(folder)) {
      std::ifstream in(file.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      std::vector<lp::bundle::MenuItem> menu;
      std::string error;
      ASSERT_TRUE(lp::bundle::parseMenu(text.str(), menu, error)) << file.path() << ": " << error;
      const std::string where = bundle.path().filename().string() + "/" + file.path().filename().string();
      findClashes(menu, where, clashes);
      ++menus;
    }
  }
  EXPECT_GT(menus, 0);
  EXPECT_TRUE(clashes.empty()) << ::testing::PrintToString(clashes);
}

}  // namespace
