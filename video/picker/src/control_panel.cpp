/*
 * Fills a list with the converted videos of one save folder, paints each file's first frame as a
 * thumbnail, and carries out the picker's commands on the selected files. Commands arrive in
 * OnCommand by item and handler name. Setting the folder text box raises "TextChange", which
 * rebuilds the list through ReloadFileList. That rebuild stops any running picture worker, then
 * starts a new one that reads frames off the UI thread and posts each picture back to the panel,
 * where OnNotifyMessage stores it in its element. Each element's name is the file's full path, and
 * every file command reads its path from there.
 */
#include "video/picker/control_panel.h"

#include <QFileInfo>
#include <QMetaObject>

#include <sys/stat.h>

#include <filesystem>

#include "app_windows/app_windows.h"
#include "brindle/folder_picker.h"
#include "brindle/message_box.h"
#include "clipkit/Movie.h"
#include "drive_helpers/drive_helpers.h"
#include "fileprops/FileInfo.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "platform/shared_names.h"
#include "settings/settings_store.h"
#include "stage_glue/stage_custom.h"
#include "video/model/converted_files.h"
#include "video/model/sorting.h"
#include "video/model/texts.h"
#include "file_viewer/sort_click.h"
#include "video/page/video_dialogs.h"

namespace {

constexpr int kFrameWidth = 80;
constexpr int kFrameHeight = 60;
constexpr int64_t kFramePositionMs = 0;  // the first frame
constexpr int kPopupMenu = 222;
constexpr int kMissingFileString = 174;
constexpr int kChooseFolderString = 209;
constexpr int kPropertiesString = 222;
constexpr int kDeleteSeveralString = 226;
constexpr int kDeleteRefusedString = 258;
constexpr int kDeleteOneString = 271;
constexpr int kUnusableFolderString = 14004;
constexpr size_t kDeleteNameBytes = 30;

// A picture read by the worker, fitted into the thumbnail box at scale (its device pixel
// ratio): the file's frame, taken at the size it is shown at.
// The file is name in folder (held by descriptor), opened without following a link.
QImage readPicture(int folder, const std::string& path, qreal scale) {
  std::vector<uint8_t> bits;
  const int box = qRound(kThumbnailBox * scale);
  // The frame is asked for at the box width in the 80:60 proportion, so a box of 100 device pixels
  // asks for 100 x 75; the image is then built from width and height as they stand after
  // GetThumbnail.
  int width = box, height = box * kFrameHeight / kFrameWidth, size = 0;
  const clipkit::SourceFile source =
      clipkit::SourceFile::openAt(folder, std::filesystem::path(path).filename().string(), path);
  // A failed read or an empty result gives a null image, which the worker never posts.
  if (Movie::GetThumbnail(source, width, height, kFramePositionMs, bits, size) != 0 || size < 1) return {};
  const QImage frame = BottomUpBgrImage(bits, width, height);
  if (frame.isNull()) return {};
  QImage picture = frame.scaled(FitPictureSize(width, height, box, box), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // With the device pixel ratio set to scale, the picture takes box/scale logical pixels, so it is
  // drawn at the thumbnail size using every device pixel.
  picture.setDevicePixelRatio(scale);
  return picture;
}

bool fileExists(const QString& path) {
  // lstat looks at the name itself and not at where a link points, so a link whose target is gone
  // still counts as present.
  struct stat st {};
  return lstat(path.toStdString().c_str(), &st) == 0;
}

}  // namespace

// --- Elements and list ----------------------------------------------------------------------

void CPnItemControlPanel::CListView::CElement::SetThumbnail(const QImage& picture) {
  m_Thumb = picture;
  // m_Framed goes to DrawFramedThumbnail together with the picture on each draw; emptying it keeps
  // it from standing for the previous picture.
  m_Framed = QImage();
  UpdateItem();
}

void CPnItemControlPanel::CListView::CElement::OnListViewElementDrawBegin(QPainter& painter, const QRect& rect,
                                                                          const QRect& clip) {
  DrawFramedThumbnail(painter, rect, clip, m_Thumb, m_Framed);
}

CPnItemControlPanel::CListView::CListView(QWidget* parent) : CPnItemListView(parent) { SetDropTarget(true); }

CPnItemListViewElement* CPnItemControlPanel::CListView::NewElement() { return new CElement; }

CPnItemControlPanel::CListView::CElement* CPnItemControlPanel::CListView::GetConvertedElement(int index) const {
  return dynamic_cast<CElement*>(GetElement(index));
}

// --- Panel ----------------------------------------------------------------------------------

CPnItemControlPanel::CPnItemControlPanel() : m_pFileInfo(std::make_unique<fileprops::CFileInfo>()) {}

// The worker captures this and reads both atomic flags, so it is joined here before those members
// are destroyed.
CPnItemControlPanel::~CPnItemControlPanel() { stopPictures(); }

CPnItem* CPnItemControlPanel::NewItem(const QString& className) {
  // Names are matched without regard to case; any other class name gives null.
  if (className.compare(QLatin1String("CPnItemControlPanel::CListView"), Qt::CaseInsensitive) == 0) return new CListView;
  return nullptr;
}

CPnItemControlPanel::CListView* CPnItemControlPanel::GetListView() const {
  CPnStage* stage = GetStage();
  return stage ? stage->Search<CListView>(QStringLiteral("ListView"), QStringLiteral("CPnItemControlPanel::CListView"))
               : nullptr;
}

CPnItemButton* CPnItemControlPanel::button(const char* name) const {
  CPnStage* stage = GetStage();
  return stage ? stage->Search<CPnItemButton>(QString::fromLatin1(name), QStringLiteral("CPnItemButton")) : nullptr;
}

// Dispatches on the item name, then the handler name; an unknown pair is ignored. "OK" closes with
// no choice, so only "AddList" and the popup's choose entry hand files back.
void CPnItemControlPanel::OnCommand(const CPnCommand& command) {
  const QString& item = command.itemName;
  const QString& handler = command.handlerName;
  if (item == QLatin1String("ControlPanel")) {
    if (handler == QLatin1String("ChangeFolder")) {
      ChangeFolder();
    } else if (handler == QLatin1String("AllSelect")) {
      if (CListView* list = GetListView()) list->SetSelectAll(true);
    } else if (handler == QLatin1String("AddList")) {
      ChooseSelectedFiles();
    } else if (handler == QLatin1String("DeleteFile")) {
      DeleteSelectedFiles();
    } else if (handler == QLatin1String("OK")) {
      CloseWithoutChoice();
    } else if (handler == QLatin1String("TextChange")) {
      ReloadFileList();
    }
  } else if (item == QLatin1String("ListView")) {
    if (handler == QLatin1String("SortFileList")) {
      SortByColumn(command.parameter);
    } else if (handler == QLatin1String("DblClk")) {
      OpenSelectedFiles();
    } else if (handler == QLatin1String("Menu")) {
      showPopupMenu(command);
    }
  }
}

void CPnItemControlPanel::showPopupMenu(const CPnCommand& command) {
  CItem* sender = CPnHookCommandSender::String2ItemPtr(command.sender);
  if (!sender) return;
  const QStringList parts = command.parameter.split(QLatin1Char(','));
  QPoint point(parts.value(0).toInt(), parts.value(1).toInt());
  // The parameter must be exactly "x,y" with both values non-negative; "", "15" or "15,-3" fall
  // back to 10 pixels in from the left at half the sender's height.
  if (parts.size() != 2 || point.x() < 0 || point.y() < 0) point = QPoint(10, sender->GetRect().height() / 2);
  const QString senderName = sender->GetName();
  // Each of the four command ids maps to one file action; any other returned id does nothing.
  switch (sender->ShowPopupMenu(kPopupMenu, 0, point)) {
    case 40061: OpenSelectedFiles(); break;
    case 40062: ChooseSelectedFiles(); break;
    case 40063: DeleteSelectedFiles(); break;
    // Properties are shown for the sender's name, read before the menu opened, which
    // ShowFileProperties takes as a path.
    case 40064: ShowFileProperties(senderName); break;
    default: break;
  }
}

void CPnItemControlPanel::InitPanel() {
  // Loading the folder first fills the list through "TextChange", so the element count used for
  // the focus below already reflects the folder.
  loadFolder();
  CListView* list = GetListView();
  AttachListViewMap(list);
  // When IsUserAdmin is false the change button is disabled, and the folder can then only be the
  // stored one.
  if (CPnItemButton* change = button("ChangeFolderButton"); change && !IsUserAdmin()) change->SetEnable(false);
  if (list) {
    list->SetViewMode(0);
    AttachListViewMap(list);
    CPnHookListViewElementDraw::CTextSetting setting;
    list->GetTextSetting(QStringLiteral("FileName"), setting);
    setting.flag = true;
    setting.format = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS;
    list->SetTextSetting(QStringLiteral("FileName"), setting);
  }
  // Focus goes to select-all when there is something to select, otherwise to OK.
  CPnItemButton* focus = button(list && list->GetElementCount() > 0 ? "AllSelectButton" : "OKButton");
  if (focus) focus->setFocus(Qt::OtherFocusReason);
  loadSortSettings();
  // Loading replays a click on the stored column, which flips the stored (negated) state back.
  SortByColumn(m_strSortColumn);
  if (list) list->UpdateItem();
}

void CPnItemControlPanel::loadFolder() {
  // The temp folder is used unless a non-empty SAVE_FOLDER value can be read; the key is closed on
  // either path.
  std::string folder = lp::paths::temp().string();
  auto key = m_pFileInfo->GetRegLocalMachineUtilitiesHandle();
  std::string saved;
  if (key.valid() && key.readString("SAVE_FOLDER", saved) == lp::reg::Status::Ok && !saved.empty()) folder = saved;
  m_pFileInfo->CloseRegKeyHandle(key);
  m_strFolder = QString::fromStdString(folder);
  CPnStage* stage = GetStage();
  // Without the folder text box no "TextChange" is raised and the list stays as it was.
  if (auto* box = stage ? stage->Search<CPnItemTextBox>(QStringLiteral("Folder"), QStringLiteral("CPnItemTextBox")) : nullptr) {
    box->SetText(m_strFolder);  // raises "TextChange", which reloads the list
  }
}

void CPnItemControlPanel::ChangeFolder() {
  QString chosen;
  // A cancelled picker returns here with nothing changed.
  if (!lp::folderPicker().chooseFolder(m_pOwner, lp::resString(kChooseFolderString), chosen)) return;
  const std::string path = chosen.toStdString();
  // A drive root or a folder that IsFolderUsable rejects is refused with a warning; m_strFolder,
  // the text box and the stored folder keep their old values.
  if (IsDriveRoot(path) || !IsFolderUsable(path)) {
    BrindleMessageBox(lp::resString(kUnusableFolderString), QString::fromLatin1(kLumaportCaption), lp::MB_ICONEXCLAMATION);
    return;
  }
  m_strFolder = chosen;
  CPnStage* stage = GetStage();
  if (auto* box = stage ? stage->Search<CPnItemTextBox>(QStringLiteral("Folder"), QStringLiteral("CPnItemTextBox")) : nullptr) {
    box->SetText(chosen);
  }
  // The text change above has already rebuilt the list; the new folder is stored through
  // SetSaveFolder only after that.
  SetSaveFolder(path.c_str());
  UpdateItem(false);
}

void CPnItemControlPanel::ReloadFileList() {
  // Stopping first joins the old worker, so no picture of the old list is still being read, and
  // m_PictureWorker can be assigned again: assigning to a std::thread that is still joinable ends
  // the program.
  stopPictures();
  CListView* list = GetListView();
  if (!list) return;
  CPnStage* stage = GetStage();
  auto* box = stage ? stage->Search<CPnItemTextBox>(QStringLiteral("Folder"), QStringLiteral("CPnItemTextBox")) : nullptr;
  // The folder comes from the text box, not from m_strFolder; without a box it is empty.
  const std::string folder = box ? box->GetText().toStdString() : std::string();
  list->DeleteElementAll();
  // The save folder is one other accounts can write: it is held once, and each listed file is
  // opened once below it without following a link and read through that open file.
  lp::Fd held = lp::shared::openFolder(folder);
  std::vector<lp::video::ConvertedVideo> videos;
  lp::video::ScanConvertedFolder(held.get(), folder, videos);
  std::vector<std::string> paths;
  for (const lp::video::ConvertedVideo& video : videos) paths.push_back(video.path);
  m_FileList.clear();
  for (const std::string& path : paths) m_FileList << QString::fromStdString(path);
  std::vector<CPnItemListViewElement*> made;
  if (!paths.empty()) list->CreateElements(static_cast<int>(paths.size()), &made);
  for (size_t i = 0; i < made.size(); ++i) {
    CPnItemListViewElement* element = made[i];
    const std::string& path = paths[i];
    // The element's name is the full path; elements, m_FileList and videos share index i.
    element->SetName(m_FileList[static_cast<int>(i)]);
    element->SetText(QStringLiteral("FileName"), lp::video::ConvertedFileNameText(path));
    element->SetText(QStringLiteral("State"), lp::video::StateText(path, false, {}, &videos[i].facts));
    const MovieMetaData& data = videos[i].facts.metaData;
    const bool read = videos[i].facts.metaDataResult == 0;
    // The duration is divided by 1000 before formatting, so 90500 gives 90; unread metadata shows
    // 0.
    element->SetText(QStringLiteral("Long"), lp::video::DurationText(read ? data.duration / 1000 : 0));
    // When the file times were not read, the date stays blank and the title below is not applied
    // either, so the converted file name text remains.
    if (!videos[i].timesRead) continue;
    element->SetText(QStringLiteral("Date"), lp::video::TimeText(videos[i].created));
    // A stored title replaces the file name text; the element's name stays the path.
    if (read && !data.title.empty()) element->SetText(QStringLiteral("FileName"), QString::fromStdString(data.title));
  }
  // The open folder moves into the worker, so it stays open for as long as pictures are read.
  startPictures(std::move(held));
  list->UpdateItem();
}

void CPnItemControlPanel::startPictures(lp::Fd folder) {
  CListView* list = GetListView();
  // With no elements or no open folder no worker starts; m_PictureWorker is then not joinable and
  // IsLoadingPictures reports false.
  if (!list || list->GetElementCount() == 0 || !folder.valid()) return;
  std::vector<std::pair<ItemHandle, std::string>> work;
  for (int i = 0; i < list->GetElementCount(); ++i) {
    CPnItemListViewElement* element = list->GetElement(i);
    // Handles and paths are copied here on the UI thread, so the worker never touches the list
    // itself.
    work.emplace_back(element->GetHandle(), element->GetName().toStdString());
  }
  m_bStopPictures = false;
  m_bPicturesDone = false;
  // The worker sees only its copies, the two atomic flags and the panel's handle; the scale is
  // read once, so every picture of a run shares it.
  m_PictureWorker = std::thread([this, work = std::move(work), folder = std::move(folder), panel = GetHandle(),
                                 scale = ThumbnailScale()] {
    for (const auto& [element, path] : work) {
      // The flag is checked between files, so stopPictures waits at most for the picture being
      // read.
      if (m_bStopPictures) break;
      CItemsMsg msg;
      msg.element = element;
      msg.image = readPicture(folder.get(), path, scale);
      // Pictures go back as messages to the panel handle; a file whose picture fails keeps an
      // empty thumbnail.
      if (!msg.image.isNull()) CItem::PostItemMessage(panel, msg);
    }
    // Set only after the loop, also when it was stopped early.
    m_bPicturesDone = true;
  });
}

void CPnItemControlPanel::stopPictures() {
  // The flag stays set until the next startPictures clears it.
  m_bStopPictures = true;
  if (m_PictureWorker.joinable()) m_PictureWorker.join();
}

void CPnItemControlPanel::OnNotifyMessage(const CItemsMsg& msg) {
  // A message of an element deleted meanwhile never arrives here.
  if (auto* element = dynamic_cast<CListView::CElement*>(msg.element.get())) element->SetThumbnail(msg.image);
}

void CPnItemControlPanel::SortByColumn(const QString& requested) {
  CListView* list = GetListView();
  if (!list) return;
  CRegulateElementAnime still(list, false);
  // ApplySortClick updates m_nSortOrder and m_strSortColumn from the click; when it returns false
  // the order is left as it is.
  if (!ApplySortClick(*list, requested, m_nSortOrder, m_strSortColumn)) return;
  const QString column = m_strSortColumn;
  std::vector<QString> texts;
  std::vector<std::string> paths;
  // The column's texts and the paths are gathered in the present element order, and the order
  // ConvertedSortOrder returns is applied through SetOrder.
  for (int i = 0; i < list->GetElementCount(); ++i) {
    const CPnItemListViewElement* element = list->GetElement(i);
    texts.push_back(element->GetText(column));
    paths.push_back(element->GetName().toStdString());
  }
  list->SetOrder(lp::video::ConvertedSortOrder(column, texts, paths, m_nSortOrder));
}

void CPnItemControlPanel::loadSortSettings() {
  const lp::video::SortState state = lp::video::LoadSortState(*m_pFileInfo, lp::sorting::ListSide::Converted);
  m_strSortColumn = QString::fromStdString(state.column);
  m_nSortOrder = state.state;
}

// Only CloseWithoutChoice calls this, so a sort changed before "AddList" closes the picker is not
// stored.
void CPnItemControlPanel::saveSortSettings() {
  lp::video::SortState state;
  state.column = m_strSortColumn.toStdString();
  state.state = m_nSortOrder;
  lp::video::SaveSortState(*m_pFileInfo, lp::sorting::ListSide::Converted, state);
}

void CPnItemControlPanel::closeOwner() {
  // Queued, so the window closes after the present command handler has returned; a destroyed owner
  // leaves the QPointer null and nothing happens.
  if (m_pOwner) QMetaObject::invokeMethod(m_pOwner.data(), "close", Qt::QueuedConnection);
}

bool CPnItemControlPanel::CopyChosenFiles(QStringList& chosen) const {
  if (m_ChosenFiles.isEmpty()) return false;
  chosen = m_ChosenFiles;
  return true;
}

void CPnItemControlPanel::ChooseSelectedFiles() {
  CListView* list = GetListView();
  if (!list) return;
  const std::vector<int> selected = list->GetSelectedElementIndices();
  // With no selection the earlier choice is kept and the picker stays open.
  if (selected.empty()) return;
  m_ChosenFiles.clear();
  // Paths are chosen in the order the selected indices come in.
  for (int index : selected) m_ChosenFiles << list->GetElement(index)->GetName();
  closeOwner();
}

void CPnItemControlPanel::CloseWithoutChoice() {
  // Clearing the choice makes CopyChosenFiles report none for this close.
  m_ChosenFiles.clear();
  saveSortSettings();
  closeOwner();
}

void CPnItemControlPanel::DeleteSelectedFiles() {
  CListView* list = GetListView();
  if (!list) return;
  CRegulateElementAnime still(list, false);
  const std::vector<int> selected = list->GetSelectedElementIndices();
  if (selected.empty()) return;
  QString question;
  if (selected.size() == 1) {
    const QString name = list->GetElement(selected.front())->GetText(QStringLiteral("FileName"));
    // A single file whose "FileName" text is empty is not deleted, and no question is asked.
    if (name.isEmpty()) return;
    std::string shortened = name.toStdString();
    // The name is cut to 30 bytes with an ellipsis to keep the question short.
    TruncateWithEllipsis(shortened, kDeleteNameBytes);
    // The name is outside text: it fills the format's one "%s" and is never read as a format.
    question = lp::FormatText(lp::resString(kDeleteOneString), QString::fromStdString(shortened));
  } else {
    // Several files are named only by their count.
    question = lp::video::FormatNumbers(lp::resString(kDeleteSeveralString), {static_cast<long long>(selected.size())});
  }
  if (BrindleMessageBox(question, QString::fromLatin1(kLumaportCaption), lp::MB_OKCANCEL | lp::MB_ICONINFORMATION) !=
      lp::IDOK) {
    return;
  }
  CDeleteFileList files;
  // Each selected file is deleted together with its companion files.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    for (const std::string& file : lp::video::WithCompanionFiles(list->GetElement(*it)->GetName().toStdString()))
      files.AddFile(QString::fromStdString(file));
  }
  const int result = files.DeleteFiles(m_pOwner);
  // Whatever the result, exactly the elements whose file is gone leave the list: a deletion
  // that failed part-way has removed the files before the failure.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    // Walking from the back lets DeleteElement remove an element without moving the indices still
    // to visit, given ascending selected indices.
    if (!fileExists(list->GetElement(*it)->GetName())) list->DeleteElement(*it);
  }
  // Only results 5 and 31 bring up the refusal message; any other result shows nothing more.
  if (result == 5 || result == 31) {
    BrindleMessageBox(lp::resString(kDeleteRefusedString), QString::fromLatin1(kLumaportCaption), lp::MB_ICONEXCLAMATION);
  }
}

void CPnItemControlPanel::OpenSelectedFiles() {
  CListView* list = GetListView();
  if (!list) return;
  const std::vector<int> selected = list->GetSelectedElementIndices();
  // Each selected path goes to ShellOpenFile, last selected index first; with nothing selected
  // nothing opens.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) ShellOpenFile(list->GetElement(*it)->GetName());
}

void CPnItemControlPanel::ShowFileProperties(const QString& path) {
  if (!fileExists(path)) {
    BrindleMessageBox(lp::resString(kMissingFileString), QString::fromLatin1(kLumaportCaption), lp::MB_ICONEXCLAMATION);
    return;
  }
  const std::string file = path.toStdString();
  const int rest = m_pFileInfo->GetFileRestTime(file);
  QString title;
  MovieMetaData data;
  // The title comes from the file's metadata, else from GetFileTitle, else from the bare file
  // name.
  if (Movie::GetMovieMetaData(clipkit::SourceFile::openShared(file), &data) == 0 && !data.title.empty()) {
    title = QString::fromStdString(data.title);
  } else if (const std::string stored = m_pFileInfo->GetFileTitle(file); !stored.empty()) {
    title = QString::fromStdString(stored);
  } else {
    title = QFileInfo(path).fileName();
  }
  // Without a property sheet hook nothing is shown after the checks.
  if (lp::videoDialogs().propertySheet)
    lp::videoDialogs().propertySheet(title + lp::resString(kPropertiesString), path, rest, m_pFileInfo.get());
}

void CPnItemControlPanel::UpdateButtons() {
  CPnItemButton* ok = button("OKButton");
  CPnItemButton* all = button("AllSelectButton");
  CPnItemButton* remove = button("DeleteFileButton");
  CPnItemButton* add = button("AddListButton");
  CPnItemButton* change = button("ChangeFolderButton");
  CListView* list = GetListView();
  // If any of the five buttons or the list is missing, no button changes.
  if (!ok || !all || !remove || !add || !change || !list) return;
  const bool selection = list->GetSelectedCount() > 0;
  const bool elements = list->GetElementCount() > 0;
  for (CPnItemButton* b : {remove, add}) {
    // Delete and Add follow the selection and Select all follows the element count; OK and Change
    // folder are not touched here, and disabling is skipped for a button already disabled.
    if (selection) b->SetEnable(true); else if (b->IsEnable()) b->SetEnable(false);
  }
  if (elements) all->SetEnable(true); else if (all->IsEnable()) all->SetEnable(false);
}

bool CPnItemControlPanel::IsSingleFileSelected() const {
  const CListView* list = GetListView();
  // True only for exactly one selected element; the dialog's popup enables its open and properties
  // entries by it.
  return list && list->GetSelectedCount() == 1;
}
