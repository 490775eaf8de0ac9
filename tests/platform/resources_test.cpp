/*
 * Tests resource bundles loaded by name from a folder, which give strings, images and menus by
 * numeric id, then the picture loader and the external bundle build tool. Each bundle test loads
 * TestRes afresh from the program folder, so no test relies on another's state. The app-wide
 * bundle is set and then cleared within its own test. The build-tool test runs the tool as a child
 * process and judges each case only by its exit code.
 */
#include "platform/resources.h"
#include "platform/paths.h"
#include "platform/process.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lp {
namespace {

namespace fs = std::filesystem;

// TestRes.rcc is built next to the test binary from tests/platform/data/TestRes.
std::string testFolder() { return paths::programFolder().string(); }

TEST(ResourceBundle, StringsFromEveryFileById) {
  auto bundle = ResourceBundle::load("TestRes", testFolder());
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->name(), "TestRes");
  struct Case {
    int id;
    const char* text;
    bool found;
  };
  const Case cases[] = {
      {1, "First", true},
      {2, "Two\tparts\nand a line", true},
      {3, "", true},  // an empty text is still a text
      {100, "From the second file & co", true},
      {65535, "Last id", true},
      {4, "", false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so the check below fails if string() never
    // writes the flag at all.
    bool found = !c.found;
    // Id 4 has no string: the expected text is empty and the flag must come back false, which
    // tells a missing id from id 3's empty text.
    EXPECT_EQ(bundle->string(c.id, &found), QString::fromUtf8(c.text)) << c.id;
    EXPECT_EQ(found, c.found) << c.id;
  }
}

TEST(ResourceBundle, ImagesById) {
  auto bundle = ResourceBundle::load("TestRes", testFolder());
  ASSERT_TRUE(bundle);
  const QImage png = bundle->image(7);
  ASSERT_FALSE(png.isNull());
  EXPECT_EQ(png.size(), QSize(3, 2));
  EXPECT_EQ(png.pixelColor(0, 0), QColor(255, 0, 0));
  const QImage bmp = bundle->image(8);
  ASSERT_FALSE(bmp.isNull());
  EXPECT_EQ(bmp.pixelColor(1, 0), QColor(0, 255, 0));
  // Id 9 has no image, so image() gives a null picture instead of failing the load.
  EXPECT_TRUE(bundle->image(9).isNull());
}

TEST(ResourceBundle, MenusById) {
  auto bundle = ResourceBundle::load("TestRes", testFolder());
  ASSERT_TRUE(bundle);
  const auto bar = bundle->menu(300);
  ASSERT_EQ(bar.size(), 2u);
  EXPECT_TRUE(bar[0].popup);
  EXPECT_EQ(bar[0].text, "&File");
  const auto& file = bar[0].children;
  ASSERT_EQ(file.size(), 4u);
  EXPECT_EQ(file[0].id, 1001);
  EXPECT_EQ(file[0].text, "&Open...\tCtrl+O");
  EXPECT_TRUE(file[1].separator);
  EXPECT_EQ(file[2].text, "&Recent");
  ASSERT_EQ(file[2].children.size(), 1u);
  EXPECT_EQ(file[2].children[0].id, 1010);
  EXPECT_EQ(file[3].text, "E&xit");
  EXPECT_EQ(bar[1].children.at(0).id, 1100);
  // An id with no menu gives an empty list, not an error.
  EXPECT_TRUE(bundle->menu(301).empty());
}

TEST(ResourceBundle, TwoLoadsOfOneBundleStandApart) {
  auto first = ResourceBundle::load("TestRes", testFolder());
  auto second = ResourceBundle::load("TestRes", testFolder());
  ASSERT_TRUE(first && second);
  // Dropping the first load must leave the second whole; any data the two shared would be freed
  // here.
  first.reset();
  EXPECT_EQ(second->string(1), "First");
  EXPECT_FALSE(second->image(7).isNull());
}

TEST(ResourceBundle, MissingOrForeignBundleIsReported) {
  test::TempFolder folder;
  EXPECT_FALSE(ResourceBundle::load("TestRes", folder.path().string()));
  EXPECT_FALSE(ResourceBundle::load("NoSuchRes", testFolder()));
  // A name with ".." parts is refused even though the folder itself holds the bundle.
  EXPECT_FALSE(ResourceBundle::load("../tests/TestRes", testFolder()));
  // An existing file with the right suffix but no resource content must also fail to load.
  std::ofstream(folder.path() / "Broken.rcc") << "not a resource file";
  EXPECT_FALSE(ResourceBundle::load("Broken", folder.path().string()));
}

TEST(ResourceBundle, AppResources) {
  // The app-wide slot takes the loaded bundle; resString reads through it.
  setAppResources(ResourceBundle::load("TestRes", testFolder()));
  ASSERT_TRUE(appResources());
  EXPECT_EQ(resString(100), "From the second file & co");
  setAppResources(nullptr);
  EXPECT_EQ(appResources(), nullptr);
  // With the slot cleared, a known id gives an empty text instead of failing.
  EXPECT_EQ(resString(100), "");
}

// The suffix picks the decoder; a wrong or missing one still reads the picture by its content.
TEST(LoadPicture, ReadsByTheSuffixAndFallsBackToTheContent) {
  test::TempFolder folder;
  QImage picture(3, 2, QImage::Format_RGB32);
  picture.fill(QColor(0, 0, 255));
  picture.setPixelColor(0, 0, QColor(255, 0, 0));
  const auto file = [&](const char* name) {
    return QString::fromStdString((folder.path() / name).string());
  };
  ASSERT_TRUE(picture.save(file("plain.png"), "PNG"));
  ASSERT_TRUE(picture.save(file("LOUD.PNG"), "PNG"));
  ASSERT_TRUE(picture.save(file("picture.bmp"), "BMP"));
  // PNG bytes under a .bmp suffix: the suffix picks the wrong decoder, so only the fallback to the
  // content can read it.
  ASSERT_TRUE(picture.save(file("png-named.bmp"), "PNG"));
  ASSERT_TRUE(picture.save(file("nosuffix"), "PNG"));
  ASSERT_TRUE(picture.save(file("odd.skin"), "PNG"));
  for (const char* name : {"plain.png", "LOUD.PNG", "picture.bmp", "png-named.bmp", "nosuffix", "odd.skin"}) {
    const QImage read = loadPicture(file(name));
    ASSERT_EQ(read.size(), QSize(3, 2)) << name;
    EXPECT_EQ(read.pixelColor(0, 0), QColor(255, 0, 0)) << name;
    EXPECT_EQ(read.pixelColor(2, 1), QColor(0, 0, 255)) << name;
  }
  std::ofstream(folder.path() / "broken.png") << "not a picture";
  EXPECT_TRUE(loadPicture(file("broken.png")).isNull());
  EXPECT_TRUE(loadPicture(file("missing.png")).isNull());
}

// The build tool fails the build on a broken source folder.
TEST(ResourceBundleBuild, FaultsFailTheBuild) {
  // The tool is expected in a tools folder beside the folder that holds the test binary.
  const fs::path tool = paths::programFolder().parent_path() / "tools/lp_bundle_tool";
  ASSERT_TRUE(fs::exists(tool)) << tool;
  struct Case {
    const char* what;
    const char* file;
    const char* text;
    bool builds;
  };
  // Every case adds one file to a source folder that already holds strings/a.tsv with id 1, so
  // "again" under id 1 collides across files. The good case mixes a comment, a blank line and a
  // CRLF ending, which must all be accepted.
  const Case cases[] = {
      {"good", "strings/x.tsv", "# c\n\n5\tfive\r\n", true},
      {"duplicate id across files", "strings/y.tsv", "1\tagain\n", false},
      {"no tab", "strings/y.tsv", "7 seven\n", false},
      {"id out of range", "strings/y.tsv", "65536\tbig\n", false},
      {"unknown escape", "strings/y.tsv", "8\ta\\qb\n", false},
      {"unclosed popup", "menus/5.menu", "popup &File\n item 1 &Open\n", false},
      {"item without id", "menus/5.menu", "item &Open\n", false},
      {"image without id", "images/logo.png", "x", false},
  };
  for (const auto& c : cases) {
    test::TempFolder src, out;
    fs::create_directories(src.path() / "strings");
    std::ofstream(src.path() / "strings/a.tsv") << "1\tone\n";
    fs::create_directories((src.path() / c.file).parent_path());
    std::ofstream(src.path() / c.file) << c.text;
    // Starts at -1, so if run() never sets the code, the build counts as failed.
    int code = -1;
    // run() returning true only means the tool ran; the exit code below decides whether it built.
    ASSERT_TRUE(systemProcessRunner().run(
        tool.string(), {src.path().string(), out.path().string(), "T"}, nullptr, &code))
        << c.what;
    EXPECT_EQ(code == 0, c.builds) << c.what;
  }
}

}  // namespace
}  // namespace lp
