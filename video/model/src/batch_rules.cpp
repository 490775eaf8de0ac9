/*
 * Pure rules for batch conversion: which failure message to show, how long a converted piece may
 * be, how many pieces and outputs a source yields, how much of a source fits in free space, and
 * which span of a source the next run covers. DecidePreCheck turns free-space figures (from FitMs
 * and ReserveBytes) into a shortened span or a piece count. PlanSpan then fixes start, length and
 * resume point, and CheckShortOutput and EndedEarly judge the output afterwards. ConvertNoticeGate
 * pairs end-of-span notices with spans through its two counters, the only state here.
 */
#include "video/model/batch_rules.h"

#include <algorithm>

#include "clipkit/Movie.h"
#include "clipkit/quality_profiles.h"
#include "platform/local_path.h"
#include "platform/resources.h"

namespace lp::video {

namespace {
// Bytes taken off the free space before FitMs turns it into a playing time.
constexpr int64_t kHeldBackBytes = 200000 + 262144;
constexpr double kMaxReserveBytes = 104857600.0;  // 100 MiB
constexpr int64_t kQualityZeroLimitMs = 9600000;
constexpr int kQualityZeroMaxMinutes = 160;
// How far an output may fall short of its planned span before CheckShortOutput reports it.
constexpr int kShortOutputSlackMs = 2000;
constexpr int64_t kEndedEarlySlackMs = 1000;
// A remainder below this gets no piece of its own in CountPieces.
constexpr int64_t kLastPieceMinimumMs = 1000;
constexpr int kFailedString = 128, kSourceLostString = 1030, kUnsafeRenameString = 15640;
}  // namespace

// Only the unsafe-rename code, and a broken source whose source and output both exist, get their
// own message. Every other code, including a broken source with a file missing, gets the general
// failure string.
int FailureMessageString(int code, bool sourceAndOutputExist) {
  if (code == MOVIE_DRP_UNSAFE_RENAME) return kUnsafeRenameString;
  return code == MOVIE_DRP_SOURCE_BROKEN && sourceAndOutputExist ? kSourceLostString : kFailedString;
}

// The shown path alone when there is no cause, otherwise the path and the cause on separate lines.
std::string FailureDetail(const QString& file, const std::string& cause) {
  const std::string name = lp::localpath::shown(file).toStdString();
  return cause.empty() ? name : name + "\n" + cause;
}

QString FailureText(int stringId, const QString& file, const std::string& cause) {
  return lp::resString(stringId) + QStringLiteral("\n\n") + QString::fromStdString(FailureDetail(file, cause));
}

// Only the general failure message carries a cause, and without one from the caller the library's
// message for the code is used. The two specific messages show just the file.
QString FailureNoticeText(int code, const QString& file, bool sourceAndOutputExist, const std::string& cause) {
  const int stringId = FailureMessageString(code, sourceAndOutputExist);
  if (stringId != kFailedString) return FailureText(stringId, file);
  return FailureText(stringId, file, cause.empty() ? Movie::GetErrMsg(code) : cause);
}

// The cast to unsigned sends negative qualities to the default, the largest limit; e.g. quality 0
// gives 9600000 ms (160 minutes) and quality -1 gives 118800000.
int64_t PcLengthLimitMs(int quality) {
  switch (static_cast<unsigned>(quality)) {
    case 0: return kQualityZeroLimitMs;
    case 1: return 28800000;
    case 2: case 4: case 7: return 36000000;
    case 3: case 5: case 6: case 8: return 64800000;
    default: return 118800000;
  }
}

// Qualities 0, 1, 2, 4 and 7 keep their PC limit; every other quality, negatives included, is held
// to 43200000 ms, below its PC limit of 64800000 or 118800000.
int64_t ContentPickerLimitMs(int quality) {
  switch (static_cast<unsigned>(quality)) {
    case 0: case 1: case 2: case 4: case 7: return PcLengthLimitMs(quality);
    default: return 43200000;
  }
}

// Percent of the span reached at posMs, 0 before the start; with no span length the raw elapsed ms
// come back instead. Example: start 1000, span 4000, position 3000 gives 50.
int64_t SpanProgress(int64_t posMs, int64_t startMs, int64_t spanMs) {
  if (posMs < startMs) return 0;
  return spanMs > 0 ? (posMs - startMs) * 100 / spanMs : posMs - startMs;
}

// Only contentsType 5 going to a PC is guarded; progress is compared as given with the
// content-picker limit in ms.
bool PastLengthGuard(int contentsType, bool toPC, int quality, int64_t progress) {
  return contentsType == 5 && toPC && progress > ContentPickerLimitMs(quality);
}

// Returns the piece length in ms, 0 meaning no division. Device copies are never divided. Explicit
// division uses the user's minutes (negatives as 0, quality 0 capped at 160, 0 minutes meaning
// none); otherwise the PC or device limit applies only when the rest exceeds it by more than
// kDivisionToleranceMs.
int64_t PieceLength(const DivisionInput& in) {
  if (!in.toPC && in.copyOnly) return 0;
  if (in.divideEnable) {
    int minutes = std::max(in.divideTimeMinutes, 0);
    if (in.quality == 0) minutes = std::min(minutes, kQualityZeroMaxMinutes);
    return int64_t{minutes} * 60000;
  }
  int64_t limit = 0;
  if (in.toPC) limit = PcLengthLimitMs(in.quality);
  else limit = in.quality == 0 ? kQualityZeroLimitMs : in.maxDeviceLengthMs;
  // Example: a limit of 28800000 and a rest of exactly 28800000 plus the tolerance gives 0; one ms
  // more gives 28800000.
  return limit > 0 && in.restMs > limit + kDivisionToleranceMs ? limit : 0;
}

// Full pieces plus a shorter last piece when the remainder reaches kLastPieceMinimumMs; a smaller
// remainder adds nothing and lastPieceMs stays the full length. Example: 125000 in 60000 pieces
// gives 3 pieces, last 5000; 120500 gives 2, last 60000.
PieceCount CountPieces(int64_t lengthMs, int64_t pieceMs) {
  if (pieceMs <= 0) return {1, lengthMs};
  PieceCount count{lengthMs / pieceMs, pieceMs};
  if (lengthMs % pieceMs >= kLastPieceMinimumMs) {
    ++count.pieces;
    count.lastPieceMs = lengthMs % pieceMs;
  }
  return count;
}

// Starts from one output per entry and adds the extra pieces of each converted entry other than
// contentsType 5 that is divided beyond the tolerance; summed in 64 bits and clamped to INT32_MAX.
int CountBatchOutputs(const BatchOutputEntry* entries, int count) {
  int64_t outputs = count;
  for (int i = 0; i < count; ++i) {
    const BatchOutputEntry& e = entries[i];
    if (!e.converted || e.contentsType == 5) continue;
    const int64_t piece = PieceLength(e.division);
    if (piece > 0 && e.division.restMs > piece + kDivisionToleranceMs)
      outputs += CountPieces(e.division.restMs, piece).pieces - 1;
  }
  return static_cast<int>(std::min<int64_t>(outputs, INT32_MAX));
}

// Five percent of the total, capped; e.g. 1 GiB gives about 53.7 MB, while 4 GiB would give more
// than 100 MiB and is capped.
double ReserveBytes(double totalBytes) { return std::min(totalBytes * 0.05, kMaxReserveBytes); }

// A given profile rate wins; otherwise the quality's nominal video plus audio rate, using quality
// 2's profile for an unknown quality.
int64_t ProfileDivisorKbps(int64_t profileKbps, int quality) {
  if (profileKbps > 0) return profileKbps;
  const clipkit::QualityProfile* p = clipkit::qualityProfile(quality);
  if (!p) p = clipkit::qualityProfile(2);
  return int64_t{p->nominalVideoKbps} + p->audioKbps;
}

// Stream rates win; without them the average rate from size and duration, 0 when the duration is
// unknown.
int64_t SourceDivisorKbps(int64_t videoKbps, int64_t audioKbps, int64_t sizeBytes, int64_t fileTimeMs) {
  if (videoKbps + audioKbps > 0) return videoKbps + audioKbps;
  // Bytes per millisecond times 8 are kbit/s.
  return fileTimeMs > 0 ? sizeBytes * 8 / fileTimeMs : 0;
}

// Since kbit/s equals bits per ms, bytes times 8 over kbps is ms. Free space below the held-back
// bytes yields a negative time, which callers treat as nothing fitting.
int64_t FitMs(double freeBytes, int64_t kbps) {
  if (kbps <= 0) return 0;
  return static_cast<int64_t>((freeBytes - kHeldBackBytes) * 8 / static_cast<double>(kbps));
}

// The size share proportional to the remaining time, or the whole size when the duration is
// unknown; e.g. 100 MB with 30 of 60 minutes left gives 50 MB.
double SizeShare(int64_t sizeBytes, int64_t restMs, int64_t fileTimeMs) {
  if (fileTimeMs <= 0) return static_cast<double>(sizeBytes);
  return static_cast<double>(sizeBytes) * (static_cast<double>(restMs) / static_cast<double>(fileTimeMs));
}

// When a conversion does not fit, only fitMs is converted now: if undivided, or if fitMs fits in
// one piece within the tolerance, the span shrinks to fitMs and the rest is marked; otherwise
// fitMs is split into pieces. When it fits, the whole rest is the span, split only beyond the
// tolerance.
PreCheckResult DecidePreCheck(const PreCheckInput& in) {
  PreCheckResult r;
  const bool dividing = in.pieceMs > 0;
  if (in.convertFlag && in.neededBytes > in.freeBytes) {
    // Only what fits is converted now; nothing fitting at all is a refusal.
    if (in.fitMs <= 0) return PreCheckResult{.ok = false};
    r.existRest = true;
    if (!dividing || in.fitMs <= in.pieceMs + kDivisionToleranceMs) {
      r.restChanged = true;
      // The rest that will remain after this run.
      r.restMs = in.restMs - in.fitMs;
      r.spanSet = true;
      r.spanMs = in.fitMs;
    } else {
      const PieceCount pieces = CountPieces(in.fitMs, in.pieceMs);
      r.piecesSet = true;
      r.piecesLeft = pieces.pieces;
      r.lastPieceMs = pieces.lastPieceMs;
    }
    return r;
  }
  r.spanSet = true;
  r.spanMs = in.restMs;
  if (dividing && in.restMs > in.pieceMs + kDivisionToleranceMs) {
    const PieceCount pieces = CountPieces(in.restMs, in.pieceMs);
    r.piecesSet = true;
    r.piecesLeft = pieces.pieces;
    r.lastPieceMs = pieces.lastPieceMs;
  }
  return r;
}

namespace {

// The PC limit of a quality in minutes, as the library is told it.
int32_t pcLimitMinutes(int quality) { return static_cast<int32_t>(PcLengthLimitMs(quality) / 60000); }

}  // namespace

// First decides division: device copies clear pieces, then explicit division, the PC limit, or the
// device limit. For contentsType 5 to a PC only division from the PC limit survives. Then the
// length: the last piece, a full piece, the whole file from 0 for copies and fresh starts, or for
// a resumed file at most what fitSeconds allows.
SpanPlan PlanSpan(const SpanInput& in, const std::function<int64_t()>& fitSeconds) {
  SpanPlan plan;
  plan.spanMs = in.spanMs;
  bool fromPcLimit = false;
  if (!in.toPC && in.copyOnly) {
    plan.piecesCleared = true;
  } else if (in.divideEnable) {
    plan.dividing = true;
    int minutes = std::max(in.divideTimeMinutes, 0);
    if (in.quality == 0) minutes = std::min(minutes, kQualityZeroMaxMinutes);
    plan.divisionLength = minutes;
  } else if (in.toPC) {
    if (in.restMs > PcLengthLimitMs(in.quality)) {
      plan.dividing = fromPcLimit = true;
      plan.divisionLength = pcLimitMinutes(in.quality);
    }
  } else if (in.quality == 0 ? in.restMs > kQualityZeroLimitMs
                             : in.maxDeviceLengthMs > 0 && in.restMs > in.maxDeviceLengthMs) {
    plan.dividing = true;
    plan.divisionLength = static_cast<int32_t>(in.quality == 0 ? kQualityZeroLimitMs : in.maxDeviceLengthMs);
  }
  if (in.contentsType == 5 && in.toPC && !fromPcLimit) {
    plan.dividing = false;
    plan.divisionLength = 0;
    plan.piecesCleared = true;
  }
  // Cleared pieces count as none left.
  const int64_t piecesLeft = plan.piecesCleared ? 0 : in.piecesLeft;

  // A negative start is treated as 0.
  const int64_t st = std::max<int64_t>(in.startMs, 0);
  plan.lengthMs = in.spanMs;
  plan.startMs = st;
  // A last piece uses its own length, and the resume point moves past it.
  if (plan.dividing && in.lastPiece) {
    plan.lastPieceFlag = true;
    plan.lengthMs = in.lastPieceMs;
    plan.storeResume = true;
    plan.newStartMs = st + in.lastPieceMs;
  } else if (plan.dividing && piecesLeft > 0) {
    plan.lengthMs = in.pieceMs;
  } else if (plan.dividing) {
    // Not divided after all (within the tolerance): the pre-check's span.
  } else if ((!in.toPC && in.copyOnly) || (!in.existRest && in.startMs == 0)) {
    // Copies and fresh whole-file runs cover the whole file from 0.
    plan.lengthMs = in.fileTimeMs;
    plan.startMs = 0;
  } else {
    // A resumed file: at most what still fits on the target. Nothing fitting is a refusal,
    // never "to the end".
    const int64_t fit = fitSeconds ? fitSeconds() * 1000 : 0;
    if (fit <= 0) return SpanPlan{.fits = false};
    // The span shrinks too, so later checks measure against what is actually converted.
    if (fit < plan.lengthMs) plan.lengthMs = plan.spanMs = fit;
    if (in.lastPiece) plan.lengthMs = in.lastPieceMs;
    plan.storeResume = true;
    plan.newStartMs = st + plan.lengthMs;
  }
  // What remains from the new start to the end of the file.
  if (plan.storeResume) plan.newRestMs = in.fileTimeMs - plan.newStartMs;
  // contentsType 5 always reports a start of 0, while the resume point above is still based on st.
  if (in.contentsType == 5) plan.startMs = 0;
  return plan;
}

// Short when the output falls more than 2000 ms behind the span. Example: start 10000, span 60000,
// output 50000, file 100000 gives short, start 60000, rest 40000.
ShortOutput CheckShortOutput(int64_t spanStartMs, int64_t spanMs, int64_t outputMs, int64_t fileTimeMs) {
  if (spanMs - outputMs <= kShortOutputSlackMs) return {};
  const int64_t start = spanStartMs + std::max<int64_t>(outputMs, 0);
  return {true, start, std::max<int64_t>(fileTimeMs - start, 0)};
}

// True only when more than a second and more than half the span are missing; e.g. a span of 10000
// with 4000 written is early, with 6000 it is not.
bool EndedEarly(int64_t spanMs, int64_t writtenMs) {
  const int64_t missing = spanMs - std::max<int64_t>(writtenMs, 0);
  return missing > kEndedEarlySlackMs && missing * 2 > spanMs;
}

// A span ended by a page change owes one notice, which Accept will swallow.
void ConvertNoticeGate::EndSpanByPage() {
  if (!m_bSpanActive) return;
  m_bSpanActive = false;
  ++m_nOwed;
}

// Owed notices are swallowed first; then only an active span accepts one notice and closes. An
// end-of-transcode notice after a cancel request closes the span without being reported.
bool ConvertNoticeGate::Accept(unsigned msg, bool cancelRequested) {
  if (m_nOwed > 0) {
    --m_nOwed;
    return false;
  }
  if (!m_bSpanActive) return false;
  m_bSpanActive = false;
  constexpr unsigned kEndOfTranscode = 0x1400;
  return !(cancelRequested && msg == kEndOfTranscode);
}

}  // namespace lp::video
