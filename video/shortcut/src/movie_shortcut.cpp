/*
 * Converts a list of capsule recordings onto a removable drive. The constructor builds the form
 * and wires the buttons, the combo, session end and two timers. OnInitDialog fills parallel lists
 * of paths, lengths and ids from each accepted token. OnStart checks titles, kinds and room, opens
 * the progress dialog, starts the tick and calls StartItem. Converter notices pass through
 * onMovieNotice, OnShortCutResult and FinishItem, which start the next piece or item or end the
 * batch. m_nBusy, held by BusyScope while this dialog's own steps and message boxes run, makes the
 * tick and notices wait.
 */
#include "video/shortcut/movie_shortcut.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSessionManager>

#include <filesystem>
#include <system_error>

#include "devices/drive_scan.h"
#include "drive_helpers/drive_helpers.h"
#include "fileprops/FileInfo.h"
#include "main_window/seams.h"
#include "platform/drive_table.h"
#include "platform/endpoint.h"
#include "platform/local_path.h"
#include "platform/resources.h"
#include "platform/ui_call.h"
#include "startup/instance.h"
#include "video/model/batch_files.h"
#include "video/model/batch_rules.h"
#include "video/model/profiles.h"
#include "video/model/shortcut_rules.h"

namespace {

namespace fs = std::filesystem;

// Interval of the tick that checks for cancel, moves the progress and draws the preview while a
// batch runs.
constexpr int kTickMs = 100;
// Interval of the drive poll that rebuilds the combo when the removable drives change.
constexpr int kDrivePollMs = 300;
// Pause after the last output before EndBatch removes the progress dialog.
constexpr int kBatchEndPauseMs = 1000;
// Delay before a notice that came while the dialog was busy is tried again.
constexpr int kBusyRetryMs = 50;
// Titles with this many code points or more raise 14029; they are counted as UCS-4, so a surrogate
// pair counts once.
constexpr int kLongTitleCodePoints = 123;
constexpr int kPreviewWidth = 80, kPreviewHeight = 60;
constexpr int kIconProgram = 128;

// Message strings.
constexpr int kAllRefused = 14005, kSomeRefused = 14006, kTitlesTooLong = 14029, kNeedsConversion = 14019;
constexpr int kNoDrive = 114, kNoRoom = 119, kTooLarge = 129, kCancelled = 264, kStoppedEarly = 265;
constexpr int kSessionEnd = 184;
// Labels of the dialog (its own block of texts).
constexpr int kTitleText = 15200, kSettingsLabel = 15201, kSizeLabel = 15202, kDriveLabel = 15203,
              kStartText = 15204, kCloseText = 15205;


// Holds the dialog's busy mark while its own code runs.
struct BusyScope {
  // A counter rather than a flag, because scopes nest (OnStart holds one while message holds
  // another); busy clears only when the outermost scope ends.
  explicit BusyScope(int& busy) : busy_(busy) { ++busy_; }
  ~BusyScope() { --busy_; }
  int& busy_;
};

}  // namespace

// The file info and converter exist before any other member uses them. The grid has the settings
// label in row 0, the read-only box in row 1, size and drive in rows 2 and 3, and right-aligned
// buttons in row 4.
CPnMovieShortCut::CPnMovieShortCut(QWidget* parent)
    : BrindleDialog2(kTemplateId, parent),
      m_pFileInfo(std::make_unique<fileprops::CFileInfo>()),
      m_pMovie(std::make_unique<Movie>()) {
  setWindowTitle(lp::resString(kTitleText));
  auto* layout = new QGridLayout(this);
  m_pSettingsBox = new QPlainTextEdit(this);
  m_pSettingsBox->setReadOnly(true);
  m_pSettingsBox->setMaximumHeight(90);
  auto* size = new BrindleStatic(this);
  auto* combo = new BrindleComboBox(this);
  auto* start = new BrindleButton(lp::resString(kStartText), this);
  auto* close = new BrindleButton(lp::resString(kCloseText), this);
  // Registered under the control ids so that Item<T>(id) finds them later, as showEstimatedSize
  // and fillDriveCombo do.
  SetDlgItem(kSettingsBox, m_pSettingsBox);
  SetDlgItem(kSizeText, size);
  SetDlgItem(kDriveCombo, combo);
  SetDlgItem(kStartButton, start);
  SetDlgItem(kCloseButton, close);
  layout->addWidget(new QLabel(lp::resString(kSettingsLabel), this), 0, 0, 1, 2);
  layout->addWidget(m_pSettingsBox, 1, 0, 1, 2);
  layout->addWidget(new QLabel(lp::resString(kSizeLabel), this), 2, 0);
  layout->addWidget(size, 2, 1);
  layout->addWidget(new QLabel(lp::resString(kDriveLabel), this), 3, 0);
  layout->addWidget(combo, 3, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(start);
  buttons->addWidget(close);
  layout->addLayout(buttons, 4, 0, 1, 2);
  connect(start, &QPushButton::clicked, this, [this] { OnStart(); });
  connect(close, &QPushButton::clicked, this, [this] { OnClose(); });
  // activated fires only on a user's choice, so fillDriveCombo's own setCurrentIndex does not run
  // OnDriveSelChange.
  connect(combo, qOverload<int>(&QComboBox::activated), this, [this](int) { OnDriveSelChange(); });
  // Cancelling the session manager's request keeps the session when OnQueryEndSession says so.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
    if (!OnQueryEndSession()) manager.cancel();
  });
  // Both timers are only set up here: the tick starts in OnStart and the drive poll in
  // OnInitDialog.
  m_Tick.setInterval(kTickMs);
  connect(&m_Tick, &QTimer::timeout, this, [this] { conversionTick(); });
  m_DrivePoll.setInterval(kDrivePollMs);
  connect(&m_DrivePoll, &QTimer::timeout, this, [this] { pollDrives(); });
}

// The timers and the endpoint go first, so no tick, poll or activation runs into a dialog being
// torn down; then the converter and the progress window.
CPnMovieShortCut::~CPnMovieShortCut() {
  m_Tick.stop();
  m_DrivePoll.stop();
  m_pEndpoint.reset();
  // No notice reaches a destroyed converter's owner; a running conversion stops here.
  m_pMovie->Stop();
  m_ProgressDlg.DestroyWindow();
}

// The tokens wait in m_Arguments for OnInitDialog. m_nCapsuleId takes atoi of the whole text (its
// leading number, or 0), and OnInitDialog overwrites it for each token.
void CPnMovieShortCut::ParseFileArguments(const QString& text) {
  m_Arguments = lp::video::SplitShortCutArguments(text);
  m_nCapsuleId = std::atoi(text.toStdString().c_str());
}

int CPnMovieShortCut::message(int stringId, unsigned flags) { return message(lp::resString(stringId), flags); }

// The box runs a nested loop, so busy is held for its lifetime: the tick returns at once and
// notices reschedule themselves.
int CPnMovieShortCut::message(const QString& text, unsigned flags) {
  BusyScope busy(m_nBusy);
  return BrindleMessageBox(text, QString::fromLatin1(kLumaportCaption), flags);
}

bool CPnMovieShortCut::OnInitDialog() {
  if (lp::ResourceBundle* bundle = lp::appResources())
    setWindowIcon(QIcon(QPixmap::fromImage(bundle->image(kIconProgram))));
  refreshSettingsText();
  // Recordings longer than this limit in ms are split, and ExtraPieces counts the outputs they
  // add.
  m_nPieceLimit = lp::video::ShortCutPieceLimitMs(*m_pFileInfo);
  int refused = 0;
  int64_t extraPieces = 0;
  for (const QString& token : m_Arguments) {
    // A token that is not a number gives 0, which IsValidRBCapsule then judges.
    const int id = std::atoi(token.toStdString().c_str());
    m_nCapsuleId = id;
    // A nonzero result refuses the token. Refused tokens enter no list, so m_ItemList,
    // m_ItemLengths and m_CapsuleIdList stay parallel by index.
    if (Movie::IsValidRBCapsule(id) != 0) {
      ++refused;
      continue;
    }
    MovieMetaData record;
    Movie::GetMovieRBMetaData(id, &record);
    const int64_t length = record.duration;
    m_nTotalLength += length;
    m_ItemLengths.push_back(length);
    extraPieces += lp::video::ExtraPieces(length, m_nPieceLimit);
    m_CapsuleIdList << token;
    // The recording's path: its bytes, whether or not its name is text.
    m_ItemList << lp::localpath::fromBytes(record.title);
  }
  // Shown even when every token was refused, then with a total of 0.
  showEstimatedSize();
  // Also true with no tokens at all (0 == 0), so an empty "/g" ends with 14005.
  if (refused == m_Arguments.size()) {
    message(kAllRefused, lp::MB_ICONEXCLAMATION);
    // The dialog ends as soon as its loop runs.
    QMetaObject::invokeMethod(this, [this] { EndDialog(lp::IDCANCEL); }, Qt::QueuedConnection);
    return false;
  }
  if (refused > 0) message(lp::FormatNumbers(lp::resString(kSomeRefused), {refused}), lp::MB_ICONEXCLAMATION);
  // For example, two accepted recordings, one of them giving two extra pieces, make 2 + 2 = 4
  // outputs, the total the progress dialog counts to.
  m_nOutputTotal = int(m_ItemList.size() + extraPieces);
  // A second start of the program brings this dialog forward.
  m_pEndpoint = std::make_unique<lp::CommandEndpoint>(
      lp::startup::instanceEndpointPath(), [this](const std::string& line, uid_t) {
        // Only the activate command acts; every other line is ignored. The raise is posted through
        // postCall rather than run inside the callback.
        if (line == lp::startup::kActivateCommand) lp::postCall(this, [this] {
            raise();
            activateWindow();
          });
      });
  // The drive poll runs only for a list with at least one accepted recording.
  startDrivePoll();
  return true;
}

void CPnMovieShortCut::refreshSettingsText() {
  m_pSettingsBox->setPlainText(lp::video::ShortCutSettingsLines(*m_pFileInfo).join(QLatin1Char('\n')));
}

void CPnMovieShortCut::showEstimatedSize() {
  // The estimate comes from the total length and the profile's bit rate; it is skipped if the
  // label is missing.
  if (auto* size = Item<QLabel>(kSizeText))
    size->setText(lp::video::EstimatedSizeText(m_nTotalLength, lp::video::GetProfileBitRate(*m_pFileInfo)));
}

QString CPnMovieShortCut::GetSizeText() const {
  auto* size = Item<QLabel>(kSizeText);
  return size ? size->text() : QString();
}

// --- Drives ---------------------------------------------------------------------------------

void CPnMovieShortCut::startDrivePoll() { m_DrivePoll.start(); }
void CPnMovieShortCut::stopDrivePoll() { m_DrivePoll.stop(); }

void CPnMovieShortCut::fillDriveCombo() {
  auto* combo = Item<QComboBox>(kDriveCombo);
  if (!combo) return;
  combo->clear();
  // When the list's index is in range, that entry is selected and the letter is taken from the
  // second character of its text; otherwise m_cDriveLetter keeps its value.
  CDriveDeviceList drives(m_cDriveLetter, true);
  combo->addItems(drives.m_names);
  if (drives.m_nCurrentIndex >= 0 && drives.m_nCurrentIndex < combo->count()) {
    combo->setCurrentIndex(drives.m_nCurrentIndex);
    const QString text = combo->currentText();
    if (text.size() > 1) m_cDriveLetter = text.at(1).toLatin1();
  }
}

void CPnMovieShortCut::pollDrives() {
  // Skipped while the dialog is disabled.
  if (!isEnabled()) return;
  const unsigned mask = GetRemovableDriveMask();
  // Refreshes when the chosen drive is gone or the set of removable drives changed. The mask is
  // stored first, so one change refreshes once.
  if ((m_cDriveLetter && !IsDriveAvailable(m_cDriveLetter)) || mask != m_nDriveMask) {
    m_nDriveMask = mask;
    auto* combo = Item<QComboBox>(kDriveCombo);
    // An open popup is closed around the refill and reopened, so it shows the new list.
    const bool open = combo && combo->view()->isVisible();
    if (open) combo->hidePopup();
    fillDriveCombo();
    if (open) combo->showPopup();
  }
}

void CPnMovieShortCut::OnDriveSelChange() {
  auto* combo = Item<QComboBox>(kDriveCombo);
  const QString text = combo ? combo->currentText() : QString();
  // A text of one character or less carries no letter, and the choice is ignored.
  if (text.size() <= 1) return;
  m_cDriveLetter = text.at(1).toLatin1();
  // The chosen drive is no longer there, so the list is rebuilt.
  if (!IsDriveAvailable(m_cDriveLetter)) fillDriveCombo();
}

bool CPnMovieShortCut::readRoom(lp::VolumeSpace& room) {
  int error = 0;
  // The drive text is the letter and a colon, such as "E:". On failure the error code is not used;
  // 114 is shown instead.
  const std::string drive{m_cDriveLetter, ':'};
  if (lp::VolumeQuery::process().space(drive, room, error)) return true;
  message(kNoDrive, lp::MB_ICONINFORMATION);
  return false;
}

// --- The run --------------------------------------------------------------------------------

QString CPnMovieShortCut::ItemTitle(const QString& path) {
  // Uses the metadata title when it reads and is not empty, else the file name of the shown path.
  MovieMetaData record;
  if (Movie::GetMovieMetaData(lp::localpath::toBytes(path).c_str(), &record) == 0 && !record.title.empty())
    return QString::fromStdString(record.title);
  return QFileInfo(lp::localpath::shown(path)).fileName();
}

void CPnMovieShortCut::OnStart() {
  // Does nothing without a drive or items, or while the progress dialog exists, so a second click
  // cannot restart a running batch.
  if (!m_cDriveLetter || m_ItemList.isEmpty() || IsBatchRunning()) return;
  BusyScope busy(m_nBusy);
  // All per-batch state is reset, because an earlier batch may have ended partway through an item
  // or piece.
  m_nCurrentIndex = 0;
  m_nPiecesLeft = 0;
  m_nResumeStart = 0;
  m_nStartedOutputs = 0;
  m_nPartNumber = 1;
  m_bLastPiece = false;
  m_bEndAfterItem = false;
  m_nPieceLimit = lp::video::ShortCutPieceLimitMs(*m_pFileInfo);
  m_strCurrentItem = m_ItemList.front();
  const int quality = lp::video::ReadMovieSetting(*m_pFileInfo, "MOVIE_QUALITY", 0);

  int longTitles = 0, needConversion = 0;
  int64_t convertSum = 0, copySum = 0, copiedBytes = 0;
  std::vector<int> kinds;
  m_ConvertFlags.clear();
  // For each item, IsMP4File2 gives a kind and a rate. The file size of every item not of kind 1
  // adds to copiedBytes. CopiesAsItIs sets flag 0 (copy) or 1 (convert), and the item's length
  // goes to the matching sum.
  for (int i = 0; i < m_ItemList.size(); ++i) {
    const std::string path = lp::localpath::toBytes(m_ItemList[i]);
    const int64_t length = m_ItemLengths[size_t(i)];
    if (ItemTitle(m_ItemList[i]).toUcs4().size() >= kLongTitleCodePoints) ++longTitles;
    int kbps = 0;
    const int kind = Movie::IsMP4File2(path.c_str(), nullptr, nullptr, &kbps, nullptr);
    kinds.push_back(kind);
    if (kind != 1) {
      std::error_code error;
      const auto bytes = fs::file_size(path, error);
      if (!error) copiedBytes += int64_t(bytes);
    }
    const bool copies = lp::video::CopiesAsItIs(kind, quality, kbps);
    m_ConvertFlags.push_back(copies ? 0 : 1);
    (copies ? copySum : convertSum) += length;
    if (kind != 1 && !copies) ++needConversion;
  }
  if (longTitles > 0) message(kTitlesTooLong, lp::MB_ICONEXCLAMATION);
  bool flagsKept = true;
  if (needConversion > 0) {
    // Yes keeps the flags; Cancel stops before the progress dialog opens. No converts only kind 1
    // and copies the rest: kinds {1,2} give flags {1,0}, convertSum = length 0 and copySum =
    // length 1.
    const int answer = message(kNeedsConversion, lp::MB_YESNOCANCEL | lp::MB_ICONEXCLAMATION);
    if (answer == lp::IDCANCEL) return;
    if (answer == lp::IDNO) {
      flagsKept = false;
      convertSum = copySum = 0;
      for (size_t i = 0; i < kinds.size(); ++i) {
        m_ConvertFlags[i] = kinds[i] == 1 ? 1 : 0;
        (kinds[i] == 1 ? convertSum : copySum) += m_ItemLengths[i];
      }
    }
  }

  // The progress dialog opens before the room checks, so each failure below goes through EndBatch
  // to remove it.
  m_ProgressDlg.Create(this);
  m_ProgressDlg.SetPercent(0, 0);
  m_ProgressDlg.SetTotalLength(m_nTotalLength);
  m_ProgressDlg.SetFileTotal(m_nOutputTotal);
  m_ProgressDlg.ResetCancelState();
  m_ProgressDlg.show();
  m_ProgressDlg.SetConvertFlags(m_ConvertFlags);
  m_ProgressDlg.SetConvertTotal(convertSum);
  m_ProgressDlg.SetCopyTotal(copySum);
  m_bConverting = true;
  ShowItemName(m_strCurrentItem);
  // A marker file on the drive's root selects the card mode.
  const bool card = IsPathPresent(QStringLiteral("%1:cardlet.ind").arg(QLatin1Char(m_cDriveLetter)));
  m_ProgressDlg.SetMode(card ? CPnProgressDlg::kVideoCard : CPnProgressDlg::kVideoDevice);

  lp::VolumeSpace room;
  if (!readRoom(room)) {
    EndBatch();
    return;
  }
  const int64_t rate = lp::video::GetProfileBitRate(*m_pFileInfo);
  // rate/8 is truncated before it multiplies: rate 8000 with 60000 of length needs 60000 * 1000 =
  // 60,000,000. After No, converted length at that rate plus the copied files' bytes.
  const int64_t need = flagsKept ? m_nTotalLength * (rate / 8) : convertSum * (rate / 8) + copiedBytes;
  // OK goes on despite too little room; StartItem later shortens what does not fit.
  if (need > int64_t(room.freeBytes) &&
      message(kTooLarge, lp::MB_OKCANCEL | lp::MB_ICONINFORMATION) == lp::IDCANCEL) {
    EndBatch();
    return;
  }

  // The poll stays off during the batch, so the drive letter cannot change under it; it restarts
  // here only if the first start fails.
  stopDrivePoll();
  m_nCurrentLength = m_ItemLengths.front();
  m_nPiecesLeft = lp::video::ExtraPieces(m_nCurrentLength, m_nPieceLimit);
  m_nCapsuleId = std::atoi(m_CapsuleIdList.front().toStdString().c_str());
  m_Tick.start();
  // The output counter advances only after a successful start.
  if (StartItem(m_strCurrentItem)) {
    m_ProgressDlg.SetCurrentFileNumber(++m_nStartedOutputs);
  } else {
    EndBatch();
    startDrivePoll();
  }
}

bool CPnMovieShortCut::StartItem(const QString& path) {
  BusyScope busy(m_nBusy);
  const int quality = lp::video::ReadMovieSetting(*m_pFileInfo, "MOVIE_QUALITY", 0);
  const int sound = lp::video::ReadMovieSetting(*m_pFileInfo, "MOVIE_SOUND", 0);
  const int squeezed = lp::video::ReadMovieSetting(*m_pFileInfo, "MOVIE_SQUEEZED", 2);
  // Set even when a check below fails; callers run EndBatch, which clears it.
  m_bConverting = true;
  if (!m_cDriveLetter) return false;
  lp::VolumeSpace room;
  if (!readRoom(room)) return false;
  // The reserve, derived from the drive's total size, must stay free. A drive with less free space
  // than that refuses the item with 119.
  const double reserve = lp::video::ReserveBytes(double(room.totalBytes));
  if (reserve > double(room.freeBytes)) {
    message(kNoRoom, lp::MB_ICONINFORMATION);
    return false;
  }

  const std::string source = lp::localpath::toBytes(path);
  MovieMetaData record;
  Movie::GetMovieMetaData(source.c_str(), &record);
  const int kind = Movie::IsMP4File2(source.c_str(), nullptr, nullptr, nullptr, nullptr);
  const bool converted = m_ConvertFlags.at(size_t(m_nCurrentIndex)) != 0;

  // The room left decides how much of this piece fits, at the profile's rate or, for a copy, the
  // recording's own; what does not fit ends the batch.
  const int64_t kbps = converted || kind < 2 || kind > 4
                           ? lp::video::ProfileDivisorKbps(lp::video::GetProfileBitRate(*m_pFileInfo), quality)
                           : lp::video::SourceDivisorKbps(record.videoBitRate, record.audioBitRate, 0, 0);
  // The ms of output that fit in the free bytes beyond the reserve at the chosen rate.
  const int64_t fit = lp::video::FitMs(double(room.freeBytes) - reserve, kbps);
  int64_t length = m_nCurrentLength, start = 0;
  // With length 250000 and limit 100000, when ExtraPieces gives 2, the pieces start at 0, 100000
  // and 200000, and the last one (m_bLastPiece) is 250000 - 200000 = 50000 long.
  if (m_nPiecesLeft > 0) {
    length = m_bLastPiece ? m_nCurrentLength - m_nResumeStart : m_nPieceLimit;
    start = m_nResumeStart;
  }
  if (fit <= 0) {
    message(kNoRoom, lp::MB_ICONINFORMATION);
    return false;
  }
  // A shortened output cancels the remaining pieces and marks the batch to end after it, which
  // OnShortCutResult reports with 265.
  if (fit < length) {
    length = fit;
    m_nPiecesLeft = 0;
    m_bEndAfterItem = true;
  }

  // The part number is in the title when more pieces follow or this is not the first piece.
  const std::string title =
      lp::video::PieceTitle(ItemTitle(path), m_nPiecesLeft > 0 || m_nPartNumber > 1, m_nPartNumber).toStdString();
  std::string date;
  // A date is sent only when some field is nonzero; otherwise dateText stays null.
  if (record.year || record.month || record.day || record.hour || record.minute || record.second)
    date = QString::asprintf("%d/%02d/%02d %02d:%02d:%02d", record.year, record.month, record.day, record.hour,
                             record.minute, record.second)
               .toStdString();
  const std::string drive{m_cDriveLetter, ':'};
  // The block points into title, date and drive, which live until this method returns, past the
  // converter call below.
  _tagMP4CONV_PARAM block;
  // -1 marks a copy.
  block.quality = converted ? quality : -1;
  block.toPC = 0;
  block.driveText = drive.c_str();
  block.title = title.c_str();
  block.dateText = date.empty() ? nullptr : date.c_str();
  block.capsuleId = m_nCapsuleId;
  block.notifyWindow = this;
  block.contentsType = 1;
  block.sound = sound;
  block.squeezed = squeezed;
  // Kind 3 gives class 1, kind 4 gives class 2, any other kind 0.
  block.codecClass = kind == 3 ? 1 : kind == 4 ? 2 : 0;
  block.length = int32_t(length);
  block.start = start;

  m_ProgressDlg.BeginFileProgress(int32_t(length), converted);
  // Ids of 1 or more go to the capsule converter; anything else converts the source path with
  // Clipwright.
  const Err_Movie result = m_nCapsuleId >= 1 ? m_pMovie->ConverterRBCapsule(&block)
                                              : m_pMovie->Clipwright(source.c_str(), &block, m_pFileInfo.get(), false);
  if (result != ERR_MOVIE_NONE) {
    ShowMovieError(result, lp::video::FailureDetail(path, m_pMovie->GetFailureReason()));
    return false;
  }
  // The span opens only after a successful start; the tick reads the position only inside it.
  m_NoticeGate.BeginSpan();
  m_ProgressDlg.StartAnimation();
  // With one extra piece left, the next piece is the remainder.
  if (m_nPiecesLeft == 1) m_bLastPiece = true;
  return true;
}

void CPnMovieShortCut::conversionTick() {
  // Returns while a nested loop holds busy, or after EndBatch removed the progress dialog.
  if (m_nBusy > 0 || !IsBatchRunning()) return;
  BusyScope busy(m_nBusy);
  // Cancel state 1 stops the converter, closes the span, deletes what was written under the
  // drive's root and ends the batch; the message comes after the progress dialog is gone.
  if (m_ProgressDlg.GetCancelState() == 1) {
    m_pMovie->Stop();
    m_NoticeGate.EndSpanByPage();
    m_bConverting = false;
    const fs::path output = m_pMovie->GetConvertFile();
    lp::video::RemoveFiles(lp::video::StopLeftovers(output, lp::drives::rootOf(m_cDriveLetter)));
    EndBatch();
    message(kCancelled, lp::MB_ICONINFORMATION);
    return;
  }
  if (!m_NoticeGate.IsSpanActive()) return;
  const int64_t pos = m_pMovie->GetPos();
  if (m_nCurrentLength > 0 && pos != 0) {
    // Progress counts from the piece's start; a position before that start is used as it is.
    const int64_t done = pos - m_nResumeStart;
    m_ProgressDlg.UpdateRemainingTime(done < 0 ? pos : done);
  }
  std::vector<uint8_t> frame;
  int size = 0;
  // A frame, when there is one, is drawn with the source's own size; otherwise the preview is
  // cleared.
  if (m_pMovie->GetCurrentImage(frame, size, kPreviewWidth, kPreviewHeight) == 0 && size > 0) {
    const std::string item = lp::localpath::toBytes(m_strCurrentItem);
    m_ProgressDlg.DrawPreviewBits(frame.data(), size, m_pFileInfo->GetFileWidth(item), m_pFileInfo->GetFileHeight(item));
  } else {
    m_ProgressDlg.DrawPreviewBits(nullptr, 0, 0, 0);
  }
}

void CPnMovieShortCut::onMovieNotice(unsigned msg, int code) {
  // A message box of this dialog runs its own loop: the notice waits until it is answered.
  if (m_nBusy > 0) {
    // Captures msg and code by value and retries every 50 ms until the box is answered.
    QTimer::singleShot(kBusyRetryMs, this, [this, msg, code] { onMovieNotice(msg, code); });
    return;
  }
  // The gate decides which notices end a span; notices after the batch ended are dropped.
  if (!m_NoticeGate.Accept(msg, false) || !IsBatchRunning()) return;
  if (m_ProgressDlg.GetCancelState() == 1) {
    // Cancelled while the span was ending: the tick's cancel deletes what was written.
    conversionTick();
    return;
  }
  OnShortCutResult(code);
}

void CPnMovieShortCut::OnShortCutResult(int code) {
  {
    BusyScope busy(m_nBusy);
    m_bConversionOk = true;
    if (code != MOVIE_END_DONE) qWarning("Lumaport 3: %s", Movie::GetErrMsg(code).c_str());
    // A stop, the size limit, or the end of a shortened output all end the batch with 265. The
    // output is kept, because m_bConversionOk stays true.
    if (code == MOVIE_END_STOPPED || code == MOVIE_END_SIZE_LIMIT || (code == MOVIE_END_DONE && m_bEndAfterItem)) {
      EndBatch();
      message(kStoppedEarly, lp::MB_ICONEXCLAMATION);
    } else if (code != MOVIE_END_DONE) {
      // Any other failure removes the output. The notice says whether both the output and the
      // source existed; m_bConversionOk false then closes the dialog in FinishItem.
      const std::string output = m_pMovie->GetMp4FilePath();
      std::error_code error;
      const bool bothExist = fs::exists(output, error) && lp::localpath::exists(m_strCurrentItem);
      lp::video::RemoveFiles({output});
      m_bConversionOk = false;
      EndBatch();
      message(lp::video::FailureNoticeText(code, m_strCurrentItem, bothExist, m_pMovie->GetFailureReason()),
              lp::MB_ICONEXCLAMATION);
    }
    // Any code other than done drops the remaining pieces.
    if (code != MOVIE_END_DONE) m_nPiecesLeft = 0;
  }
  FinishItem();
}

void CPnMovieShortCut::FinishItem() {
  BusyScope busy(m_nBusy);
  m_pMovie->Stop();
  // A failed output ends both the batch and the dialog.
  if (!m_bConversionOk) {
    EndBatch();
    CloseShortCut();
    return;
  }
  const QString output = lp::localpath::fromBytes(m_pMovie->GetMp4FilePath());
  // The thumbnail and companion are added for every kept output, even one that ended the batch.
  addThumbnail(output);
  placePlayerCompanion(output);
  // Pieces and items start only while the batch runs: an end by room or a stop is final.
  if (!IsBatchRunning()) return;
  if (m_nPiecesLeft > 0) {
    if (!startNextPiece()) EndBatch();
  } else if (m_nCurrentIndex + 1 < m_ItemList.size()) {
    if (!startNextItem()) EndBatch();
  } else {
    QTimer::singleShot(kBatchEndPauseMs, this, [this] { EndBatch(); });
  }
}

// Advances the resume point by one limit. m_nPiecesLeft drops only after a successful start, and
// at 1 the piece after this one is the last.
bool CPnMovieShortCut::startNextPiece() {
  m_nResumeStart += m_nPieceLimit;
  ++m_nPartNumber;
  ShowItemName(m_strCurrentItem);
  if (!StartItem(m_strCurrentItem)) return false;
  m_ProgressDlg.SetCurrentFileNumber(++m_nStartedOutputs);
  if (--m_nPiecesLeft == 1) m_bLastPiece = true;
  return true;
}

// Moves to the next parallel index and resets the piece state for that recording.
bool CPnMovieShortCut::startNextItem() {
  ++m_nCurrentIndex;
  m_strCurrentItem = m_ItemList[m_nCurrentIndex];
  ShowItemName(m_strCurrentItem);
  m_nResumeStart = 0;
  m_nCurrentLength = m_ItemLengths[size_t(m_nCurrentIndex)];
  m_nPiecesLeft = lp::video::ExtraPieces(m_nCurrentLength, m_nPieceLimit);
  m_bLastPiece = false;
  m_nCapsuleId = std::atoi(m_CapsuleIdList[m_nCurrentIndex].toStdString().c_str());
  m_nPartNumber = 1;
  if (!StartItem(m_strCurrentItem)) return false;
  m_ProgressDlg.SetCurrentFileNumber(++m_nStartedOutputs);
  return true;
}

void CPnMovieShortCut::addThumbnail(const QString& output) {
  if (output.isEmpty()) return;
  // The output's own frame, as for files on the video page: every kind gets its cover.
  const lp::Fd folder = m_pMovie->GetOutputFolder();
  // Takes the thumbnail from the source item and writes it into the output in the converter's
  // output folder.
  lp::video::AddThumbnailToMP4(*m_pFileInfo, lp::localpath::toBytes(m_strCurrentItem), folder.get(),
                               lp::localpath::toBytes(output), m_ThumbnailBits);
}

void CPnMovieShortCut::placePlayerCompanion(const QString& output) {
  if (output.isEmpty()) return;
  const fs::path palm = lp::drives::rootOf(m_cDriveLetter) / "PALM";
  std::error_code error;
  // The companion goes into PALM on the drive's root when that folder exists; otherwise an empty
  // path is passed.
  const bool card = !lp::drives::rootOf(m_cDriveLetter).empty() && fs::exists(palm, error);
  lp::video::PlacePlayerCompanion(*m_pMovie, lp::localpath::toBytes(output), card ? palm : fs::path());
}

void CPnMovieShortCut::ShowItemName(const QString& path) {
  const std::string source = lp::localpath::toBytes(path);
  MovieMetaData record;
  QString name;
  // Falls back from the metadata title to the file info's title, then to the file name.
  if (Movie::GetMovieMetaData(source.c_str(), &record) == 0 && !record.title.empty())
    name = QString::fromStdString(record.title);
  if (name.isEmpty()) name = QString::fromStdString(m_pFileInfo->GetFileTitle(source));
  if (name.isEmpty()) name = QFileInfo(lp::localpath::shown(path)).fileName();
  m_ProgressDlg.SetFileName(name);
  m_ProgressDlg.ShowNextFileName();
}

void CPnMovieShortCut::EndBatch() {
  m_Tick.stop();
  m_bConverting = false;
  m_bEndAfterItem = false;
  // After this IsBatchRunning is false, and FinishItem and the tick both check that.
  m_ProgressDlg.DestroyWindow();
}

void CPnMovieShortCut::CloseShortCut() {
  stopDrivePoll();
  m_pEndpoint.reset();
  // Queued, so the dialog ends after the current handler returns. The endpoint is dropped first,
  // so a second start no longer raises the dialog.
  QMetaObject::invokeMethod(this, [this] { EndDialog(lp::IDCANCEL); }, Qt::QueuedConnection);
}

void CPnMovieShortCut::OnClose() {
  stopDrivePoll();
  EndDialog(lp::IDCANCEL);
}

void CPnMovieShortCut::closeEvent(QCloseEvent* event) {
  // The event is ignored so that the window closes only through OnClose and its EndDialog.
  event->ignore();
  OnClose();
}

bool CPnMovieShortCut::OnQueryEndSession() {
  // Always agrees while no batch converts; during one, only Cancel on 184 keeps the session.
  if (!m_bConverting) return true;
  return message(kSessionEnd, lp::MB_OKCANCEL | lp::MB_ICONEXCLAMATION) != lp::IDCANCEL;
}

namespace lp {

// DoModal returns when the dialog ends, which may be right away if every token is refused.
void RunMovieShortCut(const QString& argument) {
  CPnMovieShortCut dialog;
  dialog.SetListMode(0);
  dialog.ParseFileArguments(argument);
  dialog.DoModal();
}

}  // namespace lp
