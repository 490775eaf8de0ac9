/*
 * Sets up the video page for tests on the shared stage fixture: SetUp resets the dialog hooks and
 * sends the unsupported-file dialogs into lists the tests read, builds the stage, then ties the
 * page to the host window before InitPanel. Clips are made on first request in one temporary
 * folder kept for the whole test binary. Drops are built like a file manager's and wait for the
 * page's import signal.
 */
#include "page_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "phone_clip.h"
#include "platform/local_path.h"

namespace lp::test {

void VideoPageTest::SetUp() {
  PageStageTest::SetUp();
  // Every hook is reset first so no fake from an earlier test stays in place.
  lp::videoDialogs() = {};
  lp::videoDialogs().singleUnsupportedFile = [this](QWidget*, const QString& path) { singleUnsupported << path; };
  lp::videoDialogs().unsupportedFileList = [this](QWidget*, const QString& list) { unsupportedLists << list; };
  ASSERT_NO_FATAL_FAILURE(makeStage(QStringLiteral("CPnItemMovieFileViewerPanel"), QStringLiteral("MovieFileViewerPanel")));
  page_->SetOwnerWindow(&host_);
  host_.relay.page = page_;
  page_->InitPanel();
}

void VideoPageTest::TearDown() {
  // The relay is cleared before the stage goes so it does not point at the page while the stage is
  // torn down.
  host_.relay.page = nullptr;
  PageStageTest::TearDown();
  lp::videoDialogs() = {};
}

namespace {
const fs::path& clipFolder() {
  static TempFolder folder;  // shared by the binary's tests, removed at exit
  return folder.path();
}
}  // namespace

fs::path VideoPageTest::clip(const std::string& name, const cliptest::ClipSpec& spec) {
  const fs::path path = clipFolder() / name;
  // An existing file is reused as is, so a later call with another spec gets the first clip.
  if (!fs::exists(path)) {
    EXPECT_TRUE(cliptest::makeClip(path, spec)) << name;
  }
  return path;
}

fs::path VideoPageTest::phoneClip(const std::string& name) {
  const fs::path path = clipFolder() / name;
  if (!fs::exists(path)) {
    EXPECT_TRUE(makePhoneClip(path)) << name;
  }
  return path;
}

int VideoPageTest::dropData(QMimeData& data, bool onTarget) {
  auto* list = onTarget ? page_->GetTargetList() : page_->GetSourceList();
  bool imported = false;
  auto connection = QObject::connect(page_, &CPnItemMovieFileViewerPanel::dropImported, [&] { imported = true; });
  const int answer = list->OnDrop(&data, QPoint(5, 5));
  QElapsedTimer waited;
  waited.start();
  while (answer != 0 && !imported && waited.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QObject::disconnect(connection);
  return answer;
}

int VideoPageTest::dropFiles(const QStringList& files, bool onTarget) {
  QMimeData data;
  QList<QUrl> urls;
  // As a file manager writes them: the name's bytes, "%XX" for those that are no plain text.
  for (const QString& file : files)
    urls << lp::test::fileUrlOfBytes(lp::localpath::toBytes(file));
  data.setUrls(urls);
  return dropData(data, onTarget);
}

void VideoPageTest::chooseDrive(char letter) {
  page_->RefreshDriveCombo(false);
  auto* combo = page_->SearchChild<CPnItemComboBox>(QStringLiteral("TDriveComboBox"), QStringLiteral("CPnItemComboBox"));
  ASSERT_NE(combo, nullptr);
  for (int i = 0; i < combo->GetStringNumber(); ++i)
    if (combo->GetString(i).mid(1, 1) == QString(QLatin1Char(letter))) combo->SelectString(i);
  page_->OnCommand({QStringLiteral("MovieFileViewerPanel"), QStringLiteral("TDriveChange"), {}, {}});
  ASSERT_EQ(page_->targetDriveLetter(), letter);
}

}  // namespace lp::test
