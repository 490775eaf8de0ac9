/*
 * Builds three Qt dialogs of the feed manager: adding a channel by URL, a channel's information,
 * and an episode's properties. Each constructor lays out its widgets and registers each one under
 * a control id with SetDlgItem; later code finds them again by the same id through Item<T> or
 * GetDlgItem. The information dialogs take their record through SetChannel or SetItem, which copy
 * the shown fields into shown_. OnInitDialog fills the controls only from that copy, so the setter
 * has to run before the dialog initialises. The add dialog checks the typed URL and downloads the
 * feed on a worker thread while a nested event loop keeps the window responsive. It ends with IDOK
 * only for an RSS 2.0 file.
 */
#include "feed_dialogs/feed_dialogs.h"

#include "app_windows/app_windows.h"
#include "dialog_texts.h"
#include "drive_helpers/drive_helpers.h"
#include "feeds/feed_names.h"
#include "feeds/rss_http_get.h"
#include "feeds/rss_manager.h"
#include "feeds/rss_parse.h"
#include "platform/resources.h"
#include "platform/ui_call.h"
#include "platform/utf8.h"
#include "shared_dialogs/shared_dialogs.h"
#include "stage_glue/stage_custom.h"

#include <QEventLoop>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <thread>

using namespace lp::feeds;
namespace texts = lp::feeds::dialogtexts;

namespace {

// Control ids of the information dialogs.
constexpr int kIntroHomePageButton = 1058;
constexpr int kIntroName = 1103;
constexpr int kIntroPicture = 1104;
constexpr int kIntroDescription = 1106;
constexpr int kIntroUrl = 1108;
constexpr int kIntroLink = 1099;
constexpr int kIntroFolder = 1100;
constexpr int kIntroUpdateTime = 1101;
constexpr int kItemTitle = 1129;
constexpr int kItemDescription = 1130;
constexpr int kItemPubDate = 1131;
constexpr int kItemUrl = 1118;
constexpr int kItemSize = 1119;
constexpr int kItemFolder = 1120;
constexpr int kItemDownloadDate = 1121;

// Plain-text format keeps a resource string containing angle brackets from being read as rich
// text; the parent owns the label.
QLabel* plainLabel(int stringId, QWidget* parent) {
  auto* label = new BrindleStatic(lp::resString(stringId), parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The button is owned by the dialog and registered under controlId, which is how downloadFeed
// later finds and disables the add dialog's buttons.
BrindleButton* button(BrindleDialog& dialog, int stringId, int controlId) {
  auto* made = new BrindleButton(lp::resString(stringId), &dialog);
  dialog.SetDlgItem(controlId, made);
  return made;
}

// A labelled read-only one-line field.
void addField(BrindleDialog& dialog, QFormLayout& form, int labelId, int controlId) {
  auto* edit = new BrindleEdit2(&dialog);
  edit->setReadOnly(true);
  form.addRow(plainLabel(labelId, &dialog), edit);
  dialog.SetDlgItem(controlId, edit);
}

// A labelled read-only box for a description (several lines, never markup).
void addDescription(BrindleDialog& dialog, QFormLayout& form, int controlId) {
  auto* box = new QPlainTextEdit(&dialog);
  box->setReadOnly(true);
  // A word longer than the line, such as a bare URL inside a description, is broken anywhere
  // instead of widening the box.
  box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  form.addRow(plainLabel(texts::kDescriptionLabel, &dialog), box);
  dialog.SetDlgItem(controlId, box);
}

void setField(const BrindleDialog& dialog, int controlId, const std::string& text) {
  // Every id passed here was registered by addField. The text passes through lp::utf8::shownText
  // before it is shown.
  dialog.Item<QLineEdit>(controlId)->setText(QString::fromStdString(lp::utf8::shownText(text)));
}

void setDescription(const BrindleDialog& dialog, int controlId, const std::string& text) {
  // setPlainText, after plainFeedText, means nothing of the feed's markup is interpreted by the
  // box.
  dialog.Item<QPlainTextEdit>(controlId)->setPlainText(texts::plainFeedText(text));
}

// The dialog's last row, with OK at its right.
QHBoxLayout* addOkRow(BrindleDialog& dialog, QVBoxLayout& layout) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  BrindleButton* ok = button(dialog, texts::kOkButton, lp::IDOK);
  ok->setDefault(true);
  // The dialog is the connection's context, so the lambda holding a reference to it is
  // disconnected when the dialog is destroyed.
  QObject::connect(ok, &QPushButton::clicked, &dialog, [&dialog] { dialog.OnOK(); });
  row->addWidget(ok);
  layout.addLayout(row);
  return row;
}

}  // namespace

// The add dialog.

CRSSAddChannelURLDlg::CRSSAddChannelURLDlg(QWidget* parent, CRSSMamager* manager)
    : BrindleDialog(kTemplateId, parent), manager_(manager) {
  // The layout is the prompt, the URL edit, then Add and Cancel at the right of the last row.
  setWindowTitle(lp::resString(texts::kAddChannelCaption));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(plainLabel(texts::kAddChannelPrompt, this));
  auto* edit = new CDragEdit(this);
  edit->setMinimumWidth(420);
  SetDlgItem(kUrlEditId, edit);
  layout->addWidget(edit);
  auto* row = new QHBoxLayout;
  row->addStretch();
  BrindleButton* add = button(*this, texts::kAddButton, kAddButtonId);
  BrindleButton* cancel = button(*this, texts::kCancelButton, kCancelButtonId);
  // Add is the default button, so Enter in the URL edit presses it.
  add->setDefault(true);
  row->addWidget(add);
  row->addWidget(cancel);
  layout->addLayout(row);
  connect(add, &QPushButton::clicked, this, [this] { OnAddClicked(); });
  // Cancel goes through OnCancel, which ignores the click while a download runs.
  connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

bool CRSSAddChannelURLDlg::OnInitDialog() {
  // The edit was registered under kUrlEditId by the constructor, so it can be looked up here when
  // the dialog initialises.
  Item<CDragEdit>(kUrlEditId)->RegisterDropTarget();
  return true;
}

void CRSSAddChannelURLDlg::OnAddClicked() {
  // Typed or dropped text often ends in a blank or a line end; the store trims it too.
  url_ = Item<QLineEdit>(kUrlEditId)->text().trimmed().toStdString();
  // Without a manager, the trimmed URL is kept in url_ but nothing is checked and the dialog stays
  // open.
  if (!manager_) return;
  const std::string shown = ShownUrl(url_);
  // Any ValidateUrl result other than kHttpDone shows message 292 and leaves the dialog open for
  // another try.
  if (CRSSHttpGet::ValidateUrl(url_) != kHttpDone) return showMessage(292, shown);
  if (manager_->IsSubscribed(url_)) return showMessage(293, shown);

  // The feed goes to a temporary file of the store: a name made from the URL could be one of
  // the store's own files (".../channelInfo.xml" is the index).
  int result = kHttpFailed;
  // result starts at kHttpFailed, so an empty file with result left untouched shows message 292.
  std::string file = downloadFeed(result);
  // An empty file with a result that is neither kHttpFailed nor kHttpTooLarge shows no message;
  // the dialog simply stays open.
  if (file.empty()) {
    if (result == kHttpFailed) showMessage(292, shown);
    if (result == kHttpTooLarge) showMessage(294, url_);
    return;
  }
  if (!IsRssVersion(file, "2.0")) {
    // A file that is not RSS 2.0 goes back to the store with DeleteStoreTempFile before message
    // 294 is shown.
    manager_->DeleteStoreTempFile(file);
    return showMessage(294, shown);
  }
  // feedFile_ is set only on this path, the one that ends the dialog with IDOK.
  feedFile_ = file;
  EndDialog(lp::IDOK);
}

void CRSSAddChannelURLDlg::OnCancel() {
  // Does nothing while downloadFeed runs, so the dialog cannot end before the worker has been
  // joined.
  if (!downloading_) BrindleDialog::OnCancel();
}

// Disables the edit and both buttons and runs the store's download on a worker thread. It waits in
// a nested event loop so the window keeps repainting, then joins the worker and re-enables the
// controls. The file path is returned; the download's result comes back through result.
std::string CRSSAddChannelURLDlg::downloadFeed(int& result) {
  downloading_ = true;
  for (int id : {kUrlEditId, kAddButtonId, kCancelButtonId}) GetDlgItem(id)->setEnabled(false);
  std::string file;
  QEventLoop loop;
  // The worker copies manager_ and url_ instead of reading members. file, result and loop are
  // locals of this frame and stay valid because the worker is joined before the function returns.
  std::thread worker([manager = manager_, url = url_, &file, &result, &loop] {
    file = manager->DownloadFeedFile(url, kTypedFeedLimit, &result);
    // The quit is posted as a call on the loop rather than made from the worker. A download that
    // finishes before exec() starts therefore still ends the loop once it runs.
    lp::postCall(&loop, [&loop] { loop.quit(); });
  });
  loop.exec();
  // The loop quits only after DownloadFeedFile has returned, so this join waits at most for the
  // thread to exit.
  worker.join();
  for (int id : {kUrlEditId, kAddButtonId, kCancelButtonId}) GetDlgItem(id)->setEnabled(true);
  downloading_ = false;
  return file;
}

void CRSSAddChannelURLDlg::showMessage(int stringId, const std::string& argument) {
  // The argument goes through formatted, so it fills the "%s" and is never read as a format; the
  // box has the exclamation icon and the dialog as parent.
  BrindleMessageBox(texts::formatted(stringId, argument), QString::fromLatin1(kLumaportCaption),
                    lp::MB_ICONEXCLAMATION, this);
}

// The channel information.

CRSSChannelIntroDlg::CRSSChannelIntroDlg(QWidget* parent) : BrindleDialog(kTemplateId, parent) {
  setWindowTitle(lp::resString(texts::kChannelIntroCaption));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* picture = new CStaticPic(this);
  picture->setFixedSize(120, 90);
  SetDlgItem(kIntroPicture, picture);
  auto* form = new QFormLayout;
  addField(*this, *form, texts::kNameLabel, kIntroName);
  addDescription(*this, *form, kIntroDescription);
  addField(*this, *form, texts::kFeedAddressLabel, kIntroUrl);
  addField(*this, *form, texts::kHomePageLabel, kIntroLink);
  addField(*this, *form, texts::kFolderLabel, kIntroFolder);
  addField(*this, *form, texts::kLastUpdateLabel, kIntroUpdateTime);
  top->addWidget(picture, 0, Qt::AlignTop);
  // Stretch factor 1 gives the form all extra width, while the picture keeps its fixed 120 by 90
  // size.
  top->addLayout(form, 1);
  layout->addLayout(top);
  BrindleButton* home = button(*this, texts::kHomePageButton, kIntroHomePageButton);
  // The returned row is [stretch, OK]; inserting at 0 makes it [home, stretch, OK], so the
  // home-page button sits at the left and OK at the right.
  addOkRow(*this, *layout)->insertWidget(0, home);
  connect(home, &QPushButton::clicked, this, [this] { OnOpenChannelLink(); });
  setMinimumWidth(520);
}

void CRSSChannelIntroDlg::SetChannel(const CRSSChannelInfo& channel) {
  // The fields are copied, so the dialog shows the channel as it was when set, whatever happens to
  // the record afterwards.
  shown_ = {channel.name,        channel.description, channel.url,           channel.link,
            channel.savedFolder, channel.updateTime,  channel.image.imageName};
}

bool CRSSChannelIntroDlg::OnInitDialog() {
  // Without an image name the picture control is left empty.
  if (!shown_.imageName.empty())
    Item<CStaticPic>(kIntroPicture)->SetImagePath(QString::fromStdString(shown_.imageName));
  setField(*this, kIntroName, shown_.name);
  setDescription(*this, kIntroDescription, shown_.description);
  setField(*this, kIntroUrl, shown_.url);
  setField(*this, kIntroLink, shown_.link);
  setField(*this, kIntroFolder, shown_.savedFolder);
  std::string updateTime = shown_.updateTime;
  // updateTime has the form "yyyy/mm/dd\n hh:mm:ss"; in a one-line field it becomes "yyyy/mm/dd
  // hh:mm:ss", with two spaces.
  std::replace(updateTime.begin(), updateTime.end(), '\n', ' ');
  setField(*this, kIntroUpdateTime, updateTime);
  return true;
}

void CRSSChannelIntroDlg::OnOK() { BrindleDialog::OnOK(); }

void CRSSChannelIntroDlg::OnOpenChannelLink() {
  // Opens the link as the field shows it, after shownText, not shown_.link itself.
  OpenWebUrl(Item<QLineEdit>(kIntroLink)->text().toStdString());
}

// The episode properties.

CRSSItemPropertyDlg::CRSSItemPropertyDlg(QWidget* parent) : BrindleDialog(kTemplateId, parent) {
  setWindowTitle(lp::resString(texts::kItemPropertyCaption));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  addField(*this, *form, texts::kTitleLabel, kItemTitle);
  addDescription(*this, *form, kItemDescription);
  addField(*this, *form, texts::kPublishedLabel, kItemPubDate);
  addField(*this, *form, texts::kEnclosureLabel, kItemUrl);
  addField(*this, *form, texts::kSizeLabel, kItemSize);
  addField(*this, *form, texts::kFolderLabel, kItemFolder);
  addField(*this, *form, texts::kDownloadedLabel, kItemDownloadDate);
  layout->addLayout(form);
  addOkRow(*this, *layout);
  setMinimumWidth(520);
}

void CRSSItemPropertyDlg::SetItem(const CRSSItemInfo& item) {
  // Only the shown fields are copied; the item's atomic status and progress are not read.
  shown_ = {item.itemTitle,     item.itemDescription, item.itemPubDate,
            item.itemUrl,       item.channelFolder,   item.itemDownloadDate,
            item.itemSize};
}

bool CRSSItemPropertyDlg::OnInitDialog() {
  setField(*this, kItemTitle, shown_.title);
  setDescription(*this, kItemDescription, shown_.description);
  setField(*this, kItemPubDate, shown_.pubDate);
  setField(*this, kItemUrl, shown_.url);
  // Whole kilobytes by integer division: 5000 bytes shows "4 KB", while 1024 bytes or less shows
  // an empty field.
  setField(*this, kItemSize,
           shown_.size > 1024 ? std::to_string(shown_.size / 1024) + " KB" : std::string());
  setField(*this, kItemFolder, shown_.channelFolder);
  setField(*this, kItemDownloadDate, shown_.downloadDate);
  return true;
}
