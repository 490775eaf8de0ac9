/*
 * Implements the shared dialogs. Each constructor builds its widgets and registers them with
 * SetDlgItem under numeric ids, which OnInitDialog and the handlers then look up with Item. The
 * movie capability dialog needs SetFormatList before it is shown. Its combos carry resource string
 * ids, and OnOK turns the chosen ids into setting indices by matching texts against the settings'
 * name tables. It then stores the MOVIE_SQUEEZED and MOVIE_QUALITY profile and hands it to
 * SetMovieSettingsToINI. The file-load box shows progress posted from any thread.
 */
#include "shared_dialogs/shared_dialogs.h"

#include "fileprops/FileInfo.h"
#include "help/html_help.h"
#include "platform/local_path.h"
#include "platform/resources.h"
#include "platform/ui_call.h"
#include "settings/settings_store.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QThread>
#include <QVBoxLayout>

namespace {

constexpr int kIdsFilesNotAdded = 111;
constexpr int kIdsFilesNotFound = 389;
constexpr int kIdsFeedsNotAdded = 296;
constexpr int kIdsFeedsSubscribed = 297;
constexpr int kIdsLoading = 362;
constexpr int kBitmapWarning = 363;
constexpr int kBitmapDone = 229;

// String ids of the capability dialog.
constexpr int kTypeTapeling = 331;
constexpr int kTypeTapelingSmall = 332;
constexpr int kTypeCard = 337;
constexpr int kCodecMain = 338;
constexpr int kCodecBaseline = 339;
constexpr int kCodecSimple = 14032;
constexpr int kSizeHigh = 322;
constexpr int kSizeStandard = 323;
constexpr int kSizeLow = 324;
constexpr int kSqueezeLetterbox = 2;
constexpr int kSqueezeZoom = 3;

constexpr int kComboOutputType = 1066;
constexpr int kComboCodec = 1067;
constexpr int kComboSize = 1132;
constexpr int kRadioLetterbox = 1143;
constexpr int kRadioZoom = 1144;
constexpr int kFitWholePicture = 14021;
constexpr int kFitFillScreen = 14022;

// Answers an empty pixmap when there are no application resources.
QPixmap bitmap(int id) {
  lp::ResourceBundle* bundle = lp::appResources();
  return bundle ? QPixmap::fromImage(bundle->image(id)) : QPixmap();
}

// A message with a picture beside it and a read-only list of outside names below.
void buildListDialog(BrindleDialog& dialog, int listId, int pictureId) {
  auto* layout = new QVBoxLayout(&dialog);
  auto* row = new QHBoxLayout;
  auto* picture = new QLabel(&dialog);
  auto* text = new QLabel(&dialog);
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  // The message label has no dialog id; setListDialogTexts finds it by this object name.
  text->setObjectName(QStringLiteral("message"));
  row->addWidget(picture);
  row->addWidget(text, 1);
  layout->addLayout(row);
  auto* list = new QPlainTextEdit(&dialog);  // plain text: names are never markup
  list->setReadOnly(true);
  layout->addWidget(list);
  auto* ok = new BrindleButton(QStringLiteral("OK"), &dialog);
  QObject::connect(ok, &QPushButton::clicked, &dialog, [&dialog] { dialog.OnOK(); });
  layout->addWidget(ok, 0, Qt::AlignRight);
  dialog.SetDlgItem(listId, list);
  dialog.SetDlgItem(pictureId, picture);
  dialog.SetDlgItem(lp::IDOK, ok);
}

void setListDialogTexts(BrindleDialog& dialog, int listId, int pictureId, const QString& list,
                        int textId, int bitmapId) {
  dialog.Item<QPlainTextEdit>(listId)->setPlainText(list);
  dialog.findChild<QLabel*>(QStringLiteral("message"))->setText(lp::resString(textId));
  dialog.Item<QLabel>(pictureId)->setPixmap(bitmap(bitmapId));
}

// Returns the index of the first non-empty name equal to text, or -1 if there is none. Empty names
// are skipped, so a string that failed to load cannot match an empty text.
int indexOfText(const QString& text, const auto& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (!names[i].isEmpty() && names[i] == text) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

CAddFileMsgDlg::CAddFileMsgDlg(QWidget* parent) : BrindleDialog(366, parent) {
  setWindowTitle(lp::resString(61000));
  buildListDialog(*this, 1155, 1156);
}

QString CAddFileMsgDlg::ListText(const QStringList& paths) {
  QString list;
  for (const QString& path : paths) list += path + QStringLiteral("\r\n");
  return list;
}

bool CAddFileMsgDlg::OnInitDialog() {
  Item<QPlainTextEdit>(1155)->setPlainText(lp::localpath::shown(m_strFileList));
  if (mode_ == 1 || mode_ == 2) {
    setListDialogTexts(*this, 1155, 1156, m_strFileList,
                       mode_ == 1 ? kIdsFilesNotAdded : kIdsFilesNotFound, kBitmapWarning);
  }
  return true;
}

CAddOpmlMsgDlg::CAddOpmlMsgDlg(QWidget* parent) : BrindleDialog(131, parent) {
  setWindowTitle(lp::resString(61000));
  buildListDialog(*this, 1114, 1135);
}

bool CAddOpmlMsgDlg::OnInitDialog() {
  setListDialogTexts(*this, 1114, 1135, m_strFeedList,
                     m_bAlreadySubscribed ? kIdsFeedsSubscribed : kIdsFeedsNotAdded,
                     m_bAlreadySubscribed ? kBitmapDone : kBitmapWarning);
  return true;
}

CCapabilityMovieDlg::CCapabilityMovieDlg(QWidget* parent) : BrindleDialog2(365, parent) {
  setWindowTitle(lp::resString(61000));
  auto* layout = new QVBoxLayout(this);
  auto* group = new BrindleGroupBox(this);
  auto* form = new QVBoxLayout(group);
  for (int id : {kComboOutputType, kComboCodec, kComboSize}) {
    auto* combo = new BrindleComboBox(group);
    form->addWidget(combo);
    SetDlgItem(id, combo);
  }
  // Worded as the video page names the two fits (MOVIE_SQUEEZED 2 and 3).
  auto* letterbox = new BrindleRadioButton(lp::resString(kFitWholePicture), group);
  auto* zoom = new BrindleRadioButton(lp::resString(kFitFillScreen), group);
  form->addWidget(letterbox);
  form->addWidget(zoom);
  SetDlgItem(1145, group);
  SetDlgItem(kRadioLetterbox, letterbox);
  SetDlgItem(kRadioZoom, zoom);
  layout->addWidget(group);
  auto* buttons = new QHBoxLayout;
  auto* ok = new BrindleButton2(QStringLiteral("OK"), this);
  auto* help = new BrindleButton2(QStringLiteral("Help"), this);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(help);
  layout->addLayout(buttons);
  SetDlgItem(1137, ok);
  SetDlgItem(1138, help);
  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(help, &QPushButton::clicked, this, [] {
    CMyHtmlHelp html;
    html.DisplayTopic(QStringLiteral("IDH_SET_VIDEO"));
    html.HelpContext(1420);
  });
  connect(Item<QComboBox>(kComboOutputType), &QComboBox::activated, this,
          [this] { OnOutputTypeChanged(); });
  connect(Item<QComboBox>(kComboCodec), &QComboBox::activated, this, [this] { OnCodecChanged(); });
}

// Appends the codec if it is new and adds the size only once, so both lists keep the order in
// which entries were first seen.
void CCapabilityMovieDlg::addPair(int codec, int size) {
  auto entry = std::find_if(table_.begin(), table_.end(),
                            [codec](const CodecSizes& e) { return e.codec == codec; });
  if (entry == table_.end()) {
    table_.push_back({codec, {}});
    entry = table_.end() - 1;
  }
  if (std::find(entry->sizes.begin(), entry->sizes.end(), size) == entry->sizes.end()) {
    entry->sizes.push_back(size);
  }
}

// The format codes {7, 6} give one entry: the baseline codec with sizes standard, high and low
// (323, 322, 324). Unknown codes are ignored.
void CCapabilityMovieDlg::SetFormatList(const std::vector<int>& formats) {
  table_.clear();
  for (int code : formats) {
    switch (code) {
      case 1: addPair(kCodecSimple, kSizeLow); break;
      case 3: addPair(kCodecSimple, kSizeHigh); break;
      case 5: addPair(kCodecMain, kSizeHigh); addPair(kCodecMain, kSizeStandard); break;
      case 6: addPair(kCodecBaseline, kSizeLow); break;
      case 7: addPair(kCodecBaseline, kSizeStandard); addPair(kCodecBaseline, kSizeHigh); break;
      default: break;
    }
  }
}

void CCapabilityMovieDlg::fillCombo(int comboId, const std::vector<int>& stringIds) {
  auto* combo = Item<QComboBox>(comboId);
  combo->clear();
  // Each item carries its string id as data, which the handlers and OnOK read back.
  for (int id : stringIds) combo->addItem(lp::resString(id), id);
  // Index -1 leaves an empty combo with no selection.
  combo->setCurrentIndex(stringIds.empty() ? -1 : 0);
}

bool CCapabilityMovieDlg::OnInitDialog() {
  uint32_t tl = 0;
  GetEnableTlSupport(&tl);
  std::vector<int> types;
  for (int id : {kTypeTapeling, kTypeTapelingSmall, kTypeCard}) {
    // The card type is always listed. The two tapeling types are listed only when
    // ENABLE_TL_SUPPORT reads exactly 1.
    if (id == kTypeCard || tl == 1) types.push_back(id);
  }
  fillCombo(kComboOutputType, types);
  // The codec and size start fixed and disabled until the output type is activated.
  fillCombo(kComboCodec, {kCodecBaseline});
  fillCombo(kComboSize, {kSizeHigh});
  Item<QComboBox>(kComboCodec)->setEnabled(false);
  Item<QComboBox>(kComboSize)->setEnabled(false);
  Item<QRadioButton>(kRadioLetterbox)->setChecked(true);
  return true;
}

void CCapabilityMovieDlg::OnOutputTypeChanged() {
  const int type = Item<QComboBox>(kComboOutputType)->currentData().toInt();
  auto* codec = Item<QComboBox>(kComboCodec);
  auto* size = Item<QComboBox>(kComboSize);
  auto* letterbox = Item<QRadioButton>(kRadioLetterbox);
  auto* zoom = Item<QRadioButton>(kRadioZoom);
  // A tapeling type fixes the codec to baseline and the size by type, and allows either fit.
  if (type == kTypeTapeling || type == kTypeTapelingSmall) {
    fillCombo(kComboCodec, {kCodecBaseline});
    fillCombo(kComboSize, {type == kTypeTapeling ? kSizeHigh : kSizeLow});
    codec->setEnabled(false);
    size->setEnabled(false);
    letterbox->setEnabled(true);
    zoom->setEnabled(true);
    return;
  }
  std::vector<int> codecs;
  for (const CodecSizes& e : table_) codecs.push_back(e.codec);
  fillCombo(kComboCodec, codecs);
  fillCombo(kComboSize, table_.empty() ? std::vector<int>{} : table_.front().sizes);
  // A device without a known format leaves nothing to choose.
  codec->setEnabled(!table_.empty());
  size->setEnabled(!table_.empty());
  letterbox->setEnabled(false);
  zoom->setEnabled(false);
  letterbox->setChecked(true);
}

void CCapabilityMovieDlg::OnCodecChanged() {
  const int codec = Item<QComboBox>(kComboCodec)->currentData().toInt();
  for (const CodecSizes& e : table_) {
    if (e.codec == codec) fillCombo(kComboSize, e.sizes);
  }
  // The simple codec offers no choice of fit, so the fit is forced to letterbox.
  const bool squeezable = codec != kCodecSimple;
  Item<QRadioButton>(kRadioLetterbox)->setEnabled(squeezable);
  Item<QRadioButton>(kRadioZoom)->setEnabled(squeezable);
  if (!squeezable) Item<QRadioButton>(kRadioLetterbox)->setChecked(true);
}

void CCapabilityMovieDlg::OnOK() {
  std::array<QString, 8> typeNames;
  std::array<QString, 3> codecNames;
  std::array<QString, 5> sizeNames;
  LoadVideoRecordTypeNames(typeNames);
  LoadVideoCodecNames(codecNames);
  LoadVideoQualityNames(sizeNames);
  const auto selectedId = [this](int comboId) {
    auto* combo = Item<QComboBox>(comboId);
    // Answers the selected item's string id, or 0 for an empty combo. A missing selection counts
    // as the first item.
    return combo->count() == 0 ? 0 : combo->itemData(std::max(combo->currentIndex(), 0)).toInt();
  };
  const int type = selectedId(kComboOutputType);
  const int codec = selectedId(kComboCodec);
  const int size = selectedId(kComboSize);
  // The stored value is the matched index. For example, type 337 is index 7 of the record-type
  // names, so SetVideoRecordType(7) is called. Nothing is stored when the text is not found.
  if (int i = indexOfText(lp::resString(type), typeNames); type && i >= 0) SetVideoRecordType(i);
  const bool chosen = codec != 0 && size != 0;
  if (chosen) {
    if (int i = indexOfText(lp::resString(codec), codecNames); i >= 0) SetVideoCodec(i);
    if (int i = indexOfText(lp::resString(size), sizeNames); i >= 0) SetVideoQuality(i);
  }
  // Stays 0 when neither radio button is checked; VIDEO_SQUEEZED is then left unchanged.
  int squeeze = 0;
  if (Item<QRadioButton>(kRadioLetterbox)->isChecked()) {
    squeeze = kSqueezeLetterbox;
    SetVideoSqueezed(0);
  } else if (Item<QRadioButton>(kRadioZoom)->isChecked()) {
    squeeze = kSqueezeZoom;
    SetVideoSqueezed(1);
  }
  fileprops::CFileInfo info;
  auto key = info.GetRegCurrentUserHandleVersion();
  uint32_t sound = 0;
  uint32_t quality = 0;
  // The sound value is only passed on to SetMovieSettingsToINI, with 0 when it cannot be read.
  if (!key.valid() || info.GetRegCurrentUser(key, "MOVIE_SOUND", &sound) != 0) sound = 0;
  if (chosen) {
    // The row comes from the codec and the column from the size. Baseline with standard gives row
    // 1, column 1, so quality 5; the simple codec with standard gives 8.
    const int column = size == kSizeHigh ? 0 : size == kSizeStandard ? 1 : 2;
    const int row = codec == kCodecMain ? 0 : codec == kCodecBaseline ? 1 : 2;
    static constexpr int kQuality[3][3] = {{0, 1, 2}, {4, 5, 6}, {7, 8, 8}};
    quality = static_cast<uint32_t>(kQuality[row][column]);
  } else if (!key.valid() || info.GetRegCurrentUser(key, "MOVIE_QUALITY", &quality) != 0) {
    // Nothing to choose from: the stored profile stays.
    quality = 0;
  }
  if (key.valid()) {
    info.SetRegCurrentUser(key, "MOVIE_SQUEEZED", squeeze);
    info.SetRegCurrentUser(key, "MOVIE_QUALITY", static_cast<int>(quality));
  }
  info.CloseRegKeyHandle(key);
  fileprops::CFileInfo::SetMovieSettingsToINI(static_cast<int>(quality), static_cast<int>(sound), squeeze);
  EndDialog(lp::IDOK);
}

CCapabilityStillDlg::CCapabilityStillDlg(QWidget* parent) : BrindleDialog2(364, parent) {
  setWindowTitle(lp::resString(61000));
  auto* layout = new QVBoxLayout(this);
  auto* own = new BrindleRadioButton(QStringLiteral("Use the device's picture size"), this);
  auto* keep = new BrindleRadioButton(QStringLiteral("Keep the photo's size"), this);
  auto* ok = new BrindleButton2(QStringLiteral("OK"), this);
  auto* cancel = new BrindleButton2(QStringLiteral("Cancel"), this);
  layout->addWidget(own);
  layout->addWidget(keep);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  SetDlgItem(1139, own);
  SetDlgItem(1140, keep);
  SetDlgItem(1141, ok);
  SetDlgItem(1142, cancel);
  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

bool CCapabilityStillDlg::OnInitDialog() {
  Item<QRadioButton>(1139)->setChecked(true);
  return true;
}

void CCapabilityStillDlg::OnOK() {
  m_bUseCapability = Item<QRadioButton>(1139)->isChecked();
  EndDialog(lp::IDOK);
}

CDialogLoading::CDialogLoading(QWidget* parent) : BrindleDialog(356, parent) {
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(this);
  text->setTextFormat(Qt::PlainText);
  layout->addWidget(text);
  SetDlgItem(1136, text);
}

bool CDialogLoading::OnInitDialog() {
  bool found = false;
  const QString text = lp::appResources() ? lp::appResources()->string(kIdsLoading, &found) : QString();
  if (auto* label = Item<QLabel>(1136)) label->setText(found ? text : QStringLiteral("Loading..."));
  return true;
}

CFileLoadDlg::CFileLoadDlg(QWidget* parent) : BrindleDialog(101, parent) {
  setWindowTitle(lp::resString(61000));
  auto* layout = new QVBoxLayout(this);
  auto* bar = new BrindleAnimationProgressCtrl(this);
  auto* text = new QLabel(this);
  auto* counter = new QLabel(this);
  counter->setTextFormat(Qt::PlainText);
  layout->addWidget(text);
  layout->addWidget(bar);
  layout->addWidget(counter, 0, Qt::AlignRight);
  SetDlgItem(1000, bar);
  SetDlgItem(1001, text);
  SetDlgItem(1004, counter);
}

bool CFileLoadDlg::OnInitDialog() {
  auto* bar = Item<QProgressBar>(1000);
  bar->setValue(0);
  // The range's upper end is at least 1, so a zero total still gives a valid range.
  bar->setRange(1, std::max(m_nTotal, 1));
  SetProgress(0);
  return true;
}

void CFileLoadDlg::SetProgress(int index) {
  // Workers that load the files report from their own thread.
  lp::postCall(this, [this, index] { showProgress(index); });
  if (QThread::currentThread() == thread()) QCoreApplication::sendPostedEvents(this);
}

void CFileLoadDlg::showProgress(int index) {
  Item<QProgressBar>(1000)->setValue(index);
  // The index counts from zero and the text from one: index 0 of 12 shows 1/12.
  Item<QLabel>(1004)->setText(QStringLiteral("%1/%2").arg(index + 1).arg(m_nTotal));
}

bool CDragEdit::RegisterDropTarget() {
  // Returns false only when the edit has no window handle, is not visible and has no parent.
  if (!windowHandle() && !isVisible() && !parentWidget()) return false;
  setAcceptDrops(true);
  return true;
}

void CDragEdit::dragEnterEvent(QDragEnterEvent* event) {
  armed_ = true;
  setFocus();
  // A drop only ever copies: the source must keep the user's text or file.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void CDragEdit::dragMoveEvent(QDragMoveEvent* event) {
  // A move without an entering drag is refused; armed_ is set only by dragEnterEvent.
  if (!armed_) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void CDragEdit::dragLeaveEvent(QDragLeaveEvent*) { armed_ = false; }

void CDragEdit::dropEvent(QDropEvent* event) {
  if (!armed_) {
    event->ignore();
    return;
  }
  // Cleared before accepting, so each drag delivers at most one drop.
  armed_ = false;
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // The dropped text replaces the edit's whole content. A drop without text is accepted but
  // changes nothing.
  if (event->mimeData()->hasText()) setText(event->mimeData()->text());
}
