/*
 * Tests for the feed dialogs: the add-channel dialog, channel information and episode properties.
 * The add helper types an address and calls the Add handler directly. The AddChannelDialog fixture
 * prepares a store with one indexed channel plus feeds on the test server, and each check looks at
 * the dialog's result, the message sink and the feed folder's files. The information dialogs are
 * filled from channel or item values and checked field by field, including that every label shows
 * plain text.
 */
#include "feed_dialogs/feed_dialogs.h"

#include "dialogs_fixture.h"
#include "feeds/rss_manager.h"
#include "platform/process.h"
#include "platform/ui_call.h"
#include "stage_glue/stage_custom.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

using namespace lp::feeds;
using lp::test::FeedDialogsTest;

namespace {

// Types url into the add dialog and presses Add.
void add(CRSSAddChannelURLDlg& dialog, const std::string& url) {
  // Initializes the dialog before looking up the edit box, then calls the Add handler instead of
  // simulating a click.
  dialog.EnsureInitialized();
  dialog.Item<QLineEdit>(CRSSAddChannelURLDlg::kUrlEditId)->setText(QString::fromStdString(url));
  dialog.OnAddClicked();
}

// Multi-line boxes are read as plain text; any other id is read as a one-line edit.
QString field(const BrindleDialog& dialog, int id) {
  if (auto* box = dialog.Item<QPlainTextEdit>(id)) return box->toPlainText();
  return dialog.Item<QLineEdit>(id)->text();
}

// Holds when the dialog has no labels; one label in any other text format makes it false.
bool everyLabelIsPlain(const QWidget& dialog) {
  for (const QLabel* label : dialog.findChildren<QLabel*>())
    if (label->textFormat() != Qt::PlainText) return false;
  return true;
}

class AddChannelDialog : public FeedDialogsTest {
 protected:
  // "Known" is already subscribed and indexed; old.xml declares RSS version 0.91; big.xml is one
  // byte over kTypedFeedLimit.
  AddChannelDialog() {
    known = server.url("/known.xml");
    makeChannel("Known", known);
    writeIndex({{"/Known/channel.xml", "none"}});
    server.put("/news.xml", lp::test::rssDocument("News", {{"one", "http://v/one.mp4"}}));
    server.put("/old.xml", lp::test::rssDocument("Old", {}, "0.91"));
    server.put("/big.xml", std::string(kTypedFeedLimit + 1, 'x'));
  }
  std::string known;
};

TEST_F(AddChannelDialog, EachFailureShowsItsMessageAndKeepsTheDialogOpen) {
  // ftp80 has 6 + 74 = 80 characters and ftp81 has 81; the cases expect the 81-character address
  // in message 292 as its first 80 characters plus "...".
  const std::string ftp80 = "ftp://" + std::string(74, 'a');
  const std::string ftp81 = ftp80 + "b";
  struct Case {
    std::string url;
    int message;
    std::string argument;
  };
  const std::vector<Case> cases = {
      {ftp80, 292, ftp80},
      {ftp81, 292, ftp80 + "..."},
      {known, 293, known},
      {server.url("/missing.xml"), 292, server.url("/missing.xml")},  // the server fails: 292
      {server.url("/big.xml"), 294, server.url("/big.xml")},          // over the bound: 294
      {server.url("/old.xml"), 294, server.url("/old.xml")},          // not RSS 2.0
  };
  CRSSMamager store(FeedRole::MainProgram, settings);
  const auto before = feedFolderFiles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Each case gets its own sink, so every case must show exactly one message of its own.
    lp::test::RecordingMessageSink caseSink;
    lp::test::ScopedMessageSink scoped(caseSink);
    CRSSAddChannelURLDlg dialog(nullptr, &store);
    add(dialog, c.url);
    EXPECT_NE(dialog.result(), lp::IDOK);
    EXPECT_EQ(dialog.GetFeedFile(), "");
    ASSERT_EQ(caseSink.shown().size(), 1u);
    EXPECT_EQ(caseSink.shown()[0].text, message(c.message, c.argument));
    EXPECT_EQ(caseSink.shown()[0].caption, "Lumaport 3");
    EXPECT_EQ(caseSink.shown()[0].flags, unsigned(lp::MB_ICONEXCLAMATION));
    EXPECT_EQ(caseSink.shown()[0].parent, &dialog);
    // An unchanged folder shows that no failure leaves a downloaded temp file behind.
    EXPECT_EQ(feedFolderFiles(), before);
  }
}

TEST_F(AddChannelDialog, AFeedNamedLikeTheIndexLeavesTheIndexAlone) {
  server.put("/x/channelInfo.xml", lp::test::rssDocument("Index", {{"one", "http://v/i.mp4"}}));
  const std::string url = server.url("/x/channelInfo.xml");
  CRSSMamager store(FeedRole::MainProgram, settings);
  const std::string indexText = lp::test::readText(feeds + "/channelInfo.xml");
  CRSSAddChannelURLDlg dialog(nullptr, &store);
  // The trailing newline is dropped: GetUrl returns the address without it.
  add(dialog, url + "\n");
  ASSERT_EQ(dialog.result(), lp::IDOK);
  EXPECT_TRUE(sink.shown().empty());
  EXPECT_EQ(dialog.GetUrl(), url);
  EXPECT_EQ(lp::test::readText(feeds + "/channelInfo.xml"), indexText);
  EXPECT_NE(std::filesystem::path(dialog.GetFeedFile()).filename(), "channelInfo.xml");

  // What the panel does after OK.
  EXPECT_GE(store.SubscribeChannel(dialog.GetFeedFile(), dialog.GetUrl()), 0);
  EXPECT_TRUE(store.DeleteStoreTempFile(dialog.GetFeedFile()));
  EXPECT_EQ(names(store), (std::vector<std::string>{"Known", "Index"}));
  EXPECT_EQ(index().size(), 2u);
  EXPECT_EQ(feedFolderFiles(), (std::set<std::string>{kChannelInfoFileName, kChannelInfoCopyFileName}));
}

TEST_F(AddChannelDialog, WhileTheFeedDownloadsTheControlsWaitAndCancelIsIgnored) {
  CRSSMamager store(FeedRole::MainProgram, settings);
  CRSSAddChannelURLDlg dialog(nullptr, &store);
  std::atomic<bool> looked{false};
  bool addEnabled = true;
  // The handler runs on the server's thread: it posts a call to the dialog's thread that records
  // the Add button state and presses Cancel, then holds the answer until that call has run. A
  // false pause ends the handler without answering.
  lp::test::LoopbackServer holding([&](const lp::test::HttpRequest&, lp::test::HttpConnection& c) {
    lp::postCall(&dialog, [&] {
      addEnabled = dialog.GetDlgItem(CRSSAddChannelURLDlg::kAddButtonId)->isEnabled();
      dialog.OnCancel();
      looked = true;
    });
    while (!looked)
      if (!c.pause(10)) return;
    c.send(lp::test::LoopbackServer::response(200, lp::test::rssDocument("Slow", {})));
  });
  add(dialog, holding.url("/slow.xml"));
  // Add was disabled during the download and Cancel was ignored, so the dialog still ends with
  // IDOK and Add enabled again.
  EXPECT_FALSE(addEnabled);
  EXPECT_EQ(dialog.result(), lp::IDOK);
  EXPECT_TRUE(dialog.GetDlgItem(CRSSAddChannelURLDlg::kAddButtonId)->isEnabled());
  EXPECT_TRUE(store.DeleteStoreTempFile(dialog.GetFeedFile()));
}

TEST_F(AddChannelDialog, WithoutAStoreAddOnlyReadsTheAddress) {
  // With a null store, Add keeps the text as typed, without checks or messages.
  CRSSAddChannelURLDlg dialog(nullptr, nullptr);
  add(dialog, "not a url");
  EXPECT_EQ(dialog.GetUrl(), "not a url");
  EXPECT_TRUE(sink.shown().empty());
  EXPECT_TRUE(everyLabelIsPlain(dialog));
}

// Records each address it is asked to open and reports success; opening a document always fails.
class RecordingOpener : public lp::DesktopOpener {
 public:
  bool openDocument(const std::string&) override { return false; }
  bool openUrl(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  std::vector<std::string> opened;
};

TEST_F(FeedDialogsTest, ChannelInformationShowsFeedTextsAsPlainText) {
  CRSSChannelInfo channel("http://f/feed.xml");
  channel.name = "<b>News</b>";
  channel.description = "<p>Hello <b>world</b></p><br>line <a href=\"x\">two</a>";
  channel.link = "https://example.org/home";
  channel.savedFolder = feeds + "/News";
  // The check below expects the newline to become a space, which gives two spaces before the time.
  channel.updateTime = "2026/12/15\n 01:02:03";
  CRSSChannelIntroDlg dialog;
  dialog.SetChannel(channel);
  dialog.EnsureInitialized();
  EXPECT_EQ(field(dialog, 1103), "<b>News</b>");  // a one-line field never renders markup
  // Markup is stripped from the description, with line breaks kept as newlines.
  EXPECT_EQ(field(dialog, 1106), "Hello world\nline two");
  EXPECT_EQ(field(dialog, 1108), "http://f/feed.xml");
  EXPECT_EQ(field(dialog, 1100), QString::fromStdString(feeds + "/News"));
  EXPECT_EQ(field(dialog, 1101), "2026/12/15  01:02:03");
  EXPECT_TRUE(everyLabelIsPlain(dialog));

  RecordingOpener opener;
  // The opener is installed only for this call and removed afterwards.
  SetWebUrlOpener(&opener);
  dialog.OnOpenChannelLink();
  SetWebUrlOpener(nullptr);
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.org/home"});
}

TEST_F(FeedDialogsTest, EpisodePropertiesShowSizeInKilobytesAndPlainDescription) {
  struct Case {
    int64_t size;
    const char* shown;
  };
  // 1024 shows nothing while 1025 shows "1 KB"; 2047 still shows "1 KB" and 2048 "2 KB", so the
  // kilobytes are rounded down.
  for (const Case& c : {Case{1024, ""}, Case{1025, "1 KB"}, Case{2047, "1 KB"}, Case{2048, "2 KB"}}) {
    CRSSItemInfo item;
    item.itemTitle = "Episode <i>1</i>";
    item.itemDescription = "<img src=\"x\"><p></p>";
    item.itemSize = c.size;
    item.channelFolder = feeds + "/News";
    CRSSItemPropertyDlg dialog;
    dialog.SetItem(item);
    dialog.EnsureInitialized();
    EXPECT_EQ(field(dialog, 1119), c.shown) << c.size;
    EXPECT_EQ(field(dialog, 1129), "Episode <i>1</i>");
    // A description of only an image and an empty paragraph leaves no text.
    EXPECT_EQ(field(dialog, 1130), "");
    EXPECT_EQ(field(dialog, 1120), QString::fromStdString(feeds + "/News"));
    EXPECT_TRUE(everyLabelIsPlain(dialog));
  }
}

}  // namespace
