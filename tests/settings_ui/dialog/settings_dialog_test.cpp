/*
 * Drives the settings dialog and the proxy details dialog through Qt widgets and checks the
 * results against the stores and the page model. Tests seed a store first, open the dialog on a
 * page index, run EnsureInitialized before show or any lookup, then act through key events, clicks
 * or the OK and Help handlers. Help viewer and folder picker fakes are installed globally and
 * reset before the assertions.
 */
#include "settings_dialog/settings_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTreeWidget>


#include "brindle/folder_picker.h"
#include "help/html_help.h"
#include "pages_fixture.h"
#include "recording_message_sink.h"
#include "platform/resources.h"
#include "settings_dialog/page_view.h"
#include "settings_pages/transfer_pages.h"
#include "settings_pages/tv_record_page.h"

namespace {

namespace sp = lp::settings_pages;
using lp::test::dword;
using lp::test::putDword;
using lp::test::Store;

// Records each help request, so a test can read the topic string and the context number the dialog
// asked for.
struct RecordingHelp : lp::HelpViewer {
  QStringList topics;
  std::vector<long> contexts;
  void DisplayTopic(const QString& request) override { topics << request; }
  void HelpContext(const QString&, long context) override { contexts.push_back(context); }
};

// Records each caption and always answers "/chosen", as if the user picked that folder.
struct RecordingFolderPicker : lp::FolderPicker {
  QStringList captions;
  bool chooseFolder(QWidget*, const QString& title, QString& folder) override {
    captions << title;
    folder = QStringLiteral("/chosen");
    return true;
  }
};

struct SettingsDialogTest : testing::Test {
  lp::test::ScopedRoot root;
  lp::test::RecordingMessageSink sink;
  // Declared after sink, so it is built after the sink and torn down before it.
  lp::test::ScopedMessageSink installed{sink};
  void SetUp() override {
    lp::test::loadProgramStrings();
  }
  static void press(QWidget* target, int key) {
    // Only a key press is sent, with no release.
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
  }
};

TEST_F(SettingsDialogTest, OpensOnThePhotoPageWithTheTreeOfSevenPages) {
  // Index 7 opens on the photo page. This is the second top-level item, outside the expanded first
  // branch.
  CPnSettingDlg dialog(7);
  dialog.EnsureInitialized();
  dialog.show();
  QTreeWidget* tree = dialog.tree();
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_EQ(tree->topLevelItem(0)->childCount(), 3);  // 309, 311, 314: no TV page
  EXPECT_TRUE(tree->topLevelItem(0)->isExpanded());
  EXPECT_EQ(tree->currentItem(), tree->topLevelItem(1));
  EXPECT_TRUE(dialog.pageView(sp::kPhotoPage)->isVisible());
  EXPECT_FALSE(dialog.pageView(sp::kVideoPage)->isVisible());
  // The page sits the margin right of the tree and below the top.
  const QRect page = dialog.pageView(sp::kPhotoPage)->geometry();
  // QRect::right() is the last pixel inside the tree, so the 1 is subtracted to measure the gap
  // itself.
  EXPECT_EQ(page.left() - tree->geometry().right() - 1, 20);
  EXPECT_EQ(page.top() - tree->geometry().top(), 20);

  tree->setCurrentItem(tree->topLevelItem(0)->child(0));
  EXPECT_TRUE(dialog.pageView(sp::kTransferPage)->isVisible());
  EXPECT_FALSE(dialog.pageView(sp::kPhotoPage)->isVisible());
}

TEST_F(SettingsDialogTest, ATvPlatformAddsTheTvPageUnderTheVideoRoot) {
  // Writing ChannelDataState = 1 under the TV device key is what adds the fourth child under the
  // first root.
  lp::reg::Key::create(lp::reg::Hive::LocalMachine, sp::kKorvoTvDeviceKeyPath)
      .writeDword("ChannelDataState", 1);
  CPnSettingDlg dialog(0);
  dialog.EnsureInitialized();
  dialog.show();
  QTreeWidget* tree = dialog.tree();
  ASSERT_EQ(tree->topLevelItem(0)->childCount(), 4);  // 309, 311, 313, 314
  QTreeWidgetItem* tv = tree->topLevelItem(0)->child(2);
  EXPECT_EQ(tv->text(0), lp::resString(313));
  tree->setCurrentItem(tv);
  lp::settings_dialog::PageView* page = dialog.pageView(sp::kTvPage);
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->isVisible());
  auto* box = qobject_cast<QCheckBox*>(page->item(sp::tv_ids::kRecordCheck));
  const sp::Control& state = dialog.model().page(sp::kTvPage)->control(sp::tv_ids::kRecordCheck);
  EXPECT_EQ(box->text().toStdString(), state.text);
  EXPECT_EQ(box->isEnabled(), state.enabled);
  // The admin-only note shows exactly when the model has disabled the record check box.
  EXPECT_EQ(page->item(sp::tv_ids::kAdminOnlyLine)->isVisible(), !state.enabled);
}

TEST_F(SettingsDialogTest, EnterWorksACheckBoxNothingElseAndEscapeKeepsTheDialogOpen) {
  // The value is read back by its stored name as spelled here. Starting from 0 proves that Return
  // toggled the box to 1.
  putDword(Store::User, "DISPALY", 0);
  CPnSettingDlg dialog(1);
  dialog.EnsureInitialized();
  dialog.show();
  lp::settings_dialog::PageView* page = dialog.pageView(sp::kTransferPage);
  auto* box = qobject_cast<QCheckBox*>(page->item(sp::transfer_ids::kDisplay));
  ASSERT_NE(box, nullptr);
  press(box, Qt::Key_Return);
  EXPECT_TRUE(box->isChecked());
  auto* edit = qobject_cast<QLineEdit*>(page->item(sp::transfer_ids::kDivideTime));
  const QString before = edit->text();
  // Neither Return nor Escape in a line edit may change its text or close the dialog.
  press(edit, Qt::Key_Return);
  press(edit, Qt::Key_Escape);
  EXPECT_EQ(edit->text(), before);
  EXPECT_TRUE(dialog.isVisible());
  dialog.OnOkButton();
  EXPECT_EQ(dword(Store::User, "DISPALY"), 1);
  EXPECT_EQ(dialog.result(), lp::IDOK);
}

// The proxy details are a dialog of their own: Escape from any of its fields cancels it and
// stores nothing.
TEST_F(SettingsDialogTest, EscapeCancelsTheProxyDialog) {
  for (const int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    CSettingProxyDetailDlg dialog(mode);
    dialog.EnsureInitialized();
    dialog.show();
    auto* edit = dialog.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("proxy.invalid"));
    // Both stores are captured after typing, so any write caused by Escape would show up as a
    // difference.
    const auto settings = lp::test::snapshot(Store::Settings);
    const auto user = lp::test::snapshot(Store::User);
    press(edit, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), lp::IDCANCEL);
    EXPECT_EQ(lp::test::snapshot(Store::Settings), settings);
    EXPECT_EQ(lp::test::snapshot(Store::User), user);
  }
}

TEST_F(SettingsDialogTest, HelpOnTheFeedPageOpensItsTopic) {
  // The help path is read from the product store's HELPPATH and must point at an existing file.
  const auto helpFile = root.path() / "Lumaport3.chm";
  lp::test::writeTextFile(helpFile, "help");
  lp::test::keyOf(Store::Product).writeString("HELPPATH", helpFile.string());
  RecordingHelp help;
  lp::SetHelpViewer(&help);
  CPnSettingDlg dialog(3);
  dialog.EnsureInitialized();
  dialog.OnHelpButton();
  // The viewer is cleared before the ASSERT, so an early return leaves no pointer to the local.
  lp::SetHelpViewer(nullptr);
  ASSERT_EQ(help.topics.size(), 1);
  EXPECT_TRUE(help.topics[0].endsWith("::/IDH_SET_RSS")) << help.topics[0].toStdString();
  EXPECT_EQ(help.contexts, std::vector<long>{1450});
}

// The folder dialog's caption: the page's caption string when it names one, else its title.
TEST_F(SettingsDialogTest, FolderPickerCaptionIsThePagesCaptionWhenItNamesOne) {
  RecordingFolderPicker picker;
  lp::setFolderPicker(&picker);
  const sp::PageContext context = lp::settings_dialog::pageContext(nullptr);
  // A nonzero caption id (358) is used as the caption. With 0, the title id 209 is used instead.
  EXPECT_EQ(context.pickFolder(209, 358), std::optional<std::string>("/chosen"));
  context.pickFolder(209, 0);
  lp::setFolderPicker(nullptr);
  EXPECT_EQ(picker.captions, (QStringList{lp::resString(358), lp::resString(209)}));
}

TEST_F(SettingsDialogTest, TypedWaitTimeReachesApplyAndTheViewMirrorsThePresenter) {
  CPnSettingDlg dialog(2);
  dialog.EnsureInitialized();
  lp::settings_dialog::PageView* page = dialog.pageView(sp::kAutoTransPage);
  auto* box = qobject_cast<QCheckBox*>(page->item(sp::transfer_ids::kAutoTransfer));
  auto* edit = qobject_cast<QLineEdit*>(page->item(sp::transfer_ids::kWaitTime));
  // Turning auto-transfer on first shows message 280 under the product caption, then enables the
  // wait-time edit.
  box->click();
  ASSERT_EQ(sink.shown().size(), 1u);
  EXPECT_EQ(sink.shown()[0].text, lp::resString(280));
  EXPECT_EQ(sink.shown()[0].caption, "Lumaport 3");
  EXPECT_TRUE(edit->isEnabled());
  edit->setText("45");
  // setText does not emit textEdited, so the signal is sent by hand to reach the presenter.
  emit edit->textEdited("45");
  EXPECT_EQ(dialog.model().page(sp::kAutoTransPage)->control(sp::transfer_ids::kWaitTime).text, "45");
  dialog.OnOkButton();
  EXPECT_EQ(dword(Store::Settings, "WAIT_TIME"), 45);
  EXPECT_EQ(dword(Store::Settings, "AUTO_TRANSFER"), 1);
}

}  // namespace
