#include "page_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "phone_clip.h"
#include "platform/resources.h"

namespace lp::test {

void VideoPageTest::SetUp() {
  ResetAppStateForTests();
  const char* bin = std::getenv("LP_TEST_BIN_DIR");
  const char* source = std::getenv("LP_SOURCE_DIR");
  ASSERT_TRUE(bin && source);
  if (!lp::appResources()) lp::setAppResources(lp::ResourceBundle::load("LumaportRes", bin));
  scopedSink_ = std::make_unique<ScopedMessageSink>(sink_);
  CPnClassFactoryCustom::ClearItemClasses();
  CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemMovieFileViewerPanel"),
                                           [] { return new CPnItemMovieFileViewerPanel; });
  RegisterPlaceholderItems();
  lp::videoDialogs() = {};
  lp::videoDialogs().singleUnsupportedFile = [this](QWidget*, const QString& path) { singleUnsupported << path; };
  lp::videoDialogs().unsupportedFileList = [this](QWidget*, const QString& list) { unsupportedLists << list; };
  lp::SetMainWindow(&host_);
  const QString data = QString::fromUtf8(source) + QStringLiteral("/res/data/");
  stage_ = std::make_unique<CPnStageCustom>();
  ASSERT_TRUE(stage_->Create(&window_, data + QStringLiteral("Clipwright/Data/App.xml"),
                             data + QStringLiteral("Data_Image/IMAGE_PGS")));
  window_.resize(1000, 700);
  window_.show();
  page_ = stage_->Search<CPnItemMovieFileViewerPanel>(QStringLiteral("MovieFileViewerPanel"),
                                                      QStringLiteral("CPnItemMovieFileViewerPanel"));
  ASSERT_NE(page_, nullptr);
  page_->SetOwnerWindow(&host_);
  host_.relay.page = page_;
  page_->InitPanel();
}

void VideoPageTest::TearDown() {
  host_.relay.page = nullptr;
  stage_.reset();
  lp::SetMainWindow(nullptr);
  lp::videoDialogs() = {};
  CPnClassFactoryCustom::ClearItemClasses();
  scopedSink_.reset();
  ResetAppStateForTests();
}

namespace {
const fs::path& clipFolder() {
  static TempFolder folder;  // shared by the binary's tests, removed at exit
  return folder.path();
}
}  // namespace

fs::path VideoPageTest::clip(const std::string& name, const cliptest::ClipSpec& spec) {
  const fs::path path = clipFolder() / name;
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
  for (const QString& file : files) urls << QUrl::fromLocalFile(file);
  data.setUrls(urls);
  return dropData(data, onTarget);
}

QStringList VideoPageTest::sourceTexts(const QString& column) const {
  QStringList texts;
  auto* list = page_->GetSourceList();
  for (int i = 0; i < list->GetElementCount(); ++i) texts << list->GetElement(i)->GetText(column);
  return texts;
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
