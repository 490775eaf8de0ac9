/*
 * Builds the PageContext that presenters use and hosts the settings dialog and the network page's
 * proxy dialogs. The settings dialog's constructor makes one presenter per page index and gives
 * them all to SettingsDialogModel. OnInitDialog loads the model, builds a hidden PageView for each
 * present page, adds that page's handlers, fills the tree from the model, and shows the current
 * page. Tree selection goes through the model's select, and OK applies every page. The pageRows,
 * makePresenter and connectHandlers switches must agree per index, because connectHandlers casts
 * each presenter to the type makePresenter built. Each proxy dialog builds one PageView with
 * Escape passed through and applies its presenter on OK.
 */
#include "settings_dialog/settings_dialog.h"

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <thread>

#include "brindle/folder_picker.h"
#include "brindle/path_edit.h"
#include "brindle/message_box.h"
#include "drive_helpers/drive_helpers.h"
#include "help/html_help.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "settings_dialog/page_view.h"
#include "settings_pages/feed_page.h"
#include "settings_pages/network_page.h"
#include "settings_pages/photo_page.h"
#include "settings_pages/proxy_dialogs.h"
#include "settings_pages/save_folder_page.h"
#include "settings_pages/transfer_pages.h"
#include "settings_pages/tv_record_page.h"
#include "settings_pages/video_page.h"
#include "stage_glue/stage_custom.h"

namespace sp = lp::settings_pages;
using lp::settings_dialog::Kind;
using lp::settings_dialog::PageView;
using lp::settings_dialog::Row;

namespace lp::settings_dialog {

namespace {
// pageContext copies this pointer when called, so setting a new host does not reach contexts
// already built.
settings_pages::FeedHost* g_feedHost = nullptr;
}

void setFeedHost(settings_pages::FeedHost* host) { g_feedHost = host; }

// owner parents the messages and the folder picker, and is disabled during blocking waits. It is
// captured as a raw pointer.
settings_pages::PageContext pageContext(QWidget* owner) {
  settings_pages::PageContext context;
  context.showText = [owner](const std::string& text, unsigned flags) {
    lp::MessageRequest request;
    request.text = QString::fromStdString(text);
    request.caption = lp::resString(61000);
    request.flags = flags;
    request.parent = owner;
    return lp::messageSink().showMessage(request);
  };
  // Capturing a copy of showText keeps showMessage working after the context is copied or
  // returned.
  context.showMessage = [show = context.showText](int id, unsigned flags) {
    return show(lp::resString(id).toStdString(), flags);
  };
  context.isUserAdmin = [] { return IsUserAdmin(); };
  context.processRunner = &lp::systemProcessRunner();
  context.openUrl = [](const std::string& url) { return OpenWebUrl(url); };
  // The desktop's folder dialog shows one text, its window caption: the caption when a page
  // names one, else the title.
  context.pickFolder = [owner](int title, int caption) -> std::optional<std::string> {
    QString folder;
    if (!lp::folderPicker().chooseFolder(owner, lp::resString(caption ? caption : title), folder))
      return std::nullopt;
    return folder.toStdString();
  };
  context.feedHost = g_feedHost;
  context.serviceControl = &lp::systemServiceControl();
  // The quit is queued to the loop's thread, so a wait that ends before exec starts still ends the
  // loop. The user-input exclusion, together with disabling owner, keeps the dialog from taking
  // input.
  context.runBlocking = [owner](const std::function<void()>& wait) {
    // The wait runs beside the event loop, so the windows paint; the dialog takes no input.
    if (owner) owner->setEnabled(false);
    QEventLoop loop;
    std::thread waiting([&] {
      wait();
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // By the time the loop returns, the thread has posted quit after wait. Joining before
    // returning keeps the references to loop and wait valid for the whole thread.
    waiting.join();
    if (owner) owner->setEnabled(true);
  };
  return context;
}

}  // namespace lp::settings_dialog

namespace {

using sp::Control;
constexpr int kMargin = 20;  // device-independent pixels: Qt scales them with the screen
// The dialog item id under which the tree is registered.
constexpr int kTree = 1030;

// Each inner list is one row of controls. A number edit carries its arrow range, such as 5 to 390
// on the transfer page. An unknown index builds an empty page.
std::vector<Row> pageRows(int index) {
  switch (index) {
    case sp::kVideoPage:
      return {{{1071, Kind::Group}},
              {{1167, Kind::Label}, {1031, Kind::Combo}},
              {{1165, Kind::Label}, {1032, Kind::Combo}},
              {{1166, Kind::Label}, {1033, Kind::Combo}},
              {{1035, Kind::Radio}, {1036, Kind::Radio}},
              {{1072, Kind::Group}},
              {{1038, Kind::Combo}},
              {{1037, Kind::Button}}};
    case sp::kTransferPage:
      return {{{1039, Kind::Check}},
              {{1040, Kind::Check}},
              {{1163, Kind::Label}, {1042, Kind::NumberEdit, 5, 390}, {1164, Kind::Label}},
              {{1043, Kind::Radio}},
              {{1044, Kind::Radio}}};
    case sp::kAutoTransPage:
      return {{{1073, Kind::Check}},
              {{1157, Kind::Label}, {1046, Kind::NumberEdit, 0, 30}, {1158, Kind::Label}}};
    case sp::kFeedPage:
      return {{{1047, Kind::Check}},
              {{1161, Kind::Label}, {1048, Kind::Combo}},
              {{1162, Kind::Label}, {1049, Kind::Combo}},
              {{1050, Kind::Check}},
              {{1051, Kind::Check}},
              {{1159, Kind::Label}, {1052, Kind::NumberEdit, 1, 20}, {1160, Kind::Label}},
              {{1053, Kind::PathEdit}, {1054, Kind::Button}}};
    case sp::kNetworkPage:
      return {{{1074, Kind::Group}},
              {{1075, Kind::Radio}},
              {{1057, Kind::Radio}},
              {{1076, Kind::Radio}},
              {{1077, Kind::Button}}};
    case sp::kTvPage:
      // The line uses the caption override instead of the template caption for its id.
      return {{{sp::tv_ids::kRecordCheck, Kind::Check}},
              {{sp::tv_ids::kAdminOnlyLine, Kind::Label, 0, 0, sp::tv_ids::kAdminOnlyText}}};
    case sp::kSaveFolderPage:
      return {{{1063, Kind::PathEdit}, {1064, Kind::Button}}, {{1065, Kind::Check}}};
    case sp::kPhotoPage:
      return {{{1168, Kind::Label}, {1061, Kind::Combo}},
              {{1027, Kind::Radio}, {1154, Kind::NumberEdit, 1, 100}, {1169, Kind::Label}},
              {{1028, Kind::Radio}, {1080, Kind::Combo}},
              {{1045, Kind::Check}}};
    default:
      return {};
  }
}

// An unknown index gets null. The model holds null there, and OnInitDialog skips that page.
std::unique_ptr<sp::PagePresenter> makePresenter(int index, const sp::PageContext& context) {
  switch (index) {
    case sp::kVideoPage: return std::make_unique<sp::VideoPagePresenter>(context);
    case sp::kTransferPage: return std::make_unique<sp::TransferPagePresenter>(context);
    case sp::kAutoTransPage: return std::make_unique<sp::AutoTransPagePresenter>(context);
    case sp::kFeedPage: return std::make_unique<sp::FeedPagePresenter>(context);
    case sp::kNetworkPage: return std::make_unique<sp::NetworkPagePresenter>(context);
    case sp::kTvPage: return std::make_unique<sp::TvRecordPagePresenter>(context);
    case sp::kSaveFolderPage: return std::make_unique<sp::SaveFolderPagePresenter>(context);
    case sp::kPhotoPage: return std::make_unique<sp::PhotoPagePresenter>(context);
    default: return nullptr;
  }
}

// Wires the controls whose change does more than keep the new state.
void connectHandlers(int index, sp::PagePresenter& presenter, PageView& view, QWidget* owner) {
  switch (index) {
    case sp::kVideoPage: {
      // The lambdas capture the presenter by reference. That holds because the model owns the
      // presenters for as long as the dialog and its views exist.
      auto& page = static_cast<sp::VideoPagePresenter&>(presenter);
      view.on(1031, [&page](const Control& c) { page.onOutputTypeChanged(c.selection); });
      view.on(1032, [&page](const Control& c) { page.onCodecChanged(c.selection); });
      view.on(1033, [&page](const Control& c) { page.onQualityChanged(c.selection); });
      view.on(1035, [&page](const Control&) { page.onSqueezed(false); });
      view.on(1036, [&page](const Control&) { page.onSqueezed(true); });
      view.on(1037, [&page](const Control&) { page.onSupportSite(); });
      break;
    }
    case sp::kTransferPage: {
      auto& page = static_cast<sp::TransferPagePresenter&>(presenter);
      view.on(1040, [&page](const Control& c) { page.onDivideEnableClicked(c.checked); });
      view.on(1043, [&page](const Control&) { page.onTranscodeAll(false); });
      view.on(1044, [&page](const Control&) { page.onTranscodeAll(true); });
      break;
    }
    case sp::kAutoTransPage: {
      auto& page = static_cast<sp::AutoTransPagePresenter&>(presenter);
      view.on(1073, [&page](const Control& c) { page.onAutoTransferClicked(c.checked); });
      break;
    }
    case sp::kFeedPage: {
      auto& page = static_cast<sp::FeedPagePresenter&>(presenter);
      view.on(1047, [&page](const Control& c) { page.onAutoUpdateClicked(c.checked); });
      view.on(1051, [&page](const Control& c) { page.onAutoDeleteClicked(c.checked); });
      view.on(1054, [&page](const Control&) { page.onChooseFolder(); });
      break;
    }
    case sp::kNetworkPage: {
      auto& page = static_cast<sp::NetworkPagePresenter&>(presenter);
      // Each network radio passes its own id to onRadio.
      for (int radio : {1075, 1057, 1076})
        view.on(radio, [&page, radio](const Control&) { page.onRadio(radio); });
      view.on(1077, [&page, owner](const Control&) {
        // The proxy mode is read at click time, and the details dialog runs modally over owner.
        CSettingProxyDetailDlg details(page.detailMode(), owner);
        details.DoModal();
      });
      break;
    }
    case sp::kTvPage: {
      auto& page = static_cast<sp::TvRecordPagePresenter&>(presenter);
      view.on(sp::tv_ids::kRecordCheck, [&page](const Control& c) { page.onRecordClicked(c.checked); });
      break;
    }
    case sp::kSaveFolderPage: {
      auto& page = static_cast<sp::SaveFolderPagePresenter&>(presenter);
      view.on(1064, [&page](const Control&) { page.onChoose(); });
      break;
    }
    case sp::kPhotoPage: {
      auto& page = static_cast<sp::PhotoPagePresenter&>(presenter);
      view.on(1027, [&page](const Control&) { page.onType(false); });
      view.on(1028, [&page](const Control&) { page.onType(true); });
      break;
    }
    default:
      break;
  }
}

// With auto-default off, a focused button does not become the default. The item id lets the dialog
// look the button up.
QPushButton* addButton(BrindleDialog& dialog, QDialogButtonBox* box, int id, int caption,
                       QDialogButtonBox::ButtonRole role) {
  auto* button = box->addButton(lp::resString(caption), role);
  button->setAutoDefault(false);
  dialog.SetDlgItem(id, button);
  return button;
}

}  // namespace

CPnSettingDlg::CPnSettingDlg(int page, QWidget* parent) : BrindleDialog2(102, parent) {
  // The context captures the dialog as owner for messages, pickers and blocking waits.
  const sp::PageContext context = lp::settings_dialog::pageContext(this);
  std::array<std::unique_ptr<sp::PagePresenter>, sp::kPageCount> presenters;
  for (int i = 0; i < sp::kPageCount; ++i) presenters[size_t(i)] = makePresenter(i, context);
  model_ = std::make_unique<sp::SettingsDialogModel>(page, std::move(presenters));
}

CPnSettingDlg::~CPnSettingDlg() = default;

// Loading before the views exist means each first refresh shows the stored settings.
bool CPnSettingDlg::OnInitDialog() {
  setWindowTitle(lp::resString(318));
  auto* column = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  body->setSpacing(kMargin);
  tree_ = new QTreeWidget(this);
  tree_->setHeaderHidden(true);
  tree_->setFixedWidth(190);
  tree_->installEventFilter(this);
  SetDlgItem(kTree, tree_);
  body->addWidget(tree_, 0);
  auto* pages = new QVBoxLayout;
  pages->setContentsMargins(0, kMargin, 0, 0);
  model_->load();
  for (int i = 0; i < sp::kPageCount; ++i) {
    sp::PagePresenter* presenter = model_->page(i);
    // A missing or absent page leaves views_ null at that index, and showPage and pageView callers
    // see null.
    if (!presenter || !presenter->IsPresent()) continue;
    auto* view = new PageView(*presenter, sp::kPages[size_t(i)].title, pageRows(i), this);
    connectHandlers(i, *presenter, *view, this);
    // Each view starts hidden; showPage reveals the current one.
    view->refresh();
    view->hide();
    views_[size_t(i)] = view;
    pages->addWidget(view);
  }
  body->addLayout(pages, 1);
  column->addLayout(body, 1);
  auto* buttons = new QDialogButtonBox(this);
  connect(addButton(*this, buttons, 1082, 315, QDialogButtonBox::AcceptRole),
          &QPushButton::clicked, this, &CPnSettingDlg::OnOkButton);
  connect(addButton(*this, buttons, 1069, 316, QDialogButtonBox::RejectRole),
          &QPushButton::clicked, this, [this] { EndDialog(lp::IDCANCEL); });
  connect(addButton(*this, buttons, 1029, 317, QDialogButtonBox::HelpRole),
          &QPushButton::clicked, this, &CPnSettingDlg::OnHelpButton);
  column->addWidget(buttons);

  std::map<int, QTreeWidgetItem*> items;
  // A parent entry must come before its children, else items.at throws. A negative parent makes a
  // top-level item. Each item stores its page index for selection.
  for (const sp::TreeItem& entry : model_->tree()) {
    auto* item = entry.parent < 0
                     ? new QTreeWidgetItem(tree_)
                     : new QTreeWidgetItem(items.at(entry.parent));
    item->setText(0, lp::resString(sp::kPages[size_t(entry.page)].title));
    item->setData(0, Qt::UserRole, entry.page);
    items[entry.page] = item;
  }
  // Expansion is applied only after every item exists, so children are already in place.
  for (const sp::TreeItem& entry : model_->tree())
    if (entry.expanded) items[entry.page]->setExpanded(true);
  const int current = model_->currentPage();
  // A current page missing from the tree leaves no tree selection, but showPage still shows its
  // view if one exists.
  if (items.count(current)) tree_->setCurrentItem(items[current]);
  showPage(current);
  // Connecting after setCurrentItem keeps the initial selection from calling select.
  connect(tree_, &QTreeWidget::currentItemChanged, this, &CPnSettingDlg::OnTreeSelChanged);
  resize(640, 430);
  return true;
}

void CPnSettingDlg::showPage(int index) {
  for (auto* view : views_)
    if (view) view->hide();
  // An out-of-range index or a page without a view leaves every page hidden.
  if (index >= 0 && index < sp::kPageCount && views_[size_t(index)]) views_[size_t(index)]->show();
}

void CPnSettingDlg::OnTreeSelChanged() {
  if (!tree_->currentItem()) return;
  // The page shown is whatever the model settles on after select, not the clicked item's page
  // directly.
  model_->select(tree_->currentItem()->data(0, Qt::UserRole).toInt());
  showPage(model_->currentPage());
}

void CPnSettingDlg::OnOkButton() {
  model_->applyAll();
  EndDialog(lp::IDOK);
}

void CPnSettingDlg::OnHelpButton() {
  const int current = model_->currentPage();
  // A negative current page means no page is selected, so no help opens.
  if (current < 0) return;
  CMyHtmlHelp help;
  help.DisplayTopic(QString::fromLatin1(sp::kPages[size_t(current)].helpTopic));
  help.HelpContext(sp::kPages[size_t(current)].helpContext);
}

bool CPnSettingDlg::eventFilter(QObject* watched, QEvent* event) {
  // Enter on the tree is swallowed so it never reaches the dialog's own key handling.
  if (watched == tree_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
  }
  return BrindleDialog2::eventFilter(watched, event);
}

// --- Proxy dialogs --------------------------------------------------------------------------

namespace {

// Passing title 0 means the view paints no band. Escape passes through to the dialog. Both buttons
// call the dialog's virtual OnOK and OnCancel.
PageView* dialogView(BrindleDialog& dialog, sp::PagePresenter& presenter,
                     const std::vector<Row>& rows) {
  auto* column = new QVBoxLayout(&dialog);
  auto* view = new PageView(presenter, 0, rows, &dialog);
  view->setEscapeCancels(true);
  column->addWidget(view);
  auto* buttons = new QDialogButtonBox(&dialog);
  QObject::connect(addButton(dialog, buttons, 1083, 315, QDialogButtonBox::AcceptRole),
                   &QPushButton::clicked, &dialog, [&dialog] { dialog.OnOK(); });
  QObject::connect(addButton(dialog, buttons, 1084, 316, QDialogButtonBox::RejectRole),
                   &QPushButton::clicked, &dialog, [&dialog] { dialog.OnCancel(); });
  column->addWidget(buttons);
  return view;
}

}  // namespace

// The presenter is built in the initializer list with a context whose owner is this dialog, and
// with the mode the caller chose.
CSettingProxyDetailDlg::CSettingProxyDetailDlg(int mode, QWidget* parent)
    : BrindleDialog(108, parent),
      presenter_(std::make_unique<sp::ProxyDetailPresenter>(
          lp::settings_dialog::pageContext(this), mode)) {}

CSettingProxyDetailDlg::~CSettingProxyDetailDlg() = default;

bool CSettingProxyDetailDlg::OnInitDialog() {
  setWindowTitle(lp::resString(312));
  // Loaded before the view is built and refreshed, so the edits open with stored values.
  presenter_->load();
  view_ = dialogView(*this, *presenter_,
                     {{{1170, Kind::Label}, {1059, Kind::Edit}},
                      {{1171, Kind::Label}, {1086, Kind::Edit}},
                      {{1045, Kind::Check, 0, 0, 62175}},
                      {{1058, Kind::Button}}});
  auto& detail = static_cast<sp::ProxyDetailPresenter&>(*presenter_);
  view_->on(1045, [&detail](const sp::Control& c) { detail.onHoldOnClicked(c.checked); });
  view_->on(1058, [this](const sp::Control&) {
    // Opens the user name and password dialog modally over this one. It keeps its own presenter.
    CSettingProxyUserPwdDlg userPassword(this);
    userPassword.DoModal();
  });
  view_->refresh();
  return true;
}

void CSettingProxyDetailDlg::OnOK() {
  // Settings are kept only through OK. Cancel ends the dialog without apply.
  presenter_->apply();
  EndDialog(lp::IDOK);
}

CSettingProxyUserPwdDlg::CSettingProxyUserPwdDlg(QWidget* parent)
    : BrindleDialog(109, parent),
      presenter_(std::make_unique<sp::ProxyUserPasswordPresenter>(
          lp::settings_dialog::pageContext(this))) {}

CSettingProxyUserPwdDlg::~CSettingProxyUserPwdDlg() = default;

bool CSettingProxyUserPwdDlg::OnInitDialog() {
  setWindowTitle(lp::resString(312));
  // This cast relies on the constructor having made a ProxyUserPasswordPresenter.
  auto& dialog = static_cast<sp::ProxyUserPasswordPresenter&>(*presenter_);
  dialog.load();
  view_ = dialogView(*this, *presenter_,
                     {{{1172, Kind::Label}, {1060, Kind::Edit}},
                      {{1085, Kind::Check}},
                      {{1173, Kind::Label}, {1061, Kind::Edit}}});
  // Password keystrokes go to onPasswordEdited rather than being copied into the control state.
  view_->on(1061, [&dialog](const sp::Control& c) { dialog.onPasswordEdited(c.text); });
  if (auto* password = qobject_cast<QLineEdit*>(view_->item(1061))) {
    password->setEchoMode(QLineEdit::Password);
    // When a password is already stored, the field shows a placeholder and widens to fit it.
    if (dialog.hasStoredPassword()) {
      password->setPlaceholderText(lp::resString(62174));
      password->setMinimumWidth(lp::LineEditWidthFor(*password, password->placeholderText()));
    }
  }
  // The first refresh runs after the echo mode is set, so text never shows in the clear.
  view_->refresh();
  return true;
}

void CSettingProxyUserPwdDlg::OnOK() {
  presenter_->apply();
  EndDialog(lp::IDOK);
}
