// The main program on an X server of the test's own, ended as a session ends it (SIGTERM) with
// its window, the first-run wizard or a box open, and as a crash ends it (kill -9): the next start
// lists what the last close listed. And saved lists cut inside a record: what each keeps.
#include "clip_fixture.h"
#include "photo/saved_list.h"
#include "platform/install.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "settings/settings_store.h"
#include "test_support.h"
#include "video/model/saved_sources.h"
#include "x_test_session.h"

#include <QImage>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace lp::test {
namespace {

constexpr int kProductFolderString = 112;
constexpr int kWizardTitleString = 61000;
constexpr char kCaption[] = "Lumaport 3";

struct ShownWindow {
  std::string name;
  bool dialog = false;  // of the dialog type (the loading box too), not the main window
  bool modal = false;   // a box or dialog that holds the window
};

// The mapped top-level windows of the display (no window manager runs: they are the root's
// children).
std::vector<ShownWindow> shownWindows(xcb_connection_t* conn) {
  std::vector<ShownWindow> shown;
  auto atom = [conn](const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
  };
  const xcb_atom_t nameAtom = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING"), typeAtom = atom("_NET_WM_WINDOW_TYPE"),
                   dialogType = atom("_NET_WM_WINDOW_TYPE_DIALOG"), stateAtom = atom("_NET_WM_STATE"),
                   modalState = atom("_NET_WM_STATE_MODAL");
  const auto holds = [conn](xcb_window_t window, xcb_atom_t property, xcb_atom_t value) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(conn, xcb_get_property(conn, 0, window, property, XCB_ATOM_ATOM, 0, 16), nullptr);
    if (!reply) return false;
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    const int n = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
    const bool found = std::find(values, values + n, value) != values + n;
    std::free(reply);
    return found;
  };
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr);
  const int count = tree ? xcb_query_tree_children_length(tree) : 0;
  const xcb_window_t* children = tree ? xcb_query_tree_children(tree) : nullptr;
  for (int i = 0; i < count; ++i) {
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, children[i]), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (!viewable) continue;
    ShownWindow window;
    if (xcb_get_property_reply_t* name =
            xcb_get_property_reply(conn, xcb_get_property(conn, 0, children[i], nameAtom, utf8, 0, 1024), nullptr)) {
      window.name.assign(static_cast<const char*>(xcb_get_property_value(name)), xcb_get_property_value_length(name));
      std::free(name);
    }
    window.dialog = holds(children[i], typeAtom, dialogType);
    window.modal = holds(children[i], stateAtom, modalState);
    shown.push_back(window);
  }
  std::free(tree);
  return shown;
}

class SessionEnd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.started()) << "Xvfb did not start";
    // Made before the program starts: a loaded machine's server may take a while to answer.
    x_ = xcb_connect(xvfb_.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x_)) << xvfb_.display();
    ASSERT_TRUE(useProgramBundle());
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("WAYLAND_DISPLAY");
    lp::install::prepareMachineFolders();
    SetFirstRun(1);
    ASSERT_TRUE(cliptest::makeClip(clip_, cliptest::tinyClipSpec(1000)));
    fs::copy_file(clip_, otherClip_);
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(photo_.string()), "JPEG"));
    ASSERT_TRUE(picture.save(QString::fromStdString(otherPhoto_.string()), "JPEG"));
  }

  int start(const std::vector<std::string>& args = {}) {
    const std::string program = std::string(std::getenv("LP_TEST_BIN_DIR")) + "/Lumaport3";
    return startProgram(program, args, true, (root_.path() / "stderr").string());
  }
  bool waitForWindow(const std::function<bool(const ShownWindow&)>& wanted) {
    return waitUntil([&] {
      const auto shown = shownWindows(x_);
      return std::any_of(shown.begin(), shown.end(), wanted);
    });
  }
  bool waitForMainWindow() {
    return waitForWindow([](const ShownWindow& w) { return w.name == kCaption && !w.dialog; });
  }
  std::string said() const {
    std::string text;
    lp::files::readAll(root_.path() / "stderr", text);
    return text;
  }

  static fs::path videoList() { return lp::video::OwnSourceListPath(); }
  static fs::path photoList() { return lp::photo::savedListPath(lp::resString(kProductFolderString).toStdString()); }
  // The paths a saved list holds; none when there is no file.
  static std::vector<std::string> videoListed() {
    std::string bytes;
    std::vector<std::string> paths;
    if (!lp::files::readAll(videoList(), bytes)) return paths;
    for (const auto& s : lp::video::ReadSavedSources(bytes, lp::video::SavedListOrigin::Own, "video list")) paths.push_back(s.path);
    return paths;
  }
  static std::vector<std::string> photoListed() {
    std::vector<std::string> paths;
    for (const auto& s : lp::photo::readSavedList(photoList(), {})) paths.push_back(s.path);
    return paths;
  }

  void TearDown() override {
    if (x_) xcb_disconnect(x_);
  }

  ScopedRoot root_;
  XvfbServer xvfb_;
  xcb_connection_t* x_ = nullptr;
  const fs::path clip_ = root_.path() / "clip.mp4";
  const fs::path otherClip_ = root_.path() / "other clip.mp4";
  const fs::path photo_ = root_.path() / "photo.jpg";
  const fs::path otherPhoto_ = root_.path() / "other photo.jpg";
};

// Ended with its window, the wizard or a box open, the program saves its list as File > Exit
// does; the next start lists the clip again (its close keeps it).
TEST_F(SessionEnd, SigtermKeepsTheListedClipWhateverIsOpen) {
  enum class Open { Window, Wizard, Box };
  for (Open open : {Open::Window, Open::Wizard, Open::Box}) {
    SCOPED_TRACE(static_cast<int>(open));
    fs::remove(videoList());
    // The box: the clip given again while the saved list holds it says it is listed already.
    if (open == Open::Box) {
      std::string bytes;
      lp::video::SavedSource saved;
      saved.path = clip_.string();
      saved.contentsType = 1;
      ASSERT_TRUE(lp::video::AppendSavedSource(bytes, saved));
      ASSERT_TRUE(lp::files::writeAtomically(videoList(), bytes, 0600));
    }
    SetFirstRun(open == Open::Wizard ? 0 : 1);
    const int program = start({clip_.string()});
    const std::string wizard = lp::resString(kWizardTitleString).toStdString();
    if (open == Open::Wizard) ASSERT_TRUE(waitForWindow([&](const ShownWindow& w) { return w.name == wizard; })) << said();
    else if (open == Open::Box) ASSERT_TRUE(waitForWindow([](const ShownWindow& w) { return w.name == kCaption && w.modal; })) << said();
    else ASSERT_TRUE(waitForMainWindow()) << said();
    ::kill(program, SIGTERM);
    EXPECT_EQ(finishProgram(program), 0) << said();
    EXPECT_EQ(videoListed(), std::vector<std::string>{clip_.string()});

    SetFirstRun(1);
    const int next = start();
    ASSERT_TRUE(waitForMainWindow()) << said();
    ::kill(next, SIGTERM);
    EXPECT_EQ(finishProgram(next), 0) << said();
    EXPECT_EQ(videoListed(), std::vector<std::string>{clip_.string()});
  }
}

// A run that dies leaves the lists of the last close.
TEST_F(SessionEnd, KillLeavesTheListsOfTheLastClose) {
  const int first = start({clip_.string(), photo_.string()});
  ASSERT_TRUE(waitForMainWindow()) << said();
  ::kill(first, SIGTERM);
  ASSERT_EQ(finishProgram(first), 0) << said();
  const auto videos = videoListed();
  const auto photos = photoListed();
  ASSERT_EQ(videos, std::vector<std::string>{clip_.string()});
  ASSERT_EQ(photos, std::vector<std::string>{photo_.string()});

  const int killed = start();
  ASSERT_TRUE(waitForMainWindow()) << said();
  ::kill(killed, SIGKILL);
  EXPECT_EQ(finishProgram(killed), 128 + SIGKILL);
  EXPECT_EQ(videoListed(), videos);
  EXPECT_EQ(photoListed(), photos);
}

// Sets or clears the immutable flag of a file (root only): every replacement of it then fails.
bool setImmutable(const fs::path& file, bool on) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// A damaged list costs only what is damaged: the whole records of a cut list are listed again,
// records of damaged bytes that name no file are left out, something else at a list's name is
// set aside, and a list that cannot be saved stays as it was. Each time one line names the file.
// A list of nothing whole leaves no file at the close.
TEST_F(SessionEnd, ADamagedListKeepsItsWholeRecords) {
  const auto videoRecords = [&] {
    std::string bytes;
    for (const fs::path& clip : {clip_, otherClip_}) {
      lp::video::SavedSource saved;
      saved.path = clip.string();
      saved.contentsType = 1;
      EXPECT_TRUE(lp::video::AppendSavedSource(bytes, saved));
    }
    return bytes;
  };
  const auto photoRecords = [&] {
    std::vector<lp::photo::SavedStill> stills(2);
    stills[0].path = photo_.string();
    stills[1].path = otherPhoto_.string();
    for (auto& still : stills) still.contentType = 1;
    return lp::photo::encodeSavedList(stills, {});
  };
  const auto write = [](std::string bytes) {
    return [bytes](const fs::path& file) { ASSERT_TRUE(lp::files::writeAtomically(file, bytes, 0600)); };
  };
  std::string noise(4 * lp::video::kSavedSourceRecordSize, '\0');
  std::mt19937 random(65);
  for (char& byte : noise) byte = char(random());
  // What an earlier release saved of a photo given by a name that is no text.
  std::vector<lp::photo::SavedStill> ghost(1);
  ghost[0].path = (root_.path() / "Caf? photo.jpg").string();
  ghost[0].contentType = 0;
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    fs::path (*file)();
    std::vector<std::string> (*listed)();
    std::function<void(const fs::path&)> plant;
    std::vector<std::string> kept;
  } cases[] = {
      {"video, cut inside the last record", videoList, videoListed,
       write(videoRecords().substr(0, 2 * lp::video::kSavedSourceRecordSize - 1)), {clip_.string()}},
      {"video, cut inside the first record", videoList, videoListed, write(videoRecords().substr(0, 100)), {}},
      {"photo, cut inside the last record", photoList, photoListed,
       write(photoRecords().substr(0, 2 * lp::photo::kSavedStillRecordSize - 1)), {photo_.string()}},
      {"photo, cut inside the first record", photoList, photoListed, write(photoRecords().substr(0, 100)), {}},
      {"video, random bytes", videoList, videoListed, write(noise), {}},
      {"photo, a record of no type naming no file", photoList, photoListed, write(lp::photo::encodeSavedList(ghost, {})), {}},
      {"video, a folder at its name", videoList, videoListed, [](const fs::path& file) { fs::create_directory(file); }, {}},
      {"photo, a folder at its name", photoList, photoListed, [](const fs::path& file) { fs::create_directory(file); }, {}},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (root) {
    const auto immutable = [write](std::string bytes) {
      return [write, bytes](const fs::path& file) {
        write(bytes)(file);
        ASSERT_TRUE(setImmutable(file, true));
      };
    };
    // The close changes each list (the other clip or photo goes), and cannot save it.
    all.push_back({"video, immutable", videoList, videoListed, immutable(videoRecords().substr(0, lp::video::kSavedSourceRecordSize)),
                   {clip_.string()}});
    all.push_back({"photo, immutable", photoList, photoListed, immutable(photoRecords().substr(0, lp::photo::kSavedStillRecordSize)),
                   {photo_.string()}});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    for (const fs::path& file : {videoList(), photoList()}) {
      setImmutable(file, false);
      fs::remove_all(file);
      for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with(file.filename().string() + ".damaged-")) fs::remove_all(entry.path());
    }
    c.plant(c.file());
    const bool changes = std::string(c.name).ends_with("immutable");
    const int program = start(changes ? std::vector<std::string>{otherClip_.string(), otherPhoto_.string()} : std::vector<std::string>{});
    ASSERT_TRUE(waitForMainWindow()) << said();
    ::kill(program, SIGTERM);
    ASSERT_EQ(finishProgram(program), 0) << said();
    EXPECT_EQ(c.listed(), c.kept);
    EXPECT_EQ(fs::is_regular_file(c.file()), !c.kept.empty());
    // One line names the file.
    std::istringstream lines(said());
    int naming = 0;
    for (std::string line; std::getline(lines, line);) naming += line.find(c.file().string()) != std::string::npos;
    EXPECT_EQ(naming, 1) << said();
  }
  for (const fs::path& file : {videoList(), photoList()}) setImmutable(file, false);
}

}  // namespace
}  // namespace lp::test
