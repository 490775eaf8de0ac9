/*
 * Tests the pure arithmetic a conversion batch decides with: piece lengths and counts, the output
 * count of a batch, reserve and rate figures, the pre-check of free space, short outputs, early
 * ends, progress, the length guard, the gate that lets one conversion notice through per span, and
 * the per-span plan. Each test is a table of inputs and the expected result traced through one
 * function.
 */
#include "video/model/batch_rules.h"

#include <gtest/gtest.h>

namespace {

using namespace lp::video;

// Copy-only never divides. DIVIDE_TIME gives minutes times 60000, so 30 gives 1,800,000, but
// quality 0 caps it at 160 minutes, which is 9,600,000. DIVIDE_TIME 0 divides nothing. Without
// DIVIDE_TIME, a limit divides only when the rest passes it by more than 5000 ms: 28,805,001
// divides at 28,800,000, while 28,805,000 stays whole. A PC limit is 480 minutes for quality 1,
// 1080 for quality 5 and 1980 for an unknown quality.
TEST(BatchRules, PieceLengthFollowsTheLimits) {
  struct Case {
    const char* what;
    DivisionInput in;
    int64_t piece;
  } cases[] = {
      {"device copy never divides", {.copyOnly = true, .divideEnable = true, .restMs = 99999999}, 0},
      {"DIVIDE_TIME in minutes", {.quality = 2, .divideEnable = true, .divideTimeMinutes = 30, .restMs = 1}, 1800000},
      {"quality 0 at most 160 minutes", {.quality = 0, .divideEnable = true, .divideTimeMinutes = 300}, 9600000},
      {"quality 0 with 200 minutes", {.quality = 0, .divideEnable = true, .divideTimeMinutes = 200}, 9600000},
      {"DIVIDE_TIME 0 divides nothing", {.quality = 2, .divideEnable = true, .divideTimeMinutes = 0, .restMs = 9999999}, 0},
      {"PC quality 1 just over", {.toPC = true, .quality = 1, .restMs = 28805001}, 28800000},
      {"PC quality 1 within tolerance", {.toPC = true, .quality = 1, .restMs = 28805000}, 0},
      {"PC unknown quality", {.toPC = true, .quality = -1, .restMs = 200000000}, 118800000},
      {"PC quality 5", {.toPC = true, .quality = 5, .restMs = 70000000}, 64800000},
      {"device quality 0", {.quality = 0, .restMs = 9605001}, 9600000},
      {"device quality 0 within tolerance", {.quality = 0, .restMs = 9605000}, 0},
      {"device max length", {.quality = 3, .maxDeviceLengthMs = 60000, .restMs = 65001}, 60000},
      {"device max length within tolerance", {.quality = 3, .maxDeviceLengthMs = 60000, .restMs = 65000}, 0},
      {"device without max length", {.quality = 3, .maxDeviceLengthMs = 0, .restMs = 65000}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(PieceLength(c.in), c.piece) << c.what;
}

// Pieces are whole piece lengths plus a remainder of at least 1000 ms. 120,999 gives 2 pieces
// whose last is 60000, because its 999 ms adds no piece. 121,000 gives a third piece of 1000. A
// piece length of 0 gives one piece of the whole length.
TEST(BatchRules, PiecesCountARemainderFromOneSecond) {
  struct Case {
    int64_t length, piece, pieces, last;
  } cases[] = {
      {2 * 60000 + 999, 60000, 2, 60000},
      {2 * 60000 + 1000, 60000, 3, 1000},
      {180000, 60000, 3, 60000},
      {5000, 0, 1, 5000},  // no division
  };
  for (const Case& c : cases) {
    const PieceCount count = CountPieces(c.length, c.piece);
    EXPECT_EQ(count.pieces, c.pieces) << c.length;
    EXPECT_EQ(count.lastPieceMs, c.last) << c.length;
  }
}

// The entries count 3 outputs for 150,000 ms in 60,000 ms pieces, then 1 for the copied entry, 1
// for the picker item, 1 for 64,000 ms (within the 5000 ms tolerance) and 1 where DIVIDE_TIME 0
// divides nothing, which makes 7. A count of 0 reads no entry.
TEST(BatchRules, BatchOutputsAddExtraPiecesOfConvertedEntries) {
  const DivisionInput divided{.quality = 3, .maxDeviceLengthMs = 60000, .restMs = 150000};
  const BatchOutputEntry entries[] = {
      {.division = divided},                                  // 3 pieces
      {.converted = false, .division = divided},              // copied: one output
      {.contentsType = 5, .division = divided},               // content-picker item: one output
      {.division = {.quality = 3, .maxDeviceLengthMs = 60000, .restMs = 64000}},  // tolerance
      {.division = {.quality = 2, .divideEnable = true, .divideTimeMinutes = 0, .restMs = 150000}},
  };
  EXPECT_EQ(CountBatchOutputs(entries, 5), 7);
  EXPECT_EQ(CountBatchOutputs(entries, 0), 0);
}

TEST(BatchRules, RoomArithmetic) {
  // The reserve is 5% of the volume but at most 100 MiB, so 10 GiB hits the cap and 1 GiB gives
  // its 5%.
  EXPECT_DOUBLE_EQ(ReserveBytes(10.0 * 1024 * 1024 * 1024), 104857600.0);
  EXPECT_DOUBLE_EQ(ReserveBytes(1024.0 * 1024 * 1024), 1024.0 * 1024 * 1024 * 0.05);
  EXPECT_EQ(FitMs(1000000, 1000), 4302);
  EXPECT_LE(FitMs(462144, 1000), 0);
  EXPECT_EQ(FitMs(1e9, 0), 0);
  // A profile rate of 0 counts as the nominal sum; outside 0-8 as profile 2's.
  EXPECT_EQ(ProfileDivisorKbps(800, 1), 800);
  EXPECT_EQ(ProfileDivisorKbps(0, 1), 1000 + 128);
  EXPECT_EQ(ProfileDivisorKbps(0, 42), 768 + 128);
  // Non-zero stream rates are summed, so 700 plus 100 gives 800. With none, the rate comes from
  // the size over the time, and a time of 0 gives 0.
  EXPECT_EQ(SourceDivisorKbps(700, 100, 1, 1), 800);
  EXPECT_EQ(SourceDivisorKbps(0, 0, 1000000, 8000), 1000);  // 8,000,000 bit over 8 s
  EXPECT_EQ(SourceDivisorKbps(0, 0, 1000000, 0), 0);
  // The share is the size times rest over the file time: 1,000,000 × 30000 / 60000 = 500,000. A
  // file time of 0 keeps the whole size.
  EXPECT_DOUBLE_EQ(SizeShare(1000000, 30000, 60000), 500000.0);
  EXPECT_DOUBLE_EQ(SizeShare(1000000, 30000, 0), 1000000.0);
}

// It fits when the needed bytes do not exceed the free bytes; the span is then the whole rest,
// split into pieces if a piece length is set (150,000 gives 2 × 60,000 + 30,000). Copied entries
// keep their span even when they do not fit. Otherwise the span is cut to the fit, leaving 50,000
// − 20,000 = 30,000 as a changed rest. With pieces, a fit of 130,000 gives 3 pieces, the last of
// 10,000. A fit of 0 fails.
TEST(BatchRules, PreCheckDecidesSpanPiecesAndRest) {
  struct Case {
    const char* what;
    PreCheckInput in;
    PreCheckResult out;
  } cases[] = {
      {"fits whole", {.restMs = 50000, .neededBytes = 10, .freeBytes = 100, .fitMs = 1},
       {.spanMs = 50000, .spanSet = true}},
      {"fits, divided in three", {.restMs = 150000, .pieceMs = 60000, .neededBytes = 10, .freeBytes = 100},
       {.spanMs = 150000, .spanSet = true, .piecesLeft = 3, .piecesSet = true, .lastPieceMs = 30000}},
      {"copied entries never shrink", {.convertFlag = false, .restMs = 50000, .neededBytes = 100, .freeBytes = 10},
       {.spanMs = 50000, .spanSet = true}},
      {"too long: as far as it fits", {.restMs = 50000, .neededBytes = 100, .freeBytes = 10, .fitMs = 20000},
       {.existRest = true, .restChanged = true, .restMs = 30000, .spanMs = 20000, .spanSet = true}},
      {"too long, fit in pieces", {.restMs = 500000, .pieceMs = 60000, .neededBytes = 100, .freeBytes = 10, .fitMs = 130000},
       {.existRest = true, .piecesLeft = 3, .piecesSet = true, .lastPieceMs = 10000}},
      {"nothing fits", {.restMs = 50000, .neededBytes = 100, .freeBytes = 10, .fitMs = 0}, {.ok = false}},
  };
  for (const Case& c : cases) {
    const PreCheckResult r = DecidePreCheck(c.in);
    EXPECT_EQ(r.ok, c.out.ok) << c.what;
    EXPECT_EQ(r.existRest, c.out.existRest) << c.what;
    EXPECT_EQ(r.restChanged, c.out.restChanged) << c.what;
    EXPECT_EQ(r.restMs, c.out.restMs) << c.what;
    EXPECT_EQ(r.spanSet, c.out.spanSet) << c.what;
    EXPECT_EQ(r.spanMs, c.out.spanMs) << c.what;
    EXPECT_EQ(r.piecesSet, c.out.piecesSet) << c.what;
    EXPECT_EQ(r.piecesLeft, c.out.piecesLeft) << c.what;
    EXPECT_EQ(r.lastPieceMs, c.out.lastPieceMs) << c.what;
  }
}

// An output 3000 ms short counts as short, while 2000 ms short counts as whole. Conversion resumes
// at the span start plus what was written, and the rest is the file time minus that. For the
// middle piece, 60,000 + 30,000 = 90,000, leaving 180,000 − 90,000 = 90,000.
TEST(BatchRules, ShortOutputResumesAfterWhatTheSpanMade) {
  struct Case {
    const char* what;
    int64_t spanStart, span, output, fileTime;
    ShortOutput expected;
  } cases[] = {
      {"fresh, 3 s short", 0, 60000, 57000, 60000, {true, 57000, 3000}},
      {"fresh, 2 s short is whole", 0, 60000, 58000, 60000, {}},
      {"resumed span", 40000, 20000, 10000, 60000, {true, 50000, 10000}},
      {"middle piece of a divided file", 60000, 60000, 30000, 180000, {true, 90000, 90000}},
  };
  for (const Case& c : cases) {
    const ShortOutput r = CheckShortOutput(c.spanStart, c.span, c.output, c.fileTime);
    EXPECT_EQ(r.shortened, c.expected.shortened) << c.what;
    EXPECT_EQ(r.startMs, c.expected.startMs) << c.what;
    EXPECT_EQ(r.restMs, c.expected.restMs) << c.what;
  }
}

// A span ended early only when it wrote less than half of what it asked and more than a second
// less: a clip a few frames short, or a short span a second short, is no damage to tell.
TEST(BatchRules, ASourceEndedEarlyWhenItWroteFarLessThanItsSpan) {
  const struct {
    int64_t span, written;
    bool early;
  } cases[] = {
      {3040, 67, true},       // an AVI whose index lists what it does not hold
      {3040, 1600, false},    // more than half written
      {1800, 0, true},        // nothing written at all
      {2400, 1199, true},     // just under half
      {2400, 1200, false},    // exactly half
      {1500, 600, false},     // under half, but only 900 ms short
      {600000, 599000, false},
      {0, 0, false},          // length unknown
  };
  for (const auto& c : cases) EXPECT_EQ(EndedEarly(c.span, c.written), c.early) << c.span << " " << c.written;
}

// With a file time the value is a percentage of the time past the start: (5000 − 2000) / 6000 =
// 50. With a file time of 0 it is the time past the start itself. Before the start it is 0.
TEST(BatchRules, TheProgressValueIsAShareOfTheSpanOrTheTimePastItsStart) {
  EXPECT_EQ(SpanProgress(5000, 2000, 6000), 50);
  EXPECT_EQ(SpanProgress(5000, 2000, 0), 3000);
  EXPECT_EQ(SpanProgress(1999, 2000, 6000), 0);
  EXPECT_EQ(SpanProgress(1999, 2000, 0), 0);
}

// The length guard ends only a content-picker item of a PC batch, once past its quality's limit.
TEST(BatchRules, LengthGuard) {
  // A PC picker item ends past 9,600,000 ms at quality 0 and past 28,800,000 at quality 1. It ends
  // at 36,000,001 for qualities 2, 4 and 7, where 7 still runs at 36,000,000. Quality 3, -1 and 99
  // use 43,200,000. Device batches and other contents types never end.
  const struct {
    int contentsType;
    bool toPC;
    int quality;
    int64_t progress;
    bool ends;
  } cases[] = {
      {5, true, 0, 9600000, false},   {5, true, 0, 9600001, true},
      {5, true, 1, 28800000, false},  {5, true, 1, 28800001, true},
      {5, true, 2, 36000001, true},   {5, true, 4, 36000001, true},
      {5, true, 7, 36000000, false},  {5, true, 7, 36000001, true},
      {5, true, 3, 36000001, false},  {5, true, 3, 43200001, true},
      {5, true, -1, 43200000, false}, {5, true, 99, 43200001, true},
      {5, false, 0, 99999999, false}, {1, true, 0, 99999999, false},
      {3, true, 0, 99999999, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PastLengthGuard(c.contentsType, c.toPC, c.quality, c.progress), c.ends)
        << c.contentsType << (c.toPC ? " to the PC" : " to a device") << ", quality " << c.quality << ", "
        << c.progress;
}

// The gate treats the two codes apart: only the error one gets through while cancelling.
constexpr unsigned kEnd = 0x1400, kError = 0x1401;

// Only one notice is taken for each begun span.
TEST(ConvertNoticeGate, HandlesOnlyTheRunningSpansNotice) {
  ConvertNoticeGate gate;
  EXPECT_FALSE(gate.Accept(kEnd, false)) << "no span runs";
  gate.BeginSpan();
  EXPECT_TRUE(gate.Accept(kEnd, false));
  EXPECT_FALSE(gate.Accept(kEnd, false)) << "a second notice of the same span";
}

// A span ended by the page owes one notice, end or error alike. That late notice is swallowed, so
// it cannot be taken for the next span's own.
TEST(ConvertNoticeGate, ASpanEndedByThePageOwesItsNotice) {
  for (unsigned late : {kEnd, kError}) {
    ConvertNoticeGate gate;
    gate.BeginSpan();
    gate.EndSpanByPage();  // cancel: Stop queues the end, or an error was queued before it
    EXPECT_FALSE(gate.Accept(late, false));
    gate.BeginSpan();  // the next batch
    EXPECT_TRUE(gate.Accept(kEnd, false)) << "the next batch's first notice is handled";
  }
}

TEST(ConvertNoticeGate, AnEndDroppedWhileCancellingCountsAsTheSpansNotice) {
  ConvertNoticeGate gate;
  gate.BeginSpan();
  // The second argument says a cancel is under way. The end is refused but settles the span, so
  // the later EndSpanByPage owes nothing.
  EXPECT_FALSE(gate.Accept(kEnd, true));
  gate.EndSpanByPage();  // the cancel runs after the notice arrived: nothing more is owed
  EXPECT_EQ(gate.OwedNotices(), 0);
  gate.BeginSpan();
  EXPECT_TRUE(gate.Accept(kEnd, false));
}

TEST(ConvertNoticeGate, AnErrorIsHandledEvenWhileCancelling) {
  ConvertNoticeGate gate;
  gate.BeginSpan();
  EXPECT_TRUE(gate.Accept(kError, true));
}

}  // namespace

namespace {

// The fit lambda returns seconds, so a fit of 20 gives a 20,000 ms length. The resume then stores
// start 50,000 and rest 10,000. A copy, or a PC picker item, clears its pieces and runs whole from
// 0, whatever start it had. divisionLength holds 60,000 for a device maximum but 160 or 480 for
// the minute limits. The last piece stores a resume at the file's end with no rest.
TEST(BatchRules, SpanPlanFollowsTheFileAndItsPieces) {
  struct Case {
    const char* what;
    SpanInput in;
    int64_t fitSeconds;
    SpanPlan out;
  } cases[] = {
      {"fresh file converts whole from 0", {.quality = 2, .maxDeviceLengthMs = 600000, .restMs = 60000, .fileTimeMs = 60000, .spanMs = 10000},
       0, {.lengthMs = 60000, .startMs = 0, .spanMs = 10000}},
      {"device copy converts whole", {.copyOnly = true, .divideEnable = true, .divideTimeMinutes = 5, .restMs = 20000, .fileTimeMs = 60000, .startMs = 40000, .existRest = true},
       0, {.piecesCleared = true, .lengthMs = 60000, .startMs = 0}},
      {"resumed file: what fits", {.quality = 2, .maxDeviceLengthMs = 600000, .restMs = 30000, .fileTimeMs = 60000, .startMs = 30000, .existRest = true, .spanMs = 30000},
       20, {.lengthMs = 20000, .startMs = 30000, .spanMs = 20000, .storeResume = true, .newStartMs = 50000, .newRestMs = 10000}},
      {"resumed file: nothing fits", {.quality = 2, .maxDeviceLengthMs = 600000, .restMs = 30000, .fileTimeMs = 60000, .startMs = 30000, .existRest = true, .spanMs = 30000},
       0, {.fits = false}},
      {"middle piece", {.quality = 3, .maxDeviceLengthMs = 60000, .restMs = 120000, .fileTimeMs = 180000, .startMs = 60000, .spanMs = 180000, .piecesLeft = 2, .pieceMs = 60000, .lastPieceMs = 60000},
       0, {.dividing = true, .divisionLength = 60000, .lengthMs = 60000, .startMs = 60000, .spanMs = 180000}},
      {"last piece", {.quality = 3, .maxDeviceLengthMs = 60000, .restMs = 65000, .fileTimeMs = 185000, .startMs = 120000, .spanMs = 185000, .piecesLeft = 1, .lastPiece = true, .pieceMs = 60000, .lastPieceMs = 65000},
       0, {.dividing = true, .divisionLength = 60000, .lengthMs = 65000, .startMs = 120000, .lastPieceFlag = true, .spanMs = 185000, .storeResume = true, .newStartMs = 185000, .newRestMs = 0}},
      {"quality 0 with DIVIDE_TIME 200 passes 160", {.quality = 0, .divideEnable = true, .divideTimeMinutes = 200, .restMs = 1000, .fileTimeMs = 1000, .spanMs = 1000},
       0, {.dividing = true, .divisionLength = 160, .lengthMs = 1000, .startMs = 0, .spanMs = 1000}},
      {"PC limit in minutes", {.toPC = true, .quality = 1, .restMs = 28800001, .fileTimeMs = 28800001, .spanMs = 28800001},
       0, {.dividing = true, .divisionLength = 480, .lengthMs = 28800001, .startMs = 0, .spanMs = 28800001}},
      {"picker item to the PC: no division of its own, from 0", {.toPC = true, .divideEnable = true, .divideTimeMinutes = 30, .contentsType = 5, .restMs = 5000, .fileTimeMs = 5000, .piecesLeft = 2},
       0, {.piecesCleared = true, .lengthMs = 5000, .startMs = 0}},
  };
  for (const Case& c : cases) {
    const SpanPlan p = PlanSpan(c.in, [&] { return c.fitSeconds; });
    EXPECT_EQ(p.fits, c.out.fits) << c.what;
    EXPECT_EQ(p.dividing, c.out.dividing) << c.what;
    EXPECT_EQ(p.divisionLength, c.out.divisionLength) << c.what;
    EXPECT_EQ(p.piecesCleared, c.out.piecesCleared) << c.what;
    EXPECT_EQ(p.lengthMs, c.out.lengthMs) << c.what;
    EXPECT_EQ(p.startMs, c.out.startMs) << c.what;
    EXPECT_EQ(p.lastPieceFlag, c.out.lastPieceFlag) << c.what;
    EXPECT_EQ(p.spanMs, c.out.spanMs) << c.what;
    EXPECT_EQ(p.storeResume, c.out.storeResume) << c.what;
    EXPECT_EQ(p.newStartMs, c.out.newStartMs) << c.what;
    EXPECT_EQ(p.newRestMs, c.out.newRestMs) << c.what;
  }
}

}  // namespace
