#include "settings_dialog/wizard_dialog.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>


#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

#include "fakes.h"
#include "key_click.h"
#include "main_window/seams.h"
#include "pages_fixture.h"
#include "platform/resources.h"
#include "settings_pages/wizard.h"
#include "stage_glue/stage_custom.h"

namespace {

namespace sp = lp::settings_pages;
using lp::test::dword;
using lp::test::Store;

struct WizardDialogTest : testing::Test {
  lp::test::ScopedRoot root;
  void SetUp() override {
    lp::test::loadProgramStrings();
  }
};

TEST_F(WizardDialogTest, TheViewWalksToTheConfirmationAndFinishEndsWithOk) {
  CWizardDlg wizard;
  wizard.EnsureInitialized();
  auto* next = wizard.Item<QPushButton>(1097);
  auto* finish = wizard.Item<QPushButton>(1069);
  EXPECT_FALSE(wizard.Item<QPushButton>(1096)->isEnabled());
  next->click();
  EXPECT_FALSE(next->isEnabled());  // no device chosen yet
  auto* devices = wizard.pageWidget()->findChild<QListWidget*>();
  ASSERT_NE(devices, nullptr);
  devices->setCurrentRow(0);  // HVX: the first without the support switches
  EXPECT_TRUE(next->isEnabled());
  next->click();
  next->click();
  ASSERT_EQ(wizard.presenter().page(), sp::kConfirmation);
  auto* summary = wizard.pageWidget()->findChild<QPlainTextEdit*>();
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->toPlainText(), wizard.presenter().summary());
  EXPECT_EQ(dword(Store::Settings, "VIDEO_RECORD_TYPE"), -1);
  next->click();
  EXPECT_FALSE(next->isVisible());
  EXPECT_EQ(finish->text(), lp::resString(307));
  EXPECT_EQ(dword(Store::Settings, "VIDEO_RECORD_TYPE"), 2);
  finish->click();
  EXPECT_EQ(wizard.result(), lp::IDOK);
}

// Walks a fresh wizard to page (device 0, or the custom device last in the list for the
// settings page).
void walkTo(CWizardDlg& wizard, int page, bool custom = false) {
  wizard.EnsureInitialized();
  while (wizard.presenter().page() < page) {
    if (wizard.presenter().page() == sp::kDevice) {
      auto* devices = wizard.pageWidget()->findChild<QListWidget*>();
      devices->setCurrentRow(custom ? devices->count() - 1 : 0);
    }
    wizard.GoNext();
  }
}

// Keys on each page, typed into the shown wizard: Enter presses a focused button, the
// confirmation page swallows Enter and Escape elsewhere, and the device page's arrow keys choose
// a device at once.
TEST_F(WizardDialogTest, KeysByPageAndFocus) {
  enum Focus { kAsShown, kOnPage, kOnBack, kOnNext, kOnFinish };
  struct Case {
    const char* name;
    int page;
    int key;
    Focus focus;
    int pageAfter;
    int result;  // 0 while the wizard stays open
    bool written;
  } cases[] = {
      {"Enter on Next leaves the welcome page", sp::kWelcome, Qt::Key_Return, kOnNext, sp::kDevice, 0, false},
      {"Enter on Cancel cancels", sp::kWelcome, Qt::Key_Return, kOnFinish, sp::kWelcome, lp::IDCANCEL, false},
      {"Escape on the device page cancels", sp::kDevice, Qt::Key_Escape, kOnPage, sp::kDevice, lp::IDCANCEL, false},
      {"Down chooses the first device", sp::kDevice, Qt::Key_Down, kAsShown, sp::kDevice, 0, false},
      {"Enter on Back goes back", sp::kPictureOrSettings, Qt::Key_Return, kOnBack, sp::kDevice, 0, false},
      {"Enter on Next goes on", sp::kPictureOrSettings, Qt::Key_Enter, kOnNext, sp::kConfirmation, 0, false},
      {"the confirmation page swallows Escape", sp::kConfirmation, Qt::Key_Escape, kOnPage, sp::kConfirmation, 0, false},
      {"the confirmation page swallows Enter", sp::kConfirmation, Qt::Key_Return, kOnPage, sp::kConfirmation, 0, false},
      {"Enter on Next writes the settings", sp::kConfirmation, Qt::Key_Return, kOnNext, sp::kFinish, 0, true},
      {"Enter on Finish ends with OK", sp::kFinish, Qt::Key_Return, kOnFinish, sp::kFinish, lp::IDOK, true},
      {"Escape after writing ends with OK", sp::kFinish, Qt::Key_Escape, kOnPage, sp::kFinish, lp::IDOK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lp::test::ScopedRoot fresh;
    CWizardDlg wizard;
    walkTo(wizard, c.page);
    ASSERT_EQ(wizard.presenter().page(), c.page);
    wizard.show();
    wizard.activateWindow();
    ASSERT_TRUE(lp::test::waitUntil([&wizard] {
      QApplication::processEvents();
      return wizard.isActiveWindow();
    }));
    QWidget* focus = c.focus == kOnBack     ? wizard.Item<QPushButton>(1096)
                     : c.focus == kOnNext   ? wizard.Item<QPushButton>(1097)
                     : c.focus == kOnFinish ? wizard.Item<QPushButton>(1069)
                     : c.focus == kOnPage   ? wizard.pageWidget()
                                            : nullptr;
    if (focus) focus->setFocus();
    QWidget* typedInto = QApplication::focusWidget();
    ASSERT_NE(typedInto, nullptr);
    if (focus) {
      ASSERT_EQ(typedInto, focus);
    }
    QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
    QApplication::sendEvent(typedInto, &press);
    EXPECT_EQ(wizard.presenter().page(), c.pageAfter);
    EXPECT_EQ(wizard.result(), c.result);
    EXPECT_EQ(dword(Store::Settings, "VIDEO_RECORD_TYPE") != -1, c.written);
    if (c.key == Qt::Key_Down) {
      auto* devices = wizard.pageWidget()->findChild<QListWidget*>();
      ASSERT_NE(devices, nullptr);
      ASSERT_EQ(devices->selectedItems().size(), 1);
      EXPECT_EQ(devices->row(devices->selectedItems().front()), 0);
      EXPECT_TRUE(wizard.Item<QPushButton>(1097)->isEnabled());
    }
  }
}

// The device page and the codec-and-quality page both offer the support site.
TEST_F(WizardDialogTest, TheDeviceAndSettingsPagesHaveTheSupportSiteButton) {
  for (const auto& [page, custom] : {std::pair{sp::kDevice, false}, std::pair{sp::kPictureOrSettings, true}}) {
    CWizardDlg wizard;
    walkTo(wizard, page, custom);
    ASSERT_EQ(wizard.presenter().customPath(), custom);
    EXPECT_NE(wizard.pageWidget()->findChild<QPushButton*>(QStringLiteral("id1054")), nullptr) << page;
  }
}

// Return in the device list leaves the page and opens nothing, also once Tab has visited the
// support-site button and come back: that button takes no default role either.
TEST_F(WizardDialogTest, ReturnInTheDeviceListPressesNothingAfterTabVisitedTheSupportSite) {
  lp::test::RecordingDesktopOpener opener;
  SetWebUrlOpener(&opener);
  CWizardDlg wizard;
  walkTo(wizard, sp::kDevice);
  wizard.show();
  wizard.activateWindow();
  ASSERT_TRUE(lp::test::waitUntil([&wizard] {
    QApplication::processEvents();
    return wizard.isActiveWindow();
  }));
  auto* devices = wizard.pageWidget()->findChild<QListWidget*>();
  auto* support = wizard.pageWidget()->findChild<QPushButton*>(QStringLiteral("id1054"));
  ASSERT_TRUE(devices && support);
  ASSERT_EQ(QApplication::focusWidget(), devices);
  keyClick(devices, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), support);
  keyClick(support, Qt::Key_Backtab);
  ASSERT_EQ(QApplication::focusWidget(), devices);
  for (const int key : {Qt::Key_Return, Qt::Key_Enter}) keyClick(devices, key);
  SetWebUrlOpener(nullptr);
  EXPECT_EQ(opener.urls, std::vector<std::string>{});
  EXPECT_EQ(wizard.presenter().page(), sp::kDevice);
  EXPECT_EQ(wizard.result(), 0);
  EXPECT_TRUE(wizard.isVisible());
}

TEST_F(WizardDialogTest, CancelBeforeTheConfirmationEndsWithCancel) {
  CWizardDlg wizard;
  wizard.EnsureInitialized();
  wizard.Item<QPushButton>(1097)->click();
  wizard.Item<QPushButton>(1069)->click();
  EXPECT_EQ(wizard.result(), lp::IDCANCEL);
}

// The first run opens the wizard beside the main window, which stays usable; closing it
// reports the result, and a wizard still open goes with its owner without reporting.
QPointer<CWizardDlg> openWizard() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* wizard = qobject_cast<CWizardDlg*>(window); wizard && wizard->isVisible())
      return QPointer<CWizardDlg>(wizard);
  return QPointer<CWizardDlg>();
}

TEST_F(WizardDialogTest, TheFirstRunWizardIsAWindowOfItsOwn) {
  std::vector<bool> results;
  auto runner = lp::settings_dialog::MakeFirstRunWizard();
  runner->Start([&results](bool finished) { results.push_back(finished); });
  QPointer<CWizardDlg> wizard = openWizard();
  ASSERT_TRUE(wizard);
  EXPECT_EQ(wizard->windowModality(), Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  wizard->Item<QPushButton>(1069)->click();  // Cancel on the welcome page
  EXPECT_EQ(results, std::vector<bool>{false});
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(wizard);

  auto second = lp::settings_dialog::MakeFirstRunWizard();
  second->Start([&results](bool finished) { results.push_back(finished); });
  wizard = openWizard();
  ASSERT_TRUE(wizard);
  second.reset();
  EXPECT_FALSE(wizard);
  EXPECT_EQ(results.size(), 1u);
}

// Ending the program with the first-run wizard open finishes it once its settings are written;
// before that it goes without a result, so the next start asks again.
TEST_F(WizardDialogTest, EndingTheProgramFinishesAWizardWhoseSettingsAreWritten) {
  for (const int page : {sp::kConfirmation, sp::kFinish}) {
    SCOPED_TRACE(page);
    lp::test::ScopedRoot fresh;
    std::vector<bool> results;
    auto runner = lp::settings_dialog::MakeFirstRunWizard();
    runner->Start([&results](bool finished) { results.push_back(finished); });
    QPointer<CWizardDlg> wizard = openWizard();
    ASSERT_TRUE(wizard);
    walkTo(*wizard, page);
    runner->EndWithProgram();
    EXPECT_EQ(results, page == sp::kFinish ? std::vector<bool>{true} : std::vector<bool>{});
    runner.reset();
    EXPECT_FALSE(wizard);
  }
}

}  // namespace
