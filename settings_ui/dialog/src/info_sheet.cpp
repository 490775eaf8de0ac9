/*
 * Builds read-only property pages that show a file's details and the modal sheets that hold them.
 * SheetPage::build takes a presenter and a row list, loads the presenter, places a caption label
 * and read-only line edits at fixed positions, and records each widget by control id. refresh then
 * copies each recorded control's visibility and text from the presenter. The path given to SetFile
 * is only read when OnInitDialog builds the presenter, so the Show functions set it on each page
 * before DoModal.
 */
#include "settings_dialog/info_sheet.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

#include "info_sheet/info_pages.h"
#include "platform/local_path.h"
#include "platform/resources.h"

namespace is = lp::info_sheet;

namespace lp::settings_dialog {

namespace {
// With the label column at x 20 and 110 wide, every row's first field starts at x 130.
constexpr int kLeft = 20, kLabelWidth = 110, kFieldHeight = 22, kUnitWidth = 34;
constexpr int kPageWidth = 400, kBottomMargin = 20;
}  // namespace

SheetPage::SheetPage(int templateId, int title, QWidget* parent)
    : BrindlePropertyPage(templateId, lp::resString(title), parent) {}

SheetPage::~SheetPage() = default;

// Null for any id that build did not record, such as the label of a row whose label id is 0.
QWidget* SheetPage::item(int id) const {
  const auto found = items_.find(id);
  return found == items_.end() ? nullptr : found->second;
}

// The page owns the presenter. Loading it before any widget exists lets the final refresh show the
// loaded values.
void SheetPage::build(std::unique_ptr<settings_pages::PagePresenter> presenter,
                      const std::vector<Row>& rows) {
  presenter_ = std::move(presenter);
  presenter_->load();
  int bottom = 0;
  for (const Row& row : rows) {
    // bottom tracks the lowest row's lower edge. For example, the general page's last row at y 220
    // gives 242, so the minimum height is 262.
    bottom = std::max(bottom, row.y + kFieldHeight);
    auto* label = new QLabel(lp::resString(row.label), this);
    label->setGeometry(kLeft, row.y, kLabelWidth, kFieldHeight);
    // Only labels with an id are recorded, so only those follow the presenter's visibility and
    // text. The others keep their resource caption and stay visible.
    if (row.labelId) items_[row.labelId] = label;
    int x = kLeft + kLabelWidth;
    // A row with several fields gets 40-pixel edits, otherwise 240. Three fields with units run
    // edit 130, unit 174, edit 208, unit 252, edit 286, unit 330.
    const int width = row.fields.size() > 1 ? 40 : 240;
    for (const Field& field : row.fields) {
      auto* edit = new QLineEdit(this);
      edit->setReadOnly(true);
      edit->setGeometry(x, row.y, width, kFieldHeight);
      items_[field.id] = edit;
      x += width + 4;
      if (field.unit) {
        auto* unit = new QLabel(lp::resString(field.unit), this);
        unit->setGeometry(x, row.y, kUnitWidth, kFieldHeight);
        if (field.unitId) items_[field.unitId] = unit;
        x += kUnitWidth;
      }
    }
  }
  // Fields at fixed places give the layout no size: the page asks for room for all of them.
  setMinimumSize(kPageWidth, bottom + kBottomMargin);
  refresh();
}

// Every recorded widget takes its visibility from the presenter. Edits reset the cursor to 0 so
// the start of a long value shows. A label keeps its resource caption when the presenter's text is
// empty.
void SheetPage::refresh() {
  for (const auto& [id, widget] : items_) {
    const settings_pages::Control& state = presenter_->control(id);
    widget->setVisible(state.visible);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      edit->setText(QString::fromStdString(state.text));
      edit->setCursorPosition(0);
    } else if (auto* label = qobject_cast<QLabel*>(widget); label && !state.text.empty()) {
      label->setText(QString::fromStdString(state.text));
    }
  }
}

void ShowVideoInfoSheet(const QString& caption, const QString& path, int restMs,
                        fileprops::CFileInfo* info, QWidget* parent) {
  BrindlePropertySheet sheet(caption, parent);
  sheet.SetFlags(PSH_NOAPPLYNOW);
  auto* general = new FisBasicInfoPage(&sheet);
  // The second argument becomes photo_: 0 here for a video, 1 in the still sheet.
  general->SetFile(path, 0);
  general->SetFileInfo(info);
  auto* video = new FisMoveDetailPage(&sheet);
  // The video page receives the time left, which decides whether its rest row takes up room.
  video->SetFile(path, restMs);
  video->SetFileInfo(info);
  sheet.AddPage(general);
  sheet.AddPage(video);
  sheet.DoModal();
}

void ShowStillInfoSheet(const QString& caption, const QString& path, fileprops::CFileInfo* info,
                        QWidget* parent) {
  BrindlePropertySheet sheet(caption, parent);
  sheet.SetFlags(PSH_NOAPPLYNOW);
  auto* general = new FisBasicInfoPage(&sheet);
  general->SetFile(path, 1);
  general->SetFileInfo(info);
  auto* still = new FisStillDetailPage(&sheet);
  still->SetFile(path);
  still->SetFileInfo(info);
  sheet.AddPage(general);
  sheet.AddPage(still);
  sheet.DoModal();
}

}  // namespace lp::settings_dialog

FisBasicInfoPage::FisBasicInfoPage(QWidget* parent) : SheetPage(135, 15501, parent) {}

void FisBasicInfoPage::SetFile(const QString& path, int photo) {
  path_ = lp::localpath::toBytes(path);
  photo_ = photo;
}

bool FisBasicInfoPage::OnInitDialog() {
  using namespace is::basic_ids;
  constexpr int kStep = 30;
  // Each row is caption string, label id, fields with optional unit, and y. The extra 20 pixels
  // before the created row give y 20, 50, 80, 110, then 160, 190, 220.
  build(std::make_unique<is::FisBasicInfoPresenter>(path_, photo_, info_),
        {{15502, 0, {{kName}}, 20},
         {15503, 0, {{kFolder}}, 20 + kStep},
         {15506, 0, {{kType}}, 20 + 2 * kStep},
         {15504, 0, {{kSize, 15505}}, 20 + 3 * kStep},
         {15507, 0, {{kCreated}}, 40 + 4 * kStep},
         {15508, 0, {{kModified}}, 40 + 5 * kStep},
         {15509, kTakenLabel, {{kTaken}}, 40 + 6 * kStep}});
  return true;
}

FisMoveDetailPage::FisMoveDetailPage(QWidget* parent) : SheetPage(137, 15510, parent) {}

void FisMoveDetailPage::SetFile(const QString& path, int restMs) {
  path_ = lp::localpath::toBytes(path);
  restMs_ = restMs;
}

bool FisMoveDetailPage::OnInitDialog() {
  using namespace is::movie_ids;
  constexpr int kTop = 30, kStep = 30;
  // The time left sits below the length; everything under it moves up when it is hidden.
  const int below = kTop + kStep + (restMs_ != 0 ? kRestRowHeight : 0);
  auto* frame = new QGroupBox(lp::resString(15510), this);
  // The frame spans the top offset, seven steps, the rest row and 10 pixels. It shrinks by
  // kRestFrameShrink when there is no time left.
  const int frameHeight = kTop + 7 * kStep + kRestRowHeight + 10;
  frame->setGeometry(8, 4, 380, frameHeight - (restMs_ != 0 ? 0 : kRestFrameShrink));
  build(std::make_unique<is::FisMoveDetailPresenter>(path_, restMs_, info_),
        {{15511, 0, {{kHours, 15519}, {kMinutes, 15520}, {kSeconds, 15521}}, kTop},
         {15518, kRestLabels[0],
          {{kRestHours, 15519, kRestLabels[1]},
           {kRestMinutes, 15520, kRestLabels[2]},
           {kRestSeconds, 15521, kRestLabels[3]}},
          kTop + kStep},
         {15512, 0, {{kWidth}}, below},
         {15513, 0, {{kHeight}}, below + kStep},
         {15514, 0, {{kFrameRate}}, below + 2 * kStep},
         {15515, 0, {{kBitRate}}, below + 3 * kStep},
         {15516, 0, {{kAudioCodec}}, below + 4 * kStep},
         {15517, 0, {{kVideoCodec}}, below + 5 * kStep}});
  return true;
}

FisStillDetailPage::FisStillDetailPage(QWidget* parent) : SheetPage(136, 15523, parent) {}

void FisStillDetailPage::SetFile(const QString& path) { path_ = lp::localpath::toBytes(path); }

bool FisStillDetailPage::OnInitDialog() {
  using namespace is::still_ids;
  // The gap between 50 and 100 separates the size rows from the maker and model rows.
  build(std::make_unique<is::FisStillDetailPresenter>(path_, info_),
        {{15512, 0, {{kWidth}}, 20},
         {15513, 0, {{kHeight}}, 50},
         {15524, 0, {{kMaker}}, 100},
         {15525, 0, {{kModel}}, 130}});
  return true;
}
