/*
 * Builds two dialogs on BrindleDialog: a batch confirmation that shows the stored video settings,
 * the save folder and an estimated output size, and a size notice with a "don't show again" check
 * box. Each widget is registered under a numeric id with SetDlgItem, and later methods find it
 * again with Item<T>(id) instead of keeping pointers. The confirmation fills its fields in
 * OnInitDialog, and fills them again after the settings dialog returns true. The notice fills the
 * size into its text in OnInitDialog; once it has been shown, its destructor writes the check box
 * back with SetDisplay.
 */
#include "video/page/batch_dialogs.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QVBoxLayout>

#include <array>

#include "brindle/path_edit.h"
#include "fileprops/FileInfo.h"
#include "platform/resources.h"
#include "settings/settings_store.h"
#include "video/model/profiles.h"
#include "video/page/video_dialogs.h"

namespace {

// The first two groups are the ids that widgets are registered under; the kString groups are ids
// looked up with lp::resString.
constexpr int kSummaryBox = 1031, kFolderBox = 1010, kSizeText = 1023, kOkButton = 1085, kCancelButton = 1087,
              kSettingsButton = 1086;
constexpr int kNoticeText = 1135, kDontShowBox = 1024, kNoticeOk = 1133, kNoticeCancel = 1021;
constexpr int kStringMegabytes = 223, kStringKilobytes = 224, kStringDivision = 212, kStringNotice = 15110;
constexpr int kStringOk = 15100, kStringCancel = 15101, kStringSettings = 15111;
constexpr int kStringFolderCaption = 15783, kStringSizeCaption = 15784;
// Bytes per mebibyte (1024 × 1024), so 3145728 bytes shows as "3.00" followed by the megabyte
// string.
constexpr double kMiB = 1048576.0;

// The string of the first name in `names` that equals `stored`, or empty.
QString matchName(const QString& stored, std::initializer_list<std::pair<int, int>> names) {
  // Each pair is (id of a name to compare, id of the line to show), and the first match wins: a
  // stored name equal to resString(338) yields resString(14030). A stored name that matches no
  // pair gives an empty summary line.
  for (const auto& [name, line] : names)
    if (stored == lp::resString(name)) return lp::resString(line);
  return {};
}

// The button is parented to the dialog and registered under its id, so it can be found like any
// other item.
QPushButton* addButton(BrindleDialog* dialog, QHBoxLayout* row, int id, int textId) {
  auto* button = new BrindleButton(lp::resString(textId), dialog);
  row->addWidget(button);
  dialog->SetDlgItem(id, button);
  return button;
}

}  // namespace

CPnMovieDlg::CPnMovieDlg(QWidget* parent) : BrindleDialog(212, parent) {
  setWindowTitle(QStringLiteral("Lumaport 3"));
  // The layout is the summary, then the folder and size rows, then the button row: Settings on the
  // left, a stretch, and OK and Cancel on the right.
  auto* layout = new QVBoxLayout(this);
  auto* summary = new QPlainTextEdit(this);
  summary->setReadOnly(true);
  auto* folder = new lp::PathEdit(this);
  folder->setReadOnly(true);
  auto* size = new QLabel(this);
  layout->addWidget(summary);
  // The folder and the size say what they are: the size estimates the outputs alone, unlike
  // the capacity bar's figure, which adds the device's reserve.
  auto* fields = new QFormLayout;
  fields->addRow(lp::resString(kStringFolderCaption), folder);
  fields->addRow(lp::resString(kStringSizeCaption), size);
  layout->addLayout(fields);
  SetDlgItem(kSummaryBox, summary);
  SetDlgItem(kFolderBox, folder);
  SetDlgItem(kSizeText, size);
  auto* row = new QHBoxLayout;
  connect(addButton(this, row, kSettingsButton, kStringSettings), &QPushButton::clicked, this, [this] { OnSettings(); });
  row->addStretch();
  QPushButton* ok = addButton(this, row, kOkButton, kStringOk);
  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  // Enter is OK; otherwise the first button, "Settings...", would take it.
  ok->setDefault(true);
  connect(addButton(this, row, kCancelButton, kStringCancel), &QPushButton::clicked, this, [this] { OnCancel(); });
  layout->addLayout(row);
}

// m_llTotalMs is read here, so it has to hold the batch length before the dialog opens.
bool CPnMovieDlg::OnInitDialog() {
  RefreshSettingsSummary();
  ShowEstimatedSize(m_llTotalMs);
  return true;
}

void CPnMovieDlg::RefreshSettingsSummary() {
  uint32_t codec = 0, quality = 0, squeezed = 0, sound = 0, divide = 0, minutes = 0;
  GetVideoCodec(&codec);
  GetVideoQuality(&quality);
  GetVideoSqueezed(&squeezed);
  GetVideoSound(&sound);
  GetDivideEnable(&divide);
  GetDivideTime(&minutes);
  std::array<QString, 3> codecNames;
  std::array<QString, 5> qualityNames;
  LoadVideoCodecNames(codecNames);
  LoadVideoQualityNames(qualityNames);
  QStringList lines;
  // Stored indexes are reduced modulo the table size: a codec value of 4 reads codecNames[1]
  // rather than running past the three entries.
  lines << matchName(codecNames[codec % codecNames.size()], {{338, 14030}, {339, 14031}, {14032, 14032}});
  lines << matchName(qualityNames[quality % qualityNames.size()],
                     {{322, 14033}, {383, 387}, {384, 388}, {323, 14034}, {324, 14035}});
  // Values outside the listed ones give an empty line, which the join keeps. The division line is
  // filled only when division is enabled and the minutes are nonzero.
  lines << (squeezed == 0 ? lp::resString(14021) : squeezed == 1 ? lp::resString(14022) : QString());
  lines << (sound == 0 ? lp::resString(208) : sound == 1 ? lp::resString(206) : sound == 2 ? lp::resString(207) : QString());
  lines << (divide != 0 && minutes != 0 ? lp::FormatNumbers(lp::resString(kStringDivision), {minutes}) : QString());
  Item<QPlainTextEdit>(kSummaryBox)->setPlainText(lines.join(QLatin1Char('\n')));
  char folder[kSettingsTextSize];
  GetSaveFolder(folder, sizeof folder);
  Item<QLineEdit>(kFolderBox)->setText(QString::fromUtf8(folder));
}

void CPnMovieDlg::ShowEstimatedSize(int64_t totalMs) {
  auto* size = Item<QLabel>(kSizeText);
  if (!size) return;
  fileprops::CFileInfo info;
  // The byte count is totalMs × (bit rate / 8), using integer division. A rate of 8000 gives 1000
  // per ms, so 60000 ms gives 60,000,000 bytes, shown as "57.22" plus the megabyte string.
  const int64_t bytes = totalMs * (lp::video::GetProfileBitRate(info) / 8);
  size->setText(QString::number(static_cast<double>(bytes) / kMiB, 'f', 2) + lp::resString(kStringMegabytes));
}

void CPnMovieDlg::OnSettings() {
  const auto& settings = lp::videoDialogs().settings;
  // If there is no settings hook, or the hook returns false, the fields stay as they were.
  // Otherwise both the summary and the size are rebuilt, because the size depends on the profile
  // bit rate.
  if (!settings || !settings()) return;
  RefreshSettingsSummary();
  ShowEstimatedSize(m_llTotalMs);
}

QString CPnMovieDlg::SummaryText() const { return Item<QPlainTextEdit>(kSummaryBox)->toPlainText(); }
QString CPnMovieDlg::FolderText() const { return Item<QLineEdit>(kFolderBox)->text(); }
QString CPnMovieDlg::SizeText() const { return Item<QLabel>(kSizeText)->text(); }

CPnDisplayDlg::CPnDisplayDlg(QWidget* parent) : BrindleDialog(228, parent) {
  setWindowTitle(QStringLiteral("Lumaport 3"));
  auto* layout = new QVBoxLayout(this);
  auto* notice = new QLabel(lp::resString(kStringNotice), this);
  notice->setWordWrap(true);
  // The text is plain, so the size filled in later is never read as markup.
  notice->setTextFormat(Qt::PlainText);
  auto* box = new QCheckBox(lp::resString(15112), this);
  layout->addWidget(notice);
  layout->addWidget(box);
  SetDlgItem(kNoticeText, notice);
  SetDlgItem(kDontShowBox, box);
  auto* row = new QHBoxLayout;
  row->addStretch();
  connect(addButton(this, row, kNoticeOk, kStringOk), &QPushButton::clicked, this, [this] { OnOK(); });
  connect(addButton(this, row, kNoticeCancel, kStringCancel), &QPushButton::clicked, this, [this] { OnCancel(); });
  layout->addLayout(row);
}

CPnDisplayDlg::~CPnDisplayDlg() {
  // The window's end keeps the check box, whichever button closed the notice.
  if (m_bShown) SetDisplay(Item<QCheckBox>(kDontShowBox)->isChecked() ? 0 : 1);
}

// For example, 0 or less gives an empty string, 512000 gives "500.00" plus the kilobyte string,
// and 1048576 is the first value shown in megabytes ("1.00").
QString CPnDisplayDlg::SizeText(int64_t bytes) {
  if (bytes <= 0) return {};
  if (bytes < 1048576) return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 2) + lp::resString(kStringKilobytes);
  return QString::number(static_cast<double>(bytes) / kMiB, 'f', 2) + lp::resString(kStringMegabytes);
}

bool CPnDisplayDlg::OnInitDialog() {
  auto* notice = Item<QLabel>(kNoticeText);
  // The label still holds the raw notice string from construction, and FormatText fills the size
  // into it. m_bShown then lets the destructor store the check box; a dialog that never reached
  // this point leaves the setting alone.
  notice->setText(lp::FormatText(notice->text(), SizeText(m_llSize)));
  m_bShown = true;
  return true;
}

// The caller can preset the box before the dialog is shown.
void CPnDisplayDlg::SetDontShowAgain(bool checked) { Item<QCheckBox>(kDontShowBox)->setChecked(checked); }

QString CPnDisplayDlg::NoticeText() const { return Item<QLabel>(kNoticeText)->text(); }
