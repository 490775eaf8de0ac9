#include "timeline.h"

#include "internal.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace clipkit {

namespace {

constexpr AVRational kMicro{1, 1000000};
constexpr WideUs kMicroPerSecond = 1'000'000;

// v x num / den rounded to the nearest, half away from zero; den > 0. The products of 64-bit
// times, 32-bit time bases and 10^6 stay far inside 128 bits.
WideUs rescaleWide(WideUs v, WideUs num, WideUs den) {
  const WideUs n = v * num;
  return n >= 0 ? (n + den / 2) / den : -((-n + den / 2) / den);
}

// A stream time in microseconds.
WideUs toUs(int64_t ts, AVRational tb) { return rescaleWide(ts, (WideUs)tb.num * kMicroPerSecond, tb.den); }

// The value as a stream time; false when it does not fit (AV_NOPTS_VALUE is no time either).
bool narrow(WideUs v, int64_t& out) {
  if (v <= (WideUs)INT64_MIN || v > (WideUs)INT64_MAX) return false;
  out = (int64_t)v;
  return true;
}

WideUs wideMax(WideUs a, WideUs b) { return a > b ? a : b; }

}  // namespace

Timeline::Timeline(int64_t originUs) { segments_.push_back({-(WideUs)originUs, originUs, originUs}); }

void Timeline::join(Track& track, int segment) {
  track.segment = segment;
  ++segments_[segment].tracks;
}

void Timeline::startSegment(Track& track, WideUs t, WideUs atUs) {
  segments_.push_back({atUs - t, t, t});
  join(track, (int)segments_.size() - 1);
}

bool Timeline::place(AVPacket* pkt, int64_t tbNum, int64_t tbDen, int64_t defaultDurationUs) {
  if (tbNum <= 0 || tbDen <= 0 || tbNum > INT32_MAX || tbDen > INT32_MAX) return false;
  const AVRational tb{(int)tbNum, (int)tbDen};
  const int64_t stamp = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  if (stamp == AV_NOPTS_VALUE) return true;
  const WideUs t = toUs(stamp, tb);
  const WideUs d = pkt->duration > 0 ? toUs(pkt->duration, tb) : defaultDurationUs;
  Track& track = tracks_[pkt->stream_index];
  const int current = (int)segments_.size() - 1;
  const auto holds = [&](const Segment& seg) {
    return t >= seg.firstUs - kClockJumpUs && t <= seg.lastEndUs + kClockJumpUs;
  };
  if (track.segment < 0) {
    // A track's first packet joins the latest segment its time lies in (another track's clock
    // may have stepped before this one's first packet was read). Else, on a clock that has not
    // stepped, the track starts that far from the other (pictures that begin late); on one that
    // did, its time tells nothing and it starts with the timeline.
    int lies = -1;
    for (int i = current; i >= 0 && lies < 0; --i)
      if (holds(segments_[i])) lies = i;
    if (lies >= 0) join(track, lies);
    else if (current > 0) startSegment(track, t, 0);
    else join(track, current);
  } else if (t < track.lastUs - kClockStepBackUs || t > track.lastEndUs + kClockJumpUs) {
    const Segment& now = segments_[current];
    if (track.segment != current && holds(now)) {
      join(track, current);  // the other track's clock restarted here first
    } else if (track.segment != current || now.tracks == 1) {
      // The other track's clock stepped first, to somewhere else (each track's clock counts in
      // its own units), or this track's clock steps alone: it goes on where it ended, so it
      // keeps its own continuity (however far a reader in time order ran the other ahead).
      startSegment(track, t, track.lastEndUs + segments_[track.segment].offsetUs);
    } else {
      startSegment(track, t, endUs_);  // a clock the tracks share restarts after all placed
    }
  }
  // The placed times in the stream's clock. A time that clock cannot hold on the timeline goes
  // on where the timeline ends, as after any other jump.
  int64_t dts = pkt->dts, pts = pkt->pts;
  const auto shifted = [&] {
    const WideUs shift = rescaleWide(segments_[track.segment].offsetUs, tbDen, (WideUs)tbNum * kMicroPerSecond);
    return (pkt->dts == AV_NOPTS_VALUE || narrow(pkt->dts + shift, dts)) &&
           (pkt->pts == AV_NOPTS_VALUE || narrow(pkt->pts + shift, pts));
  };
  if (!shifted()) {
    if (segments_[track.segment].firstUs != t) startSegment(track, t, endUs_);
    if (!shifted()) {
      pkt->pts = pkt->dts = AV_NOPTS_VALUE;
      return false;
    }
  }
  Segment& seg = segments_[track.segment];
  seg.lastEndUs = wideMax(seg.lastEndUs, t + d);
  track.lastUs = t;
  track.lastEndUs = t + d;
  endUs_ = wideMax(endUs_, t + d + seg.offsetUs);
  pkt->dts = dts;
  pkt->pts = pts;
  return true;
}

bool Timeline::placeRead(AVPacket* pkt, const AVStream* st, bool picture) {
  const int64_t frameUs =
      picture && st->avg_frame_rate.num > 0 ? av_rescale_q(1, av_inv_q(st->avg_frame_rate), kMicro) : 0;
  return place(pkt, st->time_base.num, st->time_base.den, frameUs);
}

namespace {

struct Sample {
  int64_t pos = -1;  // first video packet at or after the sample's place, and its time
  WideUs us = 0;
  double bytesPerUs = 0;  // local rate, 0 when unknown
  bool toEnd = false;     // last sample only: endUs is the clock's end at the file's end
  WideUs endUs = 0;
  bool steps = false;  // last sample only: the clock steps before the end
};

// Where samples of a file may begin: at first + k x unit bytes before end. A demuxer that keeps
// its place inside a packet of the container (ASF) is reset by a seek to the start before its
// reading moves to such a packet's start; a byte seek would leave it amid the packet it was in.
struct SamplePlaces {
  int64_t first = 0, end = 0, unit = 1;
  bool resetFirst = false;
};

bool moveTo(AVFormatContext* ctx, int v, const SamplePlaces& places, int64_t pos) {
  if (!places.resetFirst) return av_seek_frame(ctx, -1, pos, AVSEEK_FLAG_BYTE) >= 0;
  return av_seek_frame(ctx, v, 0, 0) >= 0 && avio_seek(ctx->pb, pos, SEEK_SET) == pos;
}

void rewind(AVFormatContext* ctx, int v, const SamplePlaces& places) {
  if (places.resetFirst) av_seek_frame(ctx, v, 0, 0);
  else av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE);
}

// Reads from pos: the first video time, the local byte rate over windowUs, and (toEnd) the
// time from there to the end of the file.
Sample sampleAt(AVFormatContext* ctx, int v, const SamplePlaces& places, int64_t pos, int64_t windowUs,
                bool toEnd, AVPacket* pkt) {
  Sample s;
  if (!moveTo(ctx, v, places, pos)) return s;
  const AVStream* st = ctx->streams[v];
  const WideUs frameUs =
      st->avg_frame_rate.num > 0 ? av_rescale_q(1, av_inv_q(st->avg_frame_rate), kMicro) : 0;
  WideUs lastUs = 0, lastEndUs = 0, runUs = 0;
  for (int n = 0; n < 20000; ++n) {
    if (av_read_frame(ctx, pkt) < 0) break;
    const int64_t stamp = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (pkt->stream_index != v || stamp == AV_NOPTS_VALUE || pkt->pos < 0) {
      av_packet_unref(pkt);
      continue;
    }
    const WideUs t = toUs(stamp, st->time_base);
    const WideUs end = t + (pkt->duration > 0 ? toUs(pkt->duration, st->time_base) : frameUs);
    const int64_t at = pkt->pos;
    av_packet_unref(pkt);
    if (s.pos < 0) {
      s.pos = at;
      s.us = lastUs = t;
      lastEndUs = end;
      runUs = end - t;
      continue;
    }
    // The rate counts the time the pictures before this one ran, across any step of the clock
    // (a restart, or a clock that is all jumps), as the conversion's timeline does.
    if (s.bytesPerUs == 0 && runUs >= windowUs && at > s.pos)
      s.bytesPerUs = (double)(at - s.pos) / (double)runUs;
    if (!toEnd && s.bytesPerUs > 0) break;
    if (t < lastUs - kClockStepBackUs || t > lastEndUs + kClockJumpUs) {
      s.steps = true;
      runUs += end - t;
      lastEndUs = end;
    } else {
      runUs += wideMax(0, end - lastEndUs);
      lastEndUs = wideMax(lastEndUs, end);
    }
    lastUs = t;
  }
  if (toEnd && s.pos >= 0) {
    s.toEnd = true;
    s.endUs = s.us + runUs;
  }
  return s;
}

// A measured timeline: its length and how much of it lies before the first picture, in
// microseconds; lengthUs -1 when the measurement tells nothing.
struct Measured {
  WideUs lengthUs = -1;
  WideUs leadInUs = 0;
};

// The byte-sampled timeline of a file read in order (MPEG TS/PS, ASF).
Measured sampledLength(AVFormatContext* ctx, int v, const SamplePlaces& places, bool* restarts) {
  if (places.unit <= 0 || places.first < 0 || places.end <= places.first) return {};
  constexpr int kSamples = 16;
  constexpr int64_t kTailBytes = 256 * 1024;
  constexpr int64_t kWindowUs = 250'000;
  const int64_t units = (places.end - places.first) / places.unit;
  const int64_t tailUnit = units - std::min(units, (kTailBytes + places.unit - 1) / places.unit);
  AVPacket* pkt = av_packet_alloc();
  std::vector<Sample> samples;
  for (int i = 0; i < kSamples && pkt; ++i) {
    const bool last = i == kSamples - 1;
    const int64_t at = places.first + tailUnit * i / (kSamples - 1) * places.unit;
    Sample s = sampleAt(ctx, v, places, at, kWindowUs, last, pkt);
    if (s.pos < 0) continue;
    // In a small file samples meet; the one read to the end replaces those at its place.
    while (last && !samples.empty() && samples.back().pos >= s.pos) samples.pop_back();
    if (samples.empty() || s.pos > samples.back().pos) samples.push_back(s);
  }
  av_packet_free(&pkt);
  rewind(ctx, v, places);
  std::vector<double> rates;
  for (const Sample& s : samples)
    if (s.bytesPerUs > 0) rates.push_back(s.bytesPerUs);
  // One sample read to the end (a small file, or pictures that lie together) needs no rate.
  if (samples.empty() || !samples.back().toEnd || (rates.empty() && samples.size() > 1)) return {};
  double rate = 0;
  if (!rates.empty()) {
    std::nth_element(rates.begin(), rates.begin() + rates.size() / 2, rates.end());
    rate = rates[rates.size() / 2];
  }
  const WideUs origin = ctx->start_time != AV_NOPTS_VALUE ? (WideUs)ctx->start_time : samples[0].us;
  Measured m;
  m.leadInUs = wideMax(0, samples[0].us - origin);
  WideUs lengthUs = m.leadInUs;
  for (size_t i = 0; i + 1 < samples.size(); ++i) {
    const WideUs step = samples[i + 1].us - samples[i].us;
    const WideUs expected = (WideUs)((double)(samples[i + 1].pos - samples[i].pos) / rate);
    // A clock that moved far less or far more than the bytes between say restarted between.
    if (step >= wideMax(-kClockStepBackUs, expected / 3 - kClockJumpUs) && step <= 2 * expected + kClockJumpUs) {
      lengthUs += wideMax(0, step);
    } else {
      *restarts = true;  // a restart or jump between the two: the bytes tell the time
      lengthUs += expected;
    }
  }
  lengthUs += wideMax(0, samples.back().endUs - samples.back().us);
  *restarts = *restarts || samples.back().steps;
  m.lengthUs = lengthUs;
  return m;
}

// ASF keeps no index FFmpeg reads, but its data packets all have the header's packet size, from
// the data object's start: a packet starts at every multiple of it. A seek to the start leaves
// the reading at the first packet; the data object's header before it tells where the packets
// end. An unlike header tells nothing (no places).
SamplePlaces asfPlaces(AVFormatContext* ctx, int v) {
  static constexpr uint8_t kDataObject[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  constexpr int64_t kDataHeaderBytes = 50;  // object id, size, file id, packet count, reserved
  SamplePlaces places;
  places.resetFirst = true;
  const int64_t fileSize = avio_size(ctx->pb);
  if (ctx->packet_size == 0 || fileSize <= 0 || av_seek_frame(ctx, v, 0, 0) < 0) return {};
  const int64_t first = avio_tell(ctx->pb);
  uint8_t head[24];
  const bool read = first >= kDataHeaderBytes && first <= fileSize &&
                    avio_seek(ctx->pb, first - kDataHeaderBytes, SEEK_SET) >= 0 &&
                    avio_read(ctx->pb, head, (int)sizeof head) == (int)sizeof head;
  rewind(ctx, v, places);
  if (!read || std::memcmp(head, kDataObject, 16)) return {};
  uint64_t objectBytes = 0;
  for (int i = 7; i >= 0; --i) objectBytes = objectBytes << 8 | head[16 + i];
  // A file cut short, or written live (no size): its packets run to the file's end.
  const uint64_t room = (uint64_t)(fileSize - first + kDataHeaderBytes);
  places.first = first;
  places.end = objectBytes > (uint64_t)kDataHeaderBytes && objectBytes <= room
                   ? first - kDataHeaderBytes + (int64_t)objectBytes
                   : fileSize;
  places.unit = ctx->packet_size;
  return places;
}

struct IndexEntry {
  int64_t pos, ts;  // ts in the stream's clock
  WideUs us;
};

// A stream's index in the order the reader takes it, where a restarted clock shows: the MP4
// reader follows a track's index; the others read the file in order, and their index is sorted
// by time. Entries the reader marks to discard (an edit's lead-in, a fragment whose times go
// back) count: the conversion reads and places them too, the picture before held over them.
// allKeys: every entry is a key frame.
std::vector<IndexEntry> indexOf(AVFormatContext* ctx, AVStream* st, bool* allKeys) {
  std::vector<IndexEntry> entries;
  *allKeys = true;
  if (st->time_base.num <= 0 || st->time_base.den <= 0) return entries;
  const int count = avformat_index_get_entries_count(st);
  entries.reserve((size_t)std::max(count, 0));
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(st, i);
    if (!e || e->timestamp == AV_NOPTS_VALUE) continue;
    entries.push_back({e->pos, e->timestamp, toUs(e->timestamp, st->time_base)});
    *allKeys = *allKeys && (e->flags & AVINDEX_KEYFRAME);
  }
  if (!isMp4Container(ctx))
    std::stable_sort(entries.begin(), entries.end(), [](const IndexEntry& a, const IndexEntry& b) { return a.pos < b.pos; });
  return entries;
}

// The median of the forward steps between entries; 0 without any.
WideUs usualStep(const std::vector<IndexEntry>& entries) {
  std::vector<WideUs> steps;
  for (size_t i = 0; i + 1 < entries.size(); ++i)
    if (entries[i + 1].us > entries[i].us) steps.push_back(entries[i + 1].us - entries[i].us);
  if (steps.empty()) return 0;
  std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
  return steps[steps.size() / 2];
}

// Where the sound's index runs without a jump, as stretches of its clock sorted by start. A
// picture step that the sound runs across is time (a still shown long), not a jump: the
// conversion keeps such pictures, carried by the sound.
std::vector<std::pair<WideUs, WideUs>> soundStretches(AVFormatContext* ctx, int v) {
  std::vector<std::pair<WideUs, WideUs>> stretches;
  const int a = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, v, nullptr, 0);
  if (a < 0) return stretches;
  bool allKeys = true;
  const std::vector<IndexEntry> entries = indexOf(ctx, ctx->streams[a], &allKeys);
  const WideUs usual = usualStep(entries);
  if (usual > kClockJumpUs) return stretches;  // a clock that jumps at every step carries nothing
  for (size_t i = 0; i < entries.size(); ++i) {
    const WideUs t = entries[i].us;
    const WideUs end = i + 1 < entries.size() && entries[i + 1].us > t && entries[i + 1].us - t <= usual + kClockJumpUs
                           ? entries[i + 1].us
                           : t + usual;
    if (!stretches.empty() && t >= stretches.back().first && t <= stretches.back().second)
      stretches.back().second = wideMax(stretches.back().second, end);
    else
      stretches.emplace_back(t, end);
  }
  std::sort(stretches.begin(), stretches.end());
  return stretches;
}

bool soundRunsAcross(const std::vector<std::pair<WideUs, WideUs>>& stretches, WideUs from, WideUs to) {
  for (const auto& [first, last] : stretches)
    if (first <= from && last + kClockJumpUs >= to) return true;
  return false;
}

constexpr int64_t kMostBytesPastIndex = 16 << 20;
// The most bytes read in all to time the steps between key frames where the clock may jump.
constexpr int64_t kMostBytesAcrossSteps = 32 << 20;

// What the packets the conversion keeps (the pictures and the sound it takes) make of a stretch
// of the file on a Timeline of their own, read without decoding from where the reading stands.
struct Run {
  WideUs endUs = -1;     // where the stretch ends on the timeline, on its first clock; -1: none read
  bool whole = false;    // read to its stop
  bool stepped = false;  // the clock jumped or restarted within
  int64_t bytes = 0;     // how far it was read
};

// The first picture's time read from where the reading stands, at most mostBytes past from;
// AV_NOPTS_VALUE without one.
int64_t firstPictureTs(AVFormatContext* ctx, int v, int64_t from, int64_t mostBytes) {
  int64_t ts = AV_NOPTS_VALUE;
  AVPacket* pkt = av_packet_alloc();
  while (pkt && ts == AV_NOPTS_VALUE && av_read_frame(ctx, pkt) >= 0) {
    if (pkt->pos > from + mostBytes) {
      av_packet_unref(pkt);
      break;
    }
    if (pkt->stream_index == v) ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return ts;
}

// Reads up to the first packet at or past stopPos (-1: the file's end), at most mostBytes past
// from; originUs: where on the clock the stretch begins.
Run readRun(AVFormatContext* ctx, int v, int a, WideUs originUs, int64_t from, int64_t stopPos, int64_t mostBytes) {
  Run run;
  int64_t origin = 0;
  if (!narrow(originUs, origin)) origin = 0;
  Timeline timeline(origin);
  bool placed = false;
  AVPacket* pkt = av_packet_alloc();
  while (pkt) {
    const int r = av_read_frame(ctx, pkt);
    if (r < 0) {
      run.whole = stopPos < 0 && r == AVERROR_EOF;
      break;
    }
    const bool stop = stopPos >= 0 && pkt->pos >= stopPos;
    const bool far = pkt->pos > from + mostBytes;
    if (!stop && !far && (pkt->stream_index == v || pkt->stream_index == a)) {
      placed = timeline.placeRead(pkt, ctx->streams[pkt->stream_index], pkt->stream_index == v) || placed;
      run.bytes = std::max(run.bytes, pkt->pos - from);
    }
    av_packet_unref(pkt);
    run.whole = stop;
    if (stop || far) break;
  }
  av_packet_free(&pkt);
  if (placed) run.endUs = timeline.endUs() + origin;
  run.stepped = timeline.stepped();
  return run;
}

// How long each entry of a key-frame index (Matroska's cues, FLV's) lasts on the conversion's
// timeline. The index tells nothing of the pictures between its entries, and encoders put key
// frames seconds apart (250 pictures by default): a step between entries is time unless the
// packets between them, read and placed as the conversion places them, jump. Steps a jump could
// hide in are read, the longest first, up to kMostBytesAcrossSteps; the clock runs on over those
// left unread. The last entry lasts as far as the packets after it run, read to the file's end
// (the sound may run on past the pictures), or from the file's last kMostBytesPastIndex where the
// end lies farther (a long file a live recorder left without cues: its index holds only what the
// reading ahead met). FLV's first entry may be the codec's header, stamped 0 before pictures that
// begin later: the entries start at the first picture. False when nothing tells where the last
// entry ends.
bool keyIndexDurations(AVFormatContext* ctx, int v, std::vector<IndexEntry>& entries, std::vector<WideUs>& durations,
                       bool* restarts) {
  const AVStream* st = ctx->streams[v];
  if (av_seek_frame(ctx, v, entries[0].ts, AVSEEK_FLAG_BACKWARD) >= 0) {
    const int64_t ts = firstPictureTs(ctx, v, entries[0].pos, kMostBytesPastIndex);
    const WideUs us = ts != AV_NOPTS_VALUE ? toUs(ts, st->time_base) : entries[0].us;
    if (us > entries[0].us + kClockJumpUs) {
      if (entries.size() > 1 && us + kClockStepBackUs >= entries[1].us) entries.erase(entries.begin());
      else entries[0] = {entries[0].pos, ts, us};
    }
  }
  const int a = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, v, nullptr, 0);
  const WideUs frameUs = st->avg_frame_rate.num > 0 ? toUs(1, av_inv_q(st->avg_frame_rate)) : 0;
  durations.assign(entries.size(), frameUs);
  std::vector<size_t> doubtful;
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    const WideUs gap = entries[i + 1].us - entries[i].us;
    if (gap > 0) durations[i] = gap;
    if (gap <= 0 || gap > kClockJumpUs) doubtful.push_back(i);
  }
  const auto span = [&](size_t i) {
    const WideUs gap = entries[i + 1].us - entries[i].us;
    return gap < 0 ? -gap : gap;
  };
  std::stable_sort(doubtful.begin(), doubtful.end(), [&](size_t x, size_t y) { return span(x) > span(y); });
  int64_t budget = kMostBytesAcrossSteps;
  for (const size_t i : doubtful) {
    if (budget <= 0) break;
    if (av_seek_frame(ctx, v, entries[i].ts, AVSEEK_FLAG_BACKWARD) < 0) continue;
    const Run run = readRun(ctx, v, a, entries[i].us, entries[i].pos, entries[i + 1].pos, budget);
    budget -= std::max<int64_t>(run.bytes, 1);
    if (run.whole && run.endUs >= entries[i].us) durations[i] = run.endUs - entries[i].us;
    *restarts = *restarts || (run.whole && run.stepped);
  }
  const IndexEntry& last = entries.back();
  Run run;
  if (av_seek_frame(ctx, v, last.ts, AVSEEK_FLAG_BACKWARD) >= 0)
    run = readRun(ctx, v, a, last.us, last.pos, -1, kMostBytesPastIndex);
  if (!run.whole) {
    const int64_t size = ctx->pb ? avio_size(ctx->pb) : -1;
    const int64_t tail = std::max<int64_t>(0, size - kMostBytesPastIndex);
    if (size <= 0 || last.pos >= tail || av_seek_frame(ctx, -1, tail, AVSEEK_FLAG_BYTE) < 0) return false;
    run = readRun(ctx, v, a, last.us, tail, -1, kMostBytesPastIndex);
  }
  if (!run.whole || run.endUs <= last.us) return false;
  durations.back() = run.endUs - last.us;
  *restarts = *restarts || run.stepped;
  return true;
}

// The picture index (every picture in MP4 and AVI; the key frames in Matroska cues) run through
// a Timeline; -1 without an index.
Measured indexedLength(AVFormatContext* ctx, int v, bool* restarts) {
  AVStream* st = ctx->streams[v];
  // Matroska reads its cues at the first seek: one to where the reading stands loads them.
  const bool matroska = std::strstr(ctx->iformat->name, "matroska");
  const int64_t firstTs = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  if (matroska) av_seek_frame(ctx, v, firstTs, AVSEEK_FLAG_BACKWARD);
  bool allKeys = true;
  std::vector<IndexEntry> entries = indexOf(ctx, st, &allKeys);
  // MP4 and AVI index every picture; the others (Matroska's cues, FLV's index of what was read)
  // only key frames.
  const bool keysOnly = !isMp4Container(ctx) && std::strcmp(ctx->iformat->name, "avi");
  if (entries.empty()) return {};
  std::vector<WideUs> durations;
  if (keysOnly) {
    const bool known = keyIndexDurations(ctx, v, entries, durations, restarts);
    av_seek_frame(ctx, v, firstTs, AVSEEK_FLAG_BACKWARD);
    if (!known) return {};
  } else {
    // An index of every picture holds the pictures' own times: a step past a clock jump is one,
    // unless the sound's index runs across it (a still over running sound, kept as time). Where
    // that is the usual step (fragments whose every sample duration is at its limit), each
    // picture lasts a frame of the stream's base rate, as the conversion goes on after a jump.
    WideUs usual = usualStep(entries);
    const bool clockRuns = usual <= kClockJumpUs;
    if (!clockRuns && st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0)
      usual = toUs(1, av_inv_q(st->r_frame_rate));
    if (usual <= 0) return {};
    // Intra pictures alone may stand a group of pictures apart.
    const WideUs longest = allKeys ? wideMax(kClockJumpUs, 10 * usual) : kClockJumpUs;
    const std::vector<std::pair<WideUs, WideUs>> sound = soundStretches(ctx, v);
    // A first picture lasting until pictures that begin far later, over no sound, is how a
    // writer without edit lists leaves late pictures: they begin with the second, as the
    // conversion keeps them.
    if (clockRuns && entries.size() > 1) {
      const WideUs first = entries[0].us, second = entries[1].us;
      if (second - first > usual + longest && !soundRunsAcross(sound, first, second)) entries.erase(entries.begin());
    }
    // The container's end: MP4 counts its figure from the clock's 0, others from the start; the
    // nearer end after the last entry.
    WideUs endUs = -1;
    if (ctx->duration > 0)
      endUs = ctx->duration > entries.back().us || ctx->start_time == AV_NOPTS_VALUE
                  ? (WideUs)ctx->duration
                  : (WideUs)ctx->start_time + ctx->duration;
    for (size_t i = 0; i < entries.size(); ++i) {
      const WideUs t = entries[i].us;
      const WideUs next = i + 1 < entries.size() ? entries[i + 1].us : endUs;
      const WideUs gap = next - t;
      const bool time = gap > 0 && (gap <= usual + longest || soundRunsAcross(sound, t, next));
      durations.push_back(time ? gap : usual);
    }
  }
  const int64_t origin = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
  Timeline timeline(origin);
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return {};
  for (size_t i = 0; i < entries.size(); ++i) {
    pkt->stream_index = v;
    pkt->dts = entries[i].ts;
    pkt->pts = AV_NOPTS_VALUE;
    pkt->duration = 0;
    timeline.place(pkt, st->time_base.num, st->time_base.den, (int64_t)std::min<WideUs>(durations[i], INT64_MAX));
  }
  av_packet_free(&pkt);
  *restarts = *restarts || timeline.stepped();
  return {timeline.endUs(), wideMax(0, entries[0].us - origin)};
}

}  // namespace

bool fragmentTimesContradict(AVFormatContext* ctx, int v, int file) {
  if (!isMp4Container(ctx)) return false;
  bool allKeys = true;
  const std::vector<IndexEntry> pictures = indexOf(ctx, ctx->streams[v], &allKeys);
  bool contradicts = false;
  for (size_t i = 1; i < pictures.size() && !contradicts; ++i)
    contradicts = pictures[i].ts == pictures[i - 1].ts || pictures[i].us < pictures[i - 1].us - kClockStepBackUs;
  // The boxes are walked only for an index that contradicts itself.
  if (!contradicts || !isFragmentedMp4(file)) return false;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVMediaType type = ctx->streams[i]->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    const std::vector<IndexEntry> entries = indexOf(ctx, ctx->streams[i], &allKeys);
    bool jumps = false;
    for (size_t e = 1; e < entries.size() && !jumps; ++e) jumps = entries[e].us - entries[e - 1].us > kClockJumpUs;
    if (!jumps) return true;
  }
  return false;
}

TimelineLength timelineLength(AVFormatContext* ctx, int v) {
  TimelineLength length;
  const int64_t header = ctx->duration > 0 ? ctx->duration / 1000 : -1;
  length.ms = header;
  if (v < 0) return length;
  const bool asf = !std::strcmp(ctx->iformat->name, "asf");
  bool restarts = false;
  Measured m;
  if (ctx->pb && (ctx->iformat->flags & AVFMT_TS_DISCONT))
    m = sampledLength(ctx, v, {0, avio_size(ctx->pb), 1, false}, &restarts);
  else if (ctx->pb && asf)
    m = sampledLength(ctx, v, asfPlaces(ctx, v), &restarts);
  else
    m = indexedLength(ctx, v, &restarts);
  const auto ms = [](WideUs us) { return (int64_t)std::min<WideUs>(wideMax(0, us) / 1000, INT64_MAX); };
  // Pictures that begin far after the start: the conversion keeps nothing before them.
  const auto from = [&](WideUs leadInUs, WideUs endUs) {
    if (leadInUs > kClockJumpUs) length.leadInMs = ms(leadInUs);
    length.ms = ms(endUs - length.leadInMs * 1000);
  };
  if (m.lengthUs >= 0) {
    length.restarts = restarts;
    if (!restarts) {
      from(m.leadInUs, m.lengthUs);
    } else {
      // A clock that steps tells by its first times nothing of where the conversion's timeline
      // places the first picture: the pictures' own span is listed, and nothing is left out.
      length.ms = ms(m.lengthUs - m.leadInUs);
    }
    return length;
  }
  // Without a measurement, pictures that begin far after the start run to the container's end:
  // ASF gives each stream its play time, the end on its clock; others give the whole span. The
  // streams' first times say so only where the clock does not restart (not TS/PS).
  const AVStream* st = ctx->streams[v];
  if (header > 0 && st->start_time != AV_NOPTS_VALUE && ctx->start_time != AV_NOPTS_VALUE &&
      !(ctx->iformat->flags & AVFMT_TS_DISCONT)) {
    const WideUs firstUs = toUs(st->start_time, st->time_base);
    if (firstUs - ctx->start_time > kClockJumpUs) {
      const WideUs endUs = asf && st->duration > 0 ? toUs(st->duration, st->time_base)
                                                   : (WideUs)ctx->start_time + ctx->duration;
      from(firstUs - ctx->start_time, endUs - ctx->start_time);
    }
  }
  return length;
}

}  // namespace clipkit
