// The photo page when the card goes away while its list loads, and a turn kept in the saved
// list across a change of the user's locale.
#include <QApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>

#include "photo/file_times.h"
#include "photo_page_fixture.h"
#include "shared_dialogs/shared_dialogs.h"

namespace lp::test {
namespace {

TEST_F(PhotoPageTest, ACardPulledWhileItsListLoadsEndsTheLoadAtTheFirstMissingPhoto) {
  const fs::path folder = card_ / "DCIM/100LPORT";
  const QString first = photo("LPST0001.JPG", 0, "", folder);
  constexpr int kPhotos = 300;
  for (int i = 2; i <= kPhotos; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "LPST%04d.JPG", i);
    fs::copy_file(first.toStdString(), folder / name);
  }
  // As soon as the loader has filled one element, the card is pulled: its folder goes and
  // the drive table no longer knows E:. The loader waits after its first photo until the card
  // is gone, so photos are left unread however the threads are scheduled.
  const fs::path pulled = folder_.path() / "pulled";
  bool pulledOut = false;
  std::promise<void> cardGone;
  std::future<void> cardGoneSeen = cardGone.get_future();
  bool loaderWaited = false;
  page_->m_fnLoaderPhotoDone = [&](int index) {
    if (index != 0) return;
    loaderWaited = cardGoneSeen.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
  };
  QTimer watch;
  watch.setInterval(0);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    List* target = page_->GetTargetList();
    if (pulledOut || !target) return;
    for (int i = 0; i < target->GetElementCount() && !pulledOut; ++i)
      pulledOut = !target->GetElement(i)->GetText(QStringLiteral("FileName")).isEmpty();
    if (!pulledOut) return;
    fs::rename(card_, pulled);
    lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({}));
    watch.stop();
    cardGone.set_value();
  });
  watch.start();
  chooseCard();  // returns once the loader ended and was joined
  page_->m_fnLoaderPhotoDone = nullptr;
  settle();
  ASSERT_TRUE(pulledOut);
  ASSERT_TRUE(loaderWaited);
  EXPECT_FALSE(watch.isActive());

  // The file-load box is gone and the list is shown again.
  List* target = page_->GetTargetList();
  EXPECT_TRUE(target->IsVisible());
  for (QWidget* widget : QApplication::topLevelWidgets())
    EXPECT_FALSE(qobject_cast<CFileLoadDlg*>(widget) && widget->isVisible());

  // One element per photo listed at the start; only a leading run of them, in the card's
  // order, got their texts before the loader met a missing photo and stopped. The rest keep
  // their names and nothing else.
  const auto& entries = page_->GetTargetFiles();
  ASSERT_EQ(int(entries.size()), kPhotos);
  ASSERT_EQ(target->GetElementCount(), kPhotos);
  std::set<QString> loaded, blank;
  for (int i = 0; i < kPhotos; ++i) {
    CPnItemListViewElement* element = target->GetElement(i);
    const bool texted = !element->GetText(QStringLiteral("FileName")).isEmpty();
    EXPECT_EQ(texted, !element->GetText(QStringLiteral("Size")).isEmpty());
    (texted ? loaded : blank).insert(element->GetName());
  }
  ASSERT_FALSE(loaded.empty());
  ASSERT_FALSE(blank.empty());
  for (size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(loaded.count(QString::fromStdString(entries[i].path)), i < loaded.size() ? 1u : 0u) << i;
  for (const QString& name : blank) EXPECT_FALSE(QFileInfo::exists(name));
  EXPECT_TRUE(sink_.shown().empty());
  EXPECT_EQ(fs::exists(pulled / "DCIM/100LPORT/LPST0001.JPG"), true);
}

// Sets the default locale for a test and puts the previous one back.
class ScopedDefaultLocale {
 public:
  ScopedDefaultLocale() = default;
  ~ScopedDefaultLocale() { QLocale::setDefault(before_); }
  ScopedDefaultLocale(const ScopedDefaultLocale&) = delete;
  ScopedDefaultLocale& operator=(const ScopedDefaultLocale&) = delete;

 private:
  QLocale before_;
};

TEST_F(PhotoPageTest, ATurnSavedUnderOneLocaleIsKeptUnderAnother) {
  const struct {
    QLocale saved, restored;
  } cases[] = {{QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany)},
               {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::English, QLocale::UnitedStates)}};
  const QRegularExpression keptForm(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
  ScopedDefaultLocale guard;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved.name().toStdString() + " -> " + c.restored.name().toStdString());
    const QString path = photo("turned" + std::to_string(n++) + ".jpg");
    const std::string key = path.toStdString();
    QLocale::setDefault(c.saved);
    page_->AddSourceFileList({path});
    page_->GetSourceList()->SetElementSelect(0, true);
    page_->RotateSelected90();
    ASSERT_EQ(page_->GetFileInfo()->GetFileOrientaion(key), 6);
    const std::string stored = page_->GetFileInfo()->GetFileUpdateTime(key);
    EXPECT_TRUE(keptForm.match(QString::fromStdString(stored)).hasMatch()) << stored;
    page_->SaveSourceList();

    QLocale::setDefault(c.restored);
    makeStage();
    EXPECT_EQ(names(page_->GetSourceList()), QStringList{path});
    EXPECT_EQ(page_->GetFileInfo()->GetFileUpdateTime(key), stored);
    EXPECT_EQ(lp::photo::updateTimeText(key), stored);
    EXPECT_EQ(page_->GetFileInfo()->GetFileOrientaion(key), 6);
    // Empty the list for the next case.
    page_->GetSourceList()->DeleteElementAll();
    page_->GetFileInfo()->Delete(key);
  }
}

}  // namespace
}  // namespace lp::test
