/*
 * Tests for OPML export and import: the export file-name rule, export through a scripted file
 * picker, and import through OpmlImportRun. The OpmlDialogs fixture serves three feeds and
 * installs a modal runner that answers every modal dialog with IDOK without showing it, recording
 * the list and flag of each OPML report dialog. Imports are checked by store channel names,
 * recorded reports, the parent window's enabled state and g_ModalCount, which must be zero after
 * each operation. A loopback server that holds one outline's answer lets a stop arrive mid-import.
 */
#include "feed_dialogs/opml_export.h"
#include "feed_dialogs/opml_import_run.h"

#include "appstate/app_state.h"
#include "dialogs_fixture.h"
#include "panel_fixture.h"
#include "platform/ui_call.h"
#include "scripted_file_picker.h"
#include "shared_dialogs/shared_dialogs.h"

#include <QApplication>
#include <QWidget>

#include <unistd.h>

using namespace lp::feeds;
using lp::test::FeedDialogsTest;

namespace {

TEST(OpmlExportFileName, AddsTheExtensionAndRefusesCharactersNoFileNameCarries) {
  struct Case {
    const char* chosen;
    const char* saved;  // "" when refused
  };
  // ".opml" is added unless the name already ends with it in any case ("list.OPML" is kept,
  // "x.opm" gets it); a comma, semicolon, backslash, question mark or pipe makes the result empty.
  for (const Case& c : {Case{"list", "list.opml"}, Case{"list.OPML", "list.OPML"},
                        Case{"x.opm", "x.opm.opml"}, Case{"a,b", ""}, Case{"a;b.opml", ""},
                        Case{"back\\slash", ""}, Case{"what?", ""}, Case{"pipe|", ""}})
    EXPECT_EQ(OpmlExportFileName(QString::fromUtf8(c.chosen)), QString::fromUtf8(c.saved))
        << c.chosen;
}

// Changes the process's current directory for the life of the object.
class ScopedCurrentDirectory {
 public:
  // The current directory belongs to the whole process, so the change also affects other threads
  // until the destructor restores it.
  explicit ScopedCurrentDirectory(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedCurrentDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

class OpmlDialogs : public FeedDialogsTest {
 protected:
  OpmlDialogs() {
    for (const char* name : {"one", "two", "three"})
      server.put(std::string("/") + name + ".xml",
                 lp::test::rssDocument(name, {{std::string(name) + " 1", "http://v/1.mp4"}}));
    // Only report dialogs are recorded; every other modal dialog also gets IDOK.
    BrindleDialog::SetModalRunner([this](BrindleDialog& dialog) {
      if (auto* report = dynamic_cast<CAddOpmlMsgDlg*>(&dialog))
        reports.push_back({report->m_strFeedList, report->m_bAlreadySubscribed});
      return lp::IDOK;
    });
  }
  // Clears the runner so later tests use the default one.
  ~OpmlDialogs() override { BrindleDialog::SetModalRunner(nullptr); }

  std::vector<std::string> urls(CRSSMamager& store) {
    std::vector<std::string> out;
    for (int i = 0; i < store.GetChannelCount(); ++i) out.push_back(store.GetChannel(i)->url);
    return out;
  }
  // Titles and addresses go into the attributes unescaped, and each call overwrites the same
  // list.opml in the fixture folder.
  std::string writeOpml(const std::vector<std::pair<std::string, std::string>>& outlines) {
    std::string text = "<?xml version=\"1.0\"?><opml><body>";
    for (const auto& [title, url] : outlines)
      text += "<outline title=\"" + title + "\" xmlUrl=\"" + url + "\"/>";
    const std::string path = folder.path().string() + "/list.opml";
    lp::test::writeText(path, text + "</body></opml>");
    return path;
  }

  struct Report {
    QString list;
    bool alreadySubscribed;
    // The defaulted comparison lets whole vectors of reports be compared.
    bool operator==(const Report&) const = default;
  };
  std::vector<Report> reports;
  lp::test::ScriptedFilePicker picker;
  QWidget window;
};

TEST_F(OpmlDialogs, ExportWritesTheChosenPathOutsideTheCurrentDirectoryAndReadsBack) {
  CRSSMamager store(FeedRole::MainProgram, settings);
  for (const char* name : {"one", "two"})
    ASSERT_EQ(store.SubscribeUrl(server.url(std::string("/") + name + ".xml")), 0);
  const std::vector<std::string> subscribed = urls(store);
  lp::test::TempFolder current;
  lp::test::TempFolder chosen;
  // The current directory is an empty folder that must stay empty, showing the file went to the
  // chosen path.
  ScopedCurrentDirectory cwd(current.path());
  // The answer has no extension, so the file written is feeds.opml.
  picker.queueAnswer(QString::fromStdString((chosen.path() / "feeds").string()));

  ASSERT_TRUE(ExportOpmlFile(&window, store));
  ASSERT_EQ(picker.requests().size(), 1u);
  EXPECT_TRUE(picker.requests()[0].save);
  EXPECT_EQ(picker.requests()[0].owner, &window);
  EXPECT_TRUE(std::filesystem::exists(chosen.path() / "feeds.opml"));
  EXPECT_TRUE(std::filesystem::is_empty(current.path()));
  EXPECT_EQ(g_ModalCount.load(), 0);

  while (store.GetChannelCount() > 0) store.DeleteChannel(0, true);
  EXPECT_EQ(store.ImportOpmlAndSave((chosen.path() / "feeds.opml").string()), 0);
  EXPECT_EQ(urls(store), subscribed);
}

TEST_F(OpmlDialogs, ExportRefusesABadNameAndCancelWritesNothing) {
  CRSSMamager store(FeedRole::MainProgram, settings);
  lp::test::TempFolder chosen;
  // The first answer has a refused name and shows message 359 once, owned by the window; the
  // second is a cancel and shows nothing. Both calls return false.
  picker.queueAnswer(QString::fromStdString((chosen.path() / "a,b").string()));
  picker.queueAnswer(std::nullopt);
  EXPECT_FALSE(ExportOpmlFile(&window, store));
  EXPECT_FALSE(ExportOpmlFile(&window, store));
  EXPECT_TRUE(std::filesystem::is_empty(chosen.path()));
  ASSERT_EQ(sink.shown().size(), 1u);
  EXPECT_EQ(sink.shown()[0].text, lp::resString(359));
  EXPECT_EQ(sink.shown()[0].caption, "Lumaport 3");
  EXPECT_EQ(sink.shown()[0].parent, &window);
  EXPECT_EQ(g_ModalCount.load(), 0);
}

TEST_F(OpmlDialogs, ImportSubscribesOnTheWorkerAndReportsBothLists) {
  makeChannel("Known", server.url("/known.xml"));
  writeIndex({{"/Known/channel.xml", "none"}});
  CRSSMamager store(FeedRole::MainProgram, settings);
  const std::string missing = server.url("/missing.xml");
  // Three outlines: one new, one already subscribed, one the server can't deliver.
  const std::string path = writeOpml({{"One", server.url("/one.xml")},
                                      {"Known feed", server.url("/known.xml")},
                                      {"Missing", missing}});
  OpmlImportRun run(store, &window);
  EXPECT_EQ(run.ImportOpmlFile(path), 1);
  EXPECT_EQ(names(store), (std::vector<std::string>{"Known", "one"}));
  // The failed list comes first, by address, then the known feeds by title; each entry ends with a
  // newline.
  EXPECT_EQ(reports, (std::vector<Report>{{QString::fromStdString(missing + "\n"), false},
                                          {QStringLiteral("Known feed\n"), true}}));
  EXPECT_TRUE(window.isEnabled());
  EXPECT_TRUE(QApplication::topLevelWidgets().size() == 1);  // the loading box is gone
  EXPECT_EQ(g_ModalCount.load(), 0);

  // A drop of several files imports them one after the other.
  reports.clear();
  // The same run takes another file; this call returns 2.
  EXPECT_EQ(run.ImportOpmlFile(writeOpml({{"Two", server.url("/two.xml")}})), 2);
  EXPECT_EQ(names(store), (std::vector<std::string>{"Known", "one", "two"}));
  // No report is shown when nothing failed and nothing was already subscribed.
  EXPECT_TRUE(reports.empty());
}

TEST_F(OpmlDialogs, StopEndsTheImportBeforeItsNextOutline) {
  std::atomic<bool> stopAsked{false};
  QObject ui;
  CRSSMamager store(FeedRole::MainProgram, settings);
  OpmlImportRun run(store, &window);
  std::atomic<bool> disabledWhileRunning{false};
  lp::test::LoopbackServer holding([&](const lp::test::HttpRequest& request,
                                       lp::test::HttpConnection& c) {
    // For "/two.xml", substr(1, 9 - 5) gives "two".
    const std::string name = request.target.substr(1, request.target.size() - 5);
    if (name == "two") {
      // The window's closing stops the import while this outline downloads.
      lp::postCall(&ui, [&] {
        disabledWhileRunning = !window.isEnabled();
        stopAsked = true;
        run.Stop();
      });
      // Holds the answer for two until the stop was requested, then waits 20 ms more before
      // answering.
      while (!stopAsked)
        if (!c.pause(20)) return;
      c.pause(20);
    }
    c.send(lp::test::LoopbackServer::response(
        200, lp::test::rssDocument(name, {{name + " 1", "http://v/1.mp4"}})));
  });
  const std::string path = writeOpml({{"One", holding.url("/one.xml")},
                                      {"Two", holding.url("/two.xml")},
                                      {"Three", holding.url("/three.xml")}});
  // The stopped import returns -1; outline two still finishes, and three is never requested.
  EXPECT_EQ(run.ImportOpmlFile(path), -1);
  EXPECT_TRUE(disabledWhileRunning);
  EXPECT_FALSE(lp::test::wasRequested(holding, "/three.xml"));
  EXPECT_EQ(names(store), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(window.isEnabled());
  // Once stopped, the same run refuses any further import.
  EXPECT_EQ(run.ImportOpmlFile(path), -1);  // refused after a stop
}

}  // namespace
