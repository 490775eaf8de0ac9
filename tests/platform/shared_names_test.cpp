// The shared-names table and its gate: every shared name is listed and reached only through the
// gate, the install repairs what a member planted, and the gate neither writes through, hangs on,
// nor silently refuses for good whatever another account put at a name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/install.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "platform/shared_names.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace shared = lp::shared;

// The product's own sources: every program, library and tool, not the tests nor the benches.
std::vector<fs::path> productSources() {
  std::vector<fs::path> out;
  const fs::path top = lp::test::sourceFolder();
  for (auto it = fs::recursive_directory_iterator(top); it != fs::end(it); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() &&
        (name.starts_with(".") || name.starts_with("build") || name == "tests" || name == "bench" ||
         name == "third_party")) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (it->is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".c")) out.push_back(it->path());
  }
  return out;
}

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SharedNames, EveryFixedGlobalNameInTheSourcesIsInTheTable) {
  if (lp::test::sourceFolder().empty()) GTEST_SKIP() << "the run was not told where the sources are";
  // A string literal starting "Global\": the C source writes the backslash twice.
  const std::regex literal(R"re("Global\\\\([^"\\]*)")re");
  size_t seen = 0;
  for (const fs::path& file : productSources()) {
    const std::string text = readText(file);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), literal); it != std::sregex_iterator(); ++it) {
      const std::string rest = (*it)[1];
      if (rest.empty()) continue;  // the prefix alone, as the lock code tests for it
      ++seen;
      const shared::SharedName* listed = shared::find("Global\\" + rest);
      EXPECT_TRUE(listed && listed->kind == shared::Kind::Lock) << "Global\\" << rest << " in " << file;
    }
  }
  EXPECT_GE(seen, 10u);  // the scan found the names at all
}

TEST(SharedNames, SharedFoldersAreReachedOnlyThroughTheGate) {
  if (lp::test::sourceFolder().empty()) GTEST_SKIP() << "the run was not told where the sources are";
  const std::regex getter(R"(\b(commonVideos|commonAppData|commonDocuments|machineLocks|machineRootLocks)\(\))");
  const std::set<std::string> allowed = {"platform/src/paths.cpp", "platform/include/platform/paths.h",
                                         "platform/src/shared_names.cpp"};
  for (const fs::path& file : productSources()) {
    const std::string relative = file.lexically_relative(lp::test::sourceFolder()).string();
    if (allowed.count(relative)) continue;
    const std::string text = readText(file);
    std::smatch m;
    EXPECT_FALSE(std::regex_search(text, m, getter))
        << relative << " reaches a shared folder by " << m.str() << ", not through lp::shared";
  }
}

TEST(SharedNames, TheTableIsWhole) {
  std::set<std::string> names;
  for (const shared::SharedName& n : shared::kSharedNames) {
    if (!n.name.empty()) {
      EXPECT_TRUE(names.insert(std::string(n.name)).second) << n.name;
    }
    const bool file = n.kind != shared::Kind::Folder && n.kind != shared::Kind::Lock;
    EXPECT_EQ(file, n.maxBytes > 0) << n.name;  // every file has a bound, nothing else has one
    if (n.kind == shared::Kind::Lock) {
      EXPECT_TRUE(n.name.starts_with("Global\\")) << n.name;
    }
    // A folder's parents come first, so the install makes them in order.
    if (n.kind == shared::Kind::Folder && n.name.find('/') != std::string_view::npos) {
      const std::string parent(n.name.substr(0, n.name.rfind('/')));
      EXPECT_NE(shared::find(parent), nullptr) << n.name;
      EXPECT_LT(shared::find(parent), &n) << n.name;
    }
  }
}

// The install replaces what a user planted under the lock files of every name of the table: three
// dangling links under the main program's name kept every other user's main program from starting.
TEST(SharedNames, TheInstallRepairsPlantedGlobalLockEntries) {
  if (geteuid() != 0) GTEST_SKIP() << "the install replaces planted lock files only as root";
  lp::test::ScopedRoot root;
  ASSERT_TRUE(lp::install::prepareMachineFolders());
  for (const char* name : {lp::kMainProgramName, lp::kFeedCycleName}) {
    SCOPED_TRACE(name);
    for (const fs::path& file : lp::namedObjectFiles(name)) {
      fs::remove(file);
      fs::create_symlink(root.path() / "nowhere", file);
    }
    bool existed = false;
    EXPECT_EQ(lp::NamedMutex::create(name, true, &existed), nullptr);
    EXPECT_TRUE(existed);  // an unusable entry counts the name as held
  }
  ASSERT_TRUE(lp::install::prepareMachineFolders());
  for (const char* name : {lp::kMainProgramName, lp::kFeedCycleName}) {
    SCOPED_TRACE(name);
    for (const fs::path& file : lp::namedObjectFiles(name)) {
      struct stat st {};
      ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    bool existed = true;
    EXPECT_NE(lp::NamedMutex::create(name, true, &existed), nullptr);
    EXPECT_FALSE(existed);
  }
}

}  // namespace
