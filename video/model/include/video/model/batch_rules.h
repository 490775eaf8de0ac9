// The rules of a conversion batch without widgets or settings reads: how long a piece is, how
// many outputs a file makes, how much still fits on the target, what the pre-check decides for
// one file, where a short output leaves the resume point, and which library notices the page
// handles. The page reads the settings and files and hands the values in.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

namespace lp::video {

// Milliseconds a file may pass a division limit and still convert in one piece.
inline constexpr int64_t kDivisionToleranceMs = 5000;

// The PC length limit of a MOVIE_QUALITY value (ms of source), any value outside the table
// (compared unsigned) 118,800,000.
int64_t PcLengthLimitMs(int quality);
// The length guard of a content-picker item converted to the PC: quality 0, 1 and 2/4/7 as
// the PC limits, any other 43,200,000.
int64_t ContentPickerLimitMs(int quality);
// The tick's progress value of a span: percent of its length when that is set, otherwise ms
// past its start; 0 before the start.
int64_t SpanProgress(int64_t posMs, int64_t startMs, int64_t spanMs);
// True when the length guard ends the running span: a content-picker item (contents type 5) of
// a PC batch whose progress value passed ContentPickerLimitMs.
bool PastLengthGuard(int contentsType, bool toPC, int quality, int64_t progress);

// What decides the division of one file.
struct DivisionInput {
  bool toPC = false;
  bool copyOnly = false;       // a device batch copies the file as it is
  int quality = 0;             // MOVIE_QUALITY
  bool divideEnable = false;   // DIVIDE_ENABLE
  int divideTimeMinutes = 60;  // DIVIDE_TIME as read, or the reader's fallback
  int64_t maxDeviceLengthMs = 0;
  int64_t restMs = 0;
};
// The length of one piece, 0 when the file is not divided. With DIVIDE_ENABLE a file is
// always divided (at most 160 minutes for quality 0); otherwise only when its rest passes the
// limit by more than the tolerance.
int64_t PieceLength(const DivisionInput& in);

struct PieceCount {
  int64_t pieces = 1;
  int64_t lastPieceMs = 0;
};
// n = T / L, one more piece when T mod L is at least a second (that remainder is the last
// piece), else the last piece is L long. A piece length of 0 divides nothing: one piece of T.
PieceCount CountPieces(int64_t lengthMs, int64_t pieceMs);

// What the batch list holds for CountBatchOutputs.
struct BatchOutputEntry {
  bool converted = true;  // not copied as it is (every entry of a PC batch)
  int contentsType = 1;
  DivisionInput division;
};
// The entries plus the extra pieces of every converted entry (contents type not 5) whose rest
// passes its piece length by more than the tolerance.
int CountBatchOutputs(const BatchOutputEntry* entries, int count);

// Bytes kept free on a target of totalBytes: 5 %, at most 100 MiB.
double ReserveBytes(double totalBytes);
// The divisor of a fit in kbit/s. A profile rate of 0 counts as the profile's nominal video plus
// audio rate (profile 2's outside 0-8).
int64_t ProfileDivisorKbps(int64_t profileKbps, int quality);
// A source's own rate: video plus audio, or its size over its length when both are 0; 0 when
// neither is known.
int64_t SourceDivisorKbps(int64_t videoKbps, int64_t audioKbps, int64_t sizeBytes, int64_t fileTimeMs);
// Milliseconds of output that still fit in freeBytes at kbps (200,000 + 262,144 bytes held
// back); 0 or less when nothing fits or the divisor is not positive.
int64_t FitMs(double freeBytes, int64_t kbps);
// size x rest / file time; the whole size when the file time is 0.
double SizeShare(int64_t sizeBytes, int64_t restMs, int64_t fileTimeMs);

// The pre-check's decision for one file, once the room is known.
struct PreCheckInput {
  bool convertFlag = true;  // the batch entry is converted
  int64_t restMs = 0;
  int64_t pieceMs = 0;      // 0: not divided
  double neededBytes = 0;
  double freeBytes = 0;     // after the 200,000 bytes held back
  int64_t fitMs = 0;
};
struct PreCheckResult {
  bool ok = true;         // false: does not fit at all (message 119), nothing changed
  bool existRest = false;
  bool restChanged = false;
  int64_t restMs = 0;     // the file's new rest time when restChanged
  int64_t spanMs = 0;     // span length, when set (spanSet)
  bool spanSet = false;
  int64_t piecesLeft = 0;  // 0 when left as it was (not divided now)
  bool piecesSet = false;
  int64_t lastPieceMs = 0;
};
PreCheckResult DecidePreCheck(const PreCheckInput& in);

// Where an output that came out shorter than its span leaves the source: the span from
// spanStart of spanMs made outputMs. Over 2 s short: the rest starts at spanStart + outputMs.
struct ShortOutput {
  bool shortened = false;
  int64_t startMs = 0;
  int64_t restMs = 0;
};
ShortOutput CheckShortOutput(int64_t spanStartMs, int64_t spanMs, int64_t outputMs, int64_t fileTimeMs);

// True when a span that ended done wrote far less than it asked: short by more than a second
// and by more than half. The source ended early (a damaged index lists more than the file holds);
// the user is told, nothing else changes.
bool EndedEarly(int64_t spanMs, int64_t writtenMs);

// The message of a conversion that failed (an error notice, or an end code taken as a failure):
// 1030 when the source stopped being readable while it and the output both still exist, the
// notice that the target's file system cannot rename safely for that error, else 128.
int FailureMessageString(int code, bool sourceAndOutputExist);

// What a failure's box says under its text: the file it befell, as it is shown (a byte of its
// name that is no text as U+FFFD), and, when the library told it, why.
std::string FailureDetail(const QString& file, const std::string& cause = {});
// A failure's box: the string, a blank line, then FailureDetail.
QString FailureText(int stringId, const QString& file, const std::string& cause = {});
// The box of file's conversion that ended with this failure code: FailureMessageString's
// string naming the file and, under the general failure's text, which says nothing of the
// cause, the cause the library told (Movie::GetFailureReason: a refused save folder and its
// repair), else the library's text of the code.
QString FailureNoticeText(int code, const QString& file, bool sourceAndOutputExist, const std::string& cause);

// What StartConvertFile passes for one span: the division length (minutes for DIVIDE_TIME and
// the PC limits, ms for the device limits, 0 without division), the span's length and start,
// the last-piece flag, and the resume point stored before the conversion begins.
struct SpanInput {
  bool toPC = false;
  bool copyOnly = false;
  int quality = 0;
  bool divideEnable = false;
  int divideTimeMinutes = 0;  // 0 when unreadable
  int64_t maxDeviceLengthMs = 0;
  int contentsType = 1;
  int64_t restMs = 0, fileTimeMs = 0, startMs = 0;
  bool existRest = false;
  int64_t spanMs = 0;  // span length from the pre-check
  int64_t piecesLeft = 0;
  bool lastPiece = false;
  int64_t pieceMs = 0, lastPieceMs = 0;
};
struct SpanPlan {
  bool fits = true;  // false: a resumed file of which nothing fits now (message 119)
  bool dividing = false;
  int32_t divisionLength = 0;
  bool piecesCleared = false;  // pieces left becomes 0
  int64_t lengthMs = 0, startMs = 0;
  bool lastPieceFlag = false;
  int64_t spanMs = 0;  // the span length afterwards
  bool storeResume = false;
  int64_t newStartMs = 0, newRestMs = 0;
};
// fitSeconds answers Movie::GetDivieDuration for the target; asked only for a resumed file.
SpanPlan PlanSpan(const SpanInput& in, const std::function<int64_t()>& fitSeconds);

// Which library notices belong to the span the page waits for. Every started conversion sends
// exactly one notice; a span the page ends itself (cancel, length guard) owes that notice,
// which is dropped on arrival, and a notice while no span runs is dropped too.
class ConvertNoticeGate {
 public:
  // A conversion was started.
  void BeginSpan() { m_bSpanActive = true; }
  // The page ends the running span itself; its notice is still to come.
  void EndSpanByPage();
  // True when the page handles this notice; a 0x1400 while a cancel is requested ends the span
  // unhandled.
  bool Accept(unsigned msg, bool cancelRequested);
  bool IsSpanActive() const { return m_bSpanActive; }
  int OwedNotices() const { return m_nOwed; }

 private:
  bool m_bSpanActive = false;
  int m_nOwed = 0;
};

}  // namespace lp::video
