// The run of a conversion batch: starting one file or piece, the 100 ms tick, the library's
// notices and the step from one output to the next piece, the next file or the end.
#include "video/page/movie_panel.h"


#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <utility>

#include "app_windows/progress_dlg.h"
#include "appstate/app_state.h"
#include "batch_helpers.h"
#include "clipkit/Movie.h"
#include "drive_helpers/drive_helpers.h"
#include "fileprops/FileInfo.h"
#include "page_helpers.h"
#include "platform/drive_table.h"
#include "platform/local_path.h"
#include "platform/resources.h"
#include "video/model/batch_files.h"
#include "video/model/batch_rules.h"
#include "video/model/meta_dates.h"
#include "video/model/roads.h"
#include "video/page/batch_steps.h"

namespace {

namespace fs = std::filesystem;
using lp::video::ShowPageMessage;

constexpr int kNoFitString = 119, kFailedString = 128, kFileMissingString = 174, kStoppedString = 179,
              kNearlyFullString = 15781;
constexpr int kMaxTitleCharacters = 127;
constexpr int kPreviewWidth = 80, kPreviewHeight = 60;
constexpr int kTickMs = 100;

// A FILETIME that holds local wall-clock time, printed field by field.
std::string wallClockText(fileprops::FileTime time) {
  constexpr uint64_t kTicksPerSecond = 10000000, kEpochOffset = 11644473600ULL;
  if (time / kTicksPerSecond < kEpochOffset) return {};
  const time_t seconds = static_cast<time_t>(time / kTicksPerSecond - kEpochOffset);
  tm fields{};
  if (!gmtime_r(&seconds, &fields)) return {};
  char text[80];  // room for any int the fields may hold
  snprintf(text, sizeof text, "%d/%02d/%02d %02d:%02d:%02d", fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
           fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

int codecClassOf(int codecType) {
  switch (codecType) {
    case 3: return 1;
    case 4: return 2;
    default: return 0;
  }
}

lp::video::BatchStepProbe g_BatchStepProbe = nullptr;

}  // namespace

void lp::video::SetBatchStepProbe(BatchStepProbe probe) { g_BatchStepProbe = probe; }
lp::video::BatchStepProbe lp::video::batchStepProbe() { return g_BatchStepProbe; }

void CPnItemMovieFileViewerPanel::SaveResumeState() {
  const std::string key = lp::localpath::toBytes(m_Batch.current);
  m_Batch.saved = {m_pFileInfo->GetFileStartTime(key), m_pFileInfo->GetFileExistRest(key),
                   m_pFileInfo->GetFileRestTime(key), m_pFileInfo->GetFileTitleChange(key)};
}

void CPnItemMovieFileViewerPanel::RestoreResumeState() {
  const std::string key = lp::localpath::toBytes(m_Batch.current);
  m_pFileInfo->SetFileStartTime(key, m_Batch.saved.startMs);
  m_pFileInfo->SetFileExistRest(key, m_Batch.saved.existRest);
  m_pFileInfo->SetFileRestTime(key, m_Batch.saved.restMs);
  m_pFileInfo->SetFileTitleChange(key, m_Batch.saved.titleChange);
}

bool CPnItemMovieFileViewerPanel::SetMainWindowTimer(int, int elapseMs) {
  m_ConvertTimer.start(elapseMs > 0 ? elapseMs : kTickMs);
  return true;
}

std::shared_future<void> CPnItemMovieFileViewerPanel::postProcess(std::function<void()> job) {
  m_PostProcessing = std::async(std::launch::async, [before = std::move(m_PostProcessing), job = std::move(job)]() mutable {
    if (before.valid()) before.wait();
    before = {};  // the chain keeps no finished job
    job();
  }).share();
  return m_PostProcessing;
}

bool CPnItemMovieFileViewerPanel::thumbnailBeingWritten() const {
  return m_ThumbnailWriting.valid() && m_ThumbnailWriting.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void CPnItemMovieFileViewerPanel::waitForPostProcessing() {
  if (m_PostProcessing.valid()) std::exchange(m_PostProcessing, {}).get();
}

void CPnItemMovieFileViewerPanel::StopConvertTick() {
  m_ConvertTimer.stop();
  if (m_pHost) m_pHost->StartDrivePolling();
  m_bConverting = false;
  if (m_pProgressDlg && m_pProgressDlg->IsWindow()) m_pProgressDlg->DestroyWindow();
}

bool CPnItemMovieFileViewerPanel::StartConvertFile(const QString& file, bool toPC) {
  lp::video::BatchState& b = m_Batch;
  b.conversionOk = true;
  b.outputLengthToCheck = false;
  const std::string key = lp::localpath::toBytes(file);
  const int contentsType = m_pFileInfo->GetFileContentsType(key);
  if (contentsType == 1 && !lp::localpath::exists(file)) {
    ShowPageMessage(lp::video::FailureText(kFileMissingString, file), lp::MB_ICONEXCLAMATION);
    RestoreResumeState();
    return false;
  }
  const int32_t st = m_pFileInfo->GetFileStartTime(key);
  b.spanStart = st;
  const lp::video::BatchSettings s = lp::video::ReadBatchSettings(*m_pFileInfo);
  b.quality = s.quality;
  const std::string driveText = toPC ? std::string() : std::string{b.drive, ':'};
  const int codecType = m_pFileInfo->GetFileCodecType(key);
  const lp::video::SpanPlan plan = lp::video::PlanSpan(
      {.toPC = toPC, .copyOnly = b.copyOnly, .quality = s.quality, .divideEnable = s.divideEnable,
       .divideTimeMinutes = s.divideTimeMinutes, .maxDeviceLengthMs = m_nMaxMovieSizeMs,
       .contentsType = contentsType, .restMs = m_pFileInfo->GetFileRestTime(key),
       .fileTimeMs = m_pFileInfo->GetFileTime(key), .startMs = st, .existRest = m_pFileInfo->GetFileExistRest(key) != 0,
       .spanMs = b.spanLength, .piecesLeft = b.piecesLeft, .lastPiece = b.lastPiece, .pieceMs = b.pieceLength,
       .lastPieceMs = b.lastPieceLength},
      [&] { return Movie::GetDivieDuration(driveText.c_str(), codecType == 1 ? s.quality : b.bitRateClass); });
  if (!plan.fits) {
    // Nothing of the resumed file fits now: refused, its resume point as it was.
    ShowPageMessage(kNoFitString, lp::MB_ICONINFORMATION);
    return false;
  }
  if (plan.piecesCleared) b.piecesLeft = 0;
  b.spanLength = plan.spanMs;
  b.spanEnd = b.spanLength;
  if (plan.storeResume) {
    m_pFileInfo->SetFileStartTime(key, static_cast<int32_t>(plan.newStartMs));
    m_pFileInfo->SetFileRestTime(key, static_cast<int32_t>(plan.newRestMs));
  }

  const bool convert = b.index < static_cast<int>(b.convertFlags.size()) && b.convertFlags[size_t(b.index)] == 1;
  QString title = batchTitle(file);
  const QList<uint> points = title.toUcs4();
  if (points.size() > kMaxTitleCharacters) title = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), kMaxTitleCharacters);
  if (b.piecesLeft != 0) title = QStringLiteral("%1 (%2)").arg(title).arg(b.partNumber);
  const std::string titleText = title.toStdString();
  std::string dateText = lp::video::FormatMetaDate(m_pFileInfo->GetFileDateTime(key));
  if (contentsType == 5) {
    const std::string halden = m_pFileInfo->GetHaldenStartTime(key);
    fileprops::FileTime wallClock = 0;
    if (!halden.empty()) dateText = halden;
    else if (m_pFileInfo->GetHaldenFileTime(key, &wallClock)) dateText = wallClockText(wallClock);
  }
  const std::string saveFolder = lp::video::SaveFolderText().toStdString();
  const std::string password = contentsType == 5 ? m_pFileInfo->GetFilePassword(key) : std::string();
  const std::string objectId = contentsType == 5 ? m_pFileInfo->GetFileObjectID(key) : std::string();

  _tagMP4CONV_PARAM block;
  block.quality = convert ? s.quality : -1;
  block.toPC = toPC ? 1 : 0;
  block.driveText = driveText.c_str();
  block.saveFolder = saveFolder.c_str();
  block.title = titleText.c_str();
  block.dateText = dateText.empty() ? nullptr : dateText.c_str();
  block.capsuleId = m_pFileInfo->GetFileRBCapsule(key);
  block.notifyWindow = m_pHost ? m_pHost->movieNoticeSink() : nullptr;
  block.password = password.empty() ? nullptr : password.c_str();
  block.objectId = objectId.empty() ? nullptr : objectId.c_str();
  block.contentsType = contentsType;
  block.remainingPart = m_pFileInfo->GetFileExistRest(key) != 0 ? 1 : 0;
  block.length = static_cast<int32_t>(plan.lengthMs);
  block.start = plan.startMs;
  block.lastPiece = plan.lastPieceFlag ? 1 : 0;
  block.divisionLength = plan.divisionLength;
  block.sound = s.sound;
  block.squeezed = s.squeezed;
  block.codecClass = codecClassOf(codecType);
  GetProgressDlg().BeginFileProgress(block.length, block.quality >= 0);

  Err_Movie result = ERR_MOVIE_NONE;
  if (contentsType == 3) {
    // A capsule the library cannot address starts nothing and would wait for a notice
    // forever: a failed start.
    if (block.capsuleId <= 0 || m_pMovie->ConverterRBCapsule(&block) != ERR_MOVIE_NONE) {
      ShowPageMessage(lp::video::FailureText(kFailedString, file), lp::MB_ICONINFORMATION);
      RestoreResumeState();
      return false;
    }
  } else if (contentsType == 5) {
    m_pFileInfo->SetFileExistRest(key, 0);
    b.piecesLeft = 0;
    block.start = 0;
    result = m_pMovie->Clipwright(key.c_str(), &block, m_pFileInfo.get(), false);
  } else {
    result = m_pMovie->Clipwright(key.c_str(), &block, m_pFileInfo.get(), b.copyOnly && !toPC);
  }
  if (result != ERR_MOVIE_NONE) {
    // The library removed what it had reserved; the name may belong to another writer now.
    m_ConvertTimer.stop();
    ShowMovieError(result, lp::video::FailureDetail(file, m_pMovie->GetFailureReason()));
    RestoreResumeState();
    return false;
  }
  m_NoticeGate.BeginSpan();
  b.spanConverted = plan.lengthMs;
  GetProgressDlg().StartAnimation();
  if (b.piecesLeft == 1) b.lastPiece = true;
  return true;
}

void CPnItemMovieFileViewerPanel::OnConvertTick() {
  // Batch code further down the stack (a message box runs its own loop) finishes first.
  if (m_nBatchCodeDepth > 0 || !m_bBatchRunning) return;
  lp::video::BatchCode busy(m_nBatchCodeDepth);
  if (IsCancelAllRequested()) {
    cancelConvertBatch();
    return;
  }
  if (!m_NoticeGate.IsSpanActive()) return;
  lp::video::BatchStepClock steps;
  lp::video::BatchState& b = m_Batch;
  const std::string key = lp::localpath::toBytes(b.current);
  const int64_t pos = m_pMovie->GetPos();
  const int64_t st = m_pFileInfo->GetFileStartTime(key);
  const int64_t progress = lp::video::SpanProgress(pos, st, b.spanLength);
  steps.mark("position");
  if (b.restAtStart > 0 && pos > 0) {
    const int64_t elapsed = pos - b.spanStart;
    GetProgressDlg().UpdateRemainingTime(elapsed >= 0 ? elapsed : pos);
  }
  steps.mark("remaining time");
  const int contentsType = m_pFileInfo->GetFileContentsType(key);
  if (lp::video::PastLengthGuard(contentsType, b.toPC, b.quality, progress)) {
    // The page ends this span itself: the library's notice of the stop is not the result.
    m_pMovie->Stop();
    m_NoticeGate.EndSpanByPage();
    OnConvertResult(0);
    FinishConvertFile();
    return;
  }
  std::vector<uint8_t> preview(kPreviewWidth * kPreviewHeight * 3);
  int size = 0;
  const bool fetched = m_pMovie->GetCurrentImage(preview, size, kPreviewWidth, kPreviewHeight) == 0;
  steps.mark("current picture");
  if (fetched) {
    GetProgressDlg().DrawPreviewBits(preview.data(), size, m_pFileInfo->GetFileWidth(key), m_pFileInfo->GetFileHeight(key));
  } else {
    GetProgressDlg().DrawPreviewBits(nullptr, 0, 0, 0);
  }
  steps.mark("preview");
  if (fetched && progress != 0 && (contentsType == 5 || contentsType == 3) && !thumbnailBeingWritten() &&
      m_pFileInfo->GetFileThumnailPath(key).empty()) {
    // Written on the post-processing worker, ahead of the output's cover art that reads it.
    m_ThumbnailWriting = postProcess([info = m_pFileInfo.get(), key, preview = std::move(preview)] {
      lp::video::WriteContentThumbnail(*info, key, preview, kPreviewWidth, kPreviewHeight);
    });
  }
  steps.mark("thumbnail");
}

void CPnItemMovieFileViewerPanel::OnConvertNotice(unsigned msg, int code) {
  // Only the notice of the span the page waits for is a result: a stopped span's notice, a
  // notice after a cancel, or one while no span runs is dropped.
  if (!m_NoticeGate.Accept(msg, IsCancelAllRequested())) return;
  lp::video::BatchCode busy(m_nBatchCodeDepth);
  lp::video::BatchStepClock steps;
  OnConvertResult(code);
  steps.mark("result");
  FinishConvertFile();
}

void CPnItemMovieFileViewerPanel::OnConvertResult(int code) {
  lp::video::BatchState& b = m_Batch;
  b.conversionOk = true;
  m_pMovie->Stop();
  const std::string key = lp::localpath::toBytes(b.current);
  const bool remainingPart = m_pFileInfo->GetFileExistRest(key) != 0;
  const std::string output = m_pMovie->GetMp4FilePath();
  // Reached through the folder the conversion wrote in, never by its path again: the save
  // folder may be the shared one, a folder above which a member can exchange at any moment.
  const lp::Fd outputFolder = m_pMovie->GetOutputFolder();
  const std::string outputName = fs::path(output).filename().string();
  const auto outputExists = [&] { return !output.empty() && lp::video::FolderHolds(outputFolder.get(), output); };
  const auto outputDuration = [&] {
    MovieMetaData record;
    return Movie::GetMovieMetaDataAt(outputFolder.get(), outputName.c_str(), &record) == 0 ? int64_t{record.duration}
                                                                                          : int64_t{0};
  };
  const auto fail = [&] {
    RestoreResumeState();
    if (outputExists()) lp::video::RemoveFiles({output});
    b.conversionOk = false;
  };
  const auto keepSpan = [&] {
    if (!b.conversionOk) return;
    if (outputExists()) {
      const int64_t d = outputDuration();
      m_pFileInfo->SetFileExistRest(key, 1);
      m_pFileInfo->SetFileRestTime(key, static_cast<int32_t>(m_pFileInfo->GetFileTime(key) - (d + b.spanStart)));
      m_pFileInfo->SetFileStartTime(key, static_cast<int32_t>(d + b.spanStart));
    } else {
      RestoreResumeState();
    }
  };
  int message = 0;
  QString failure;
  bool nearlyFull = false;
  switch (code) {
    case 1:
      if (output.empty()) {
        // Done without a file: the span began after the source's last picture, so nothing of
        // it is left to convert (a remaining part kept would fail at every later run).
        m_pFileInfo->SetFileExistRest(key, 0);
        b.piecesLeft = 0;
        return;
      }
      if (remainingPart && b.piecesLeft == 0) {
        message = kStoppedString;
        keepSpan();
      } else {
        // Compared with the source's length at the batch's end, for the last output only.
        b.outputLengthToCheck = true;
        // A source that wrote far less than its span (neither a stop nor the card ended it) is
        // named at the batch's end; what it holds stays converted.
        if (!b.copyOnly && lp::video::EndedEarly(b.spanConverted, m_pMovie->GetPos() - b.spanStart) &&
            !b.endedEarly.contains(b.current))
          b.endedEarly << b.current;
        return;
      }
      break;
    case 2:
      if (m_pFileInfo->GetFileContentsType(key) == 5) {
        m_pFileInfo->SetFileExistRest(key, 0);
        return;
      }
      // The page's own stops never get here (their notice is not a result), so the library
      // stopped for a target nearly full.
      if (!outputExists()) {
        // Not even the first picture fitted: nothing was converted, the target has no room.
        message = kNoFitString;
        fail();
        break;
      }
      // Say so, and what to do.
      message = kStoppedString;
      nearlyFull = true;
      keepSpan();
      break;
    case 4:
      message = kStoppedString;
      keepSpan();
      break;
    default:
      failure = lp::video::FailureNoticeText(code, b.current, outputExists() && fs::exists(key),
                                             m_pMovie->GetFailureReason());
      fail();
      break;
  }
  StopConvertTick();
  QString text = failure.isEmpty() ? lp::resString(message) : failure;
  if (nearlyFull) text += QStringLiteral("\n\n") + lp::resString(kNearlyFullString);
  ShowPageMessage(text, lp::MB_ICONEXCLAMATION);
  b.piecesLeft = 0;
  b.spanLength = 0;
  b.spanEnd = 0;
}

void CPnItemMovieFileViewerPanel::FinishConvertFile() {
  if (!m_pMovie) return;
  lp::video::BatchStepClock steps;
  lp::video::BatchState& b = m_Batch;
  const fs::path output = m_pMovie->GetMp4FilePath();
  // Through the folder the conversion wrote in, as every step until the output is listed.
  std::shared_ptr<const lp::Fd> folder;
  if (!output.empty()) {
    std::error_code ec;
    if (b.toPC || !b.copyOnly) {
      folder = std::make_shared<const lp::Fd>(m_pMovie->GetOutputFolder());
      if (lp::video::FolderHolds(folder->get(), output)) {
        // The output is complete and no longer the library's: its cover art goes in on a
        // worker while the next span converts (the library's probes are thread-safe).
        fileprops::CFileInfo* info = m_pFileInfo.get();
        const fs::path source = lp::localpath::toBytes(b.current);
        postProcess([info, source, folder, output] {
          std::vector<uint8_t> bits;
          lp::video::AddThumbnailToMP4(*info, source, folder->get(), output, bits);
        });
      }
      ::unlinkat(folder->get(), lp::video::CompanionOf(output, ".tmp").filename().c_str(), 0);
    }
    if (!b.toPC && !b.copyOnly) {
      const fs::path palm = lp::drives::rootOf(b.drive) / "PALM";
      const bool card = b.drive && !lp::drives::rootOf(b.drive).empty() && fs::is_directory(palm, ec);
      lp::video::PlacePlayerCompanion(*m_pMovie, output, card ? palm : fs::path());
    }
    steps.mark("output's files");
  }
  if (!b.conversionOk) {
    EndConvertBatch();
    return;
  }
  b.convertedSources << b.current;
  // A span that began after the source's end made nothing to hand on.
  if (!output.empty()) b.outputs << lp::localpath::fromBytes(output.string());
  if (b.toPC && !output.empty()) {
    if (lp::FeedManagerWindow* feed = m_pRssManagerDlg.get())
      feed->SetFeedItemConvertPath(b.current, lp::localpath::fromBytes(output.string()));
    b.pcOutputs << lp::localpath::fromBytes(output.string());
    b.pcOutputFolders.push_back(folder);
  }
  const std::string key = lp::localpath::toBytes(b.current);
  CPnProgressDlg* dlg = m_pProgressDlg && m_pProgressDlg->IsWindow() ? m_pProgressDlg.data() : nullptr;
  if (b.piecesLeft > 1 && dlg) {
    b.spanEnd = m_pFileInfo->GetFileStartTime(key) + b.pieceLength;
    m_pFileInfo->SetFileStartTime(key, static_cast<int32_t>(b.spanEnd));
    m_pFileInfo->SetFileRestTime(key, static_cast<int32_t>(m_pFileInfo->GetFileTime(key) - b.spanEnd));
    SaveResumeState();
    if (m_pFileInfo->GetFileCodecType(key) != 1 && m_pFileInfo->GetFileRestTime(key) < m_nMaxMovieSizeMs) {
      b.spanLength = m_pFileInfo->GetFileRestTime(key);
      const int64_t pieces = b.piecesLeft, last = b.lastPieceLength;
      CheckBeforeConvert(b.current);
      b.piecesLeft = pieces;
      b.lastPieceLength = last;
    }
    if (--b.piecesLeft == 1) b.lastPiece = true;
    ++b.partNumber;
    // A next piece that does not start ends the batch: no notice would ever come for it.
    const bool started = StartConvertFile(b.current, b.toPC);
    steps.mark("next file or piece started");
    if (!started) {
      EndConvertBatch();
      return;
    }
    dlg->SetCurrentFileNumber(++b.fileCounter);
    return;
  }
  if (b.index + 1 < b.files.size()) {
    if (!dlg) {
      // A message ended the run: the end still concerns the file whose output was made.
      EndConvertBatch();
      m_bConverting = false;
      return;
    }
    b.current = b.files[++b.index];
    b.restAtStart = m_pFileInfo->GetFileRestTime(lp::localpath::toBytes(b.current));
    dlg->SetFileName(batchTitle(b.current));
    dlg->ShowNextFileName();
    SaveResumeState();
    b.piecesLeft = 0;
    b.lastPiece = false;
    if (!CheckBeforeConvert(b.current)) return EndConvertBatch();
    b.partNumber = 1;
    const bool started = StartConvertFile(b.current, b.toPC);
    steps.mark("next file or piece started");
    if (started) dlg->SetCurrentFileNumber(++b.fileCounter);
    else EndConvertBatch();
    return;
  }
  if (dlg) dlg->ShowCompleted();
  EndConvertBatch();
  UpdateItem(true);
  steps.mark("end");
}
