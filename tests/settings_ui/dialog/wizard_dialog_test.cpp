#include "settings_dialog/wizard_dialog.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>


#include <QApplication>
#include <QPointer>

#include "main_window/seams.h"
#include "pages_fixture.h"
#include "platform/resources.h"
#include "settings_pages/wizard.h"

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

TEST_F(WizardDialogTest, CancelBeforeTheConfirmationEndsWithCancel) {
  CWizardDlg wizard;
  wizard.EnsureInitialized();
  wizard.Item<QPushButton>(1097)->click();
  wizard.Item<QPushButton>(1069)->click();
  EXPECT_EQ(wizard.result(), lp::IDCANCEL);
}

// The first run opens the wizard beside the main window, which stays usable; closing it
// reports the result, and a wizard still open goes with its owner without reporting.
TEST_F(WizardDialogTest, TheFirstRunWizardIsAWindowOfItsOwn) {
  const auto openWizard = [] {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* wizard = qobject_cast<CWizardDlg*>(window); wizard && wizard->isVisible())
        return QPointer<CWizardDlg>(wizard);
    return QPointer<CWizardDlg>();
  };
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

}  // namespace
