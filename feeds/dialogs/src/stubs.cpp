/*
 * Gives the feed dialog, modal-state, OPML export and import-run members defined here bodies that
 * build nothing and do nothing. Constructors only pass their arguments to bases and members, and
 * OnInitDialog returns true. ExportOpmlFile returns false and ImportOpmlFile returns -1, so every
 * export and import reports as not done.
 */
#include "feed_dialogs/feed_dialogs.h"
#include "feed_dialogs/feed_modal_state.h"
#include "feed_dialogs/opml_export.h"
#include "feed_dialogs/opml_import_run.h"

using namespace lp::feeds;

CRSSAddChannelURLDlg::CRSSAddChannelURLDlg(QWidget* parent, CRSSMamager* manager)
    : BrindleDialog(kTemplateId, parent), manager_(manager) {}
bool CRSSAddChannelURLDlg::OnInitDialog() { return true; }
void CRSSAddChannelURLDlg::OnAddClicked() {}
void CRSSAddChannelURLDlg::showMessage(int, const std::string&) {}

CRSSChannelIntroDlg::CRSSChannelIntroDlg(QWidget* parent) : BrindleDialog(kTemplateId, parent) {}
void CRSSChannelIntroDlg::SetChannel(const CRSSChannelInfo&) {}
bool CRSSChannelIntroDlg::OnInitDialog() { return true; }
void CRSSChannelIntroDlg::OnOK() { BrindleDialog::OnOK(); }
void CRSSChannelIntroDlg::OnOpenChannelLink() {}

CRSSItemPropertyDlg::CRSSItemPropertyDlg(QWidget* parent) : BrindleDialog(kTemplateId, parent) {}
void CRSSItemPropertyDlg::SetItem(const CRSSItemInfo&) {}
bool CRSSItemPropertyDlg::OnInitDialog() { return true; }

namespace lp::feeds {
FeedModalState::FeedModalState() {}
FeedModalState::~FeedModalState() {}
// Returns the name unchanged, with no character check and no extension added.
QString OpmlExportFileName(const QString& chosenName) { return chosenName; }
bool ExportOpmlFile(QWidget*, const CRSSMamager&) { return false; }
struct OpmlImportRun::Waiting {};
// waiting_ stays an empty pointer and import_ gets a null callback; none of these bodies reads
// waiting_.
OpmlImportRun::OpmlImportRun(CRSSMamager& store, QWidget* feedWindow)
    : store_(store), feedWindow_(feedWindow), import_(store, nullptr) {}
// Stop does nothing here, so destruction touches only the members.
OpmlImportRun::~OpmlImportRun() { Stop(); }
int OpmlImportRun::ImportOpmlFile(const std::string&) { return -1; }
bool OpmlImportRun::IsRunning() const { return false; }
void OpmlImportRun::Stop() {}
}  // namespace lp::feeds
