// Probes: what a file is, whether we convert it, its metadata and MP4 properties. Every open is
// bounded (probe size, a deadline) so a hostile file costs little and never hangs a caller.
#include "internal.h"
#include "timeline.h"
#include "muxer.h"

#include <cctype>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/bswap.h>
#include <libavutil/encryption_info.h>
#include <libavutil/log.h>
}

namespace clipkit {

namespace {

// A probe's reading is bounded by its work, so that a file gets the same answer on any machine:
// the bytes it reads and, before the first picture, the packets it walks past (tiny sound
// packets cost time, not bytes). Time bounds only a read that stalls.
constexpr uint64_t kProbeReadBytes = 1ull << 30;
constexpr int kMostLeadingPackets = 1 << 22;

// One open source: the descriptor every read goes through, and what the reads have cost.
struct SourceRead {
  lp::Fd file;
  const std::atomic<bool>* stop = nullptr;  // a conversion's Stop
  bool converting = false;                  // a conversion reads as long as it needs
  uint64_t bytesRead = 0;
  std::chrono::steady_clock::time_point lastProgress;
  std::chrono::milliseconds stallLimit{0};
  std::function<void()> readHook;  // the tests' testing::Limits::sourceRead
  bool outOfTime = false;          // a bound was reached: the file took too long to examine
};

bool interrupted(SourceRead* s) {
  if (s->stop && s->stop->load(std::memory_order_relaxed)) return true;
  if (!s->converting && std::chrono::steady_clock::now() - s->lastProgress > s->stallLimit) s->outOfTime = true;
  return s->outOfTime;
}

int interruptCb(void* opaque) { return opaque && interrupted(static_cast<SourceRead*>(opaque)); }

int readSource(void* opaque, uint8_t* buf, int size) {
  auto* s = static_cast<SourceRead*>(opaque);
  if (interrupted(s)) return AVERROR_EXIT;
  if (s->readHook) s->readHook();
  ssize_t n;
  do n = ::read(s->file.get(), buf, (size_t)size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return AVERROR(errno);
  if (n == 0) return AVERROR_EOF;
  if (!s->converting) {
    s->bytesRead += (uint64_t)n;
    if (interrupted(s)) return AVERROR_EXIT;  // this read itself stalled
    if (s->bytesRead > kProbeReadBytes) {
      s->outOfTime = true;
      return AVERROR_EXIT;
    }
    s->lastProgress = std::chrono::steady_clock::now();
  }
  return (int)n;
}

int64_t seekSource(void* opaque, int64_t offset, int whence) {
  const int fd = static_cast<SourceRead*>(opaque)->file.get();
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? (int64_t)st.st_size : AVERROR(errno);
  }
  const off_t at = ::lseek(fd, (off_t)offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : (int64_t)at;
}

SourceRead* sourceOf(const AVFormatContext* ctx) {
  return ctx ? static_cast<SourceRead*>(ctx->interrupt_callback.opaque) : nullptr;
}

// The open source's descriptor; -1 for an input the probes did not open.
int sourceFile(const AVFormatContext* ctx) {
  const SourceRead* s = sourceOf(ctx);
  return s ? s->file.get() : -1;
}

// Formats of still pictures and text art: never videos to convert.
bool isStillFormat(const AVInputFormat* f) {
  if (!f) return false;
  const char* n = f->name;
  return std::strstr(n, "_pipe") || std::strncmp(n, "image2", 6) == 0 || !std::strcmp(n, "tty") ||
         !std::strcmp(n, "gif") || !std::strcmp(n, "webp_pipe") || !std::strcmp(n, "apng");
}

}  // namespace

bool isMp4Container(const AVFormatContext* ctx) {
  return ctx && ctx->iformat && std::strstr(ctx->iformat->name, "mp4") != nullptr;
}

bool isRegularFile(const char* path) { return openSource(path).valid(); }

lp::Fd openSource(const char* path) {
  if (!path || !*path) {
    errno = ENOENT;
    return {};
  }
  lp::Fd file(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file.valid() || ::fstat(file.get(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return {};
  }
  return file;
}

bool tookTooLong(const AVFormatContext* ctx) {
  const SourceRead* s = sourceOf(ctx);
  return s && s->outOfTime;
}

int findVideoStream(AVFormatContext* ctx) {
  int v = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (v >= 0 && (ctx->streams[v]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    v = -1;  // a cover picture: look for a real video track
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
      if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
          !(ctx->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        v = (int)i;
  }
  return v;
}

namespace {

// Kind of an MP4's video: 2 MPEG-4 Simple, 3 AVC Main, 4 AVC Baseline, 1 another video.
int videoKind(AVFormatContext* ctx, const AVCodecParameters* par) {
  if (!isMp4Container(ctx)) return 1;
  if (par->codec_id == AV_CODEC_ID_H264) {
    int p = par->profile & 0xFF;
    return p == 77 ? 3 : p == 66 ? 4 : 1;
  }
  if (par->codec_id == AV_CODEC_ID_MPEG4) {
    if (par->profile == FF_PROFILE_MPEG4_SIMPLE) return 2;
    if (par->profile == FF_PROFILE_UNKNOWN) {
      int q = markerQuality(ctx);
      if (q >= 7 && q <= 8) return 2;
    }
  }
  return 1;
}

// A player shows the stored picture as it is: a track that must be turned first is no kind a
// player takes (a re-mux would keep it on its side).
bool shownAsStored(AVFormatContext* ctx, int v) { return uprightFilters(ctx->streams[v]).empty(); }

int roundKbps(int64_t bitRate) { return (int)((bitRate + 500) / 1000); }

int64_t streamBitRate(AVFormatContext* ctx, int idx) {
  if (idx < 0) return 0;
  return ctx->streams[idx]->codecpar->bit_rate;
}

int fpsTimes(AVStream* st, int scale) {
  // The average of a short file is skewed by its last frame's length; the base rate is exact
  // when the two agree within 5 %.
  AVRational r = st->avg_frame_rate;
  AVRational base = st->r_frame_rate;
  if (base.num > 0 && base.den > 0 &&
      (r.num <= 0 || r.den <= 0 || std::abs(av_q2d(base) / av_q2d(r) - 1.0) < 0.05))
    r = base;
  if (r.num <= 0 || r.den <= 0) return 0;
  return (int)(((int64_t)r.num * scale + r.den / 2) / r.den);
}

std::string codecText(const AVCodecParameters* par) {
  if (par->codec_id == AV_CODEC_ID_AAC)
    return par->profile == FF_PROFILE_AAC_LOW || par->profile == FF_PROFILE_UNKNOWN
               ? "MPEG-4 AAC LC"
               : std::string("MPEG-4 AAC ") + (avcodec_profile_name(par->codec_id, par->profile)
                                                   ? avcodec_profile_name(par->codec_id, par->profile)
                                                   : "");
  if (par->codec_id == AV_CODEC_ID_H264) {
    const char* p = avcodec_profile_name(par->codec_id, par->profile);
    return std::string("H.264") + (p ? std::string(" ") + p : "");
  }
  if (par->codec_id == AV_CODEC_ID_MPEG4) {
    const char* p = avcodec_profile_name(par->codec_id, par->profile);
    return std::string("MPEG-4 Visual") + (p ? std::string(" ") + p : "");
  }
  const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
  return d ? (d->long_name ? d->long_name : d->name) : "";
}

// The zone of a time text after its seconds: "Z", "+hh:mm", "-hhmm" (fractions skipped first);
// false when it names none.
bool zoneOffsetSeconds(const char* rest, long& offset) {
  if (*rest == '.')
    while (std::isdigit((unsigned char)*++rest)) {
    }
  if (*rest == 'Z' || *rest == 'z') {
    offset = 0;
    return true;
  }
  if (*rest != '+' && *rest != '-') return false;
  const long sign = *rest == '-' ? -1 : 1;
  int h = 0, m = 0;
  const char* p = rest + 1;
  if (std::sscanf(p, "%2d", &h) != 1) return false;
  p += 2;
  if (*p == ':') ++p;
  std::sscanf(p, "%2d", &m);  // the minutes may be missing
  offset = sign * (h * 3600L + m * 60L);
  return true;
}

// A date text into the record's fields, which callers read as local time: a text with a zone
// (phone clips carry "...Z") names an instant and is turned into local time; a zone-less one
// stays as written.
void parseDate(const char* text, MovieMetaData* rec) {
  if (!text) return;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  int n = std::sscanf(text, "%d%*[-/:]%d%*[-/:]%d%*[ T]%d:%d:%d%n", &y, &mo, &d, &h, &mi, &s, &used);
  if (n < 3 || y <= 0 || mo < 1 || mo > 12 || d < 1 || d > 31) return;
  long offset = 0;
  if (n == 6 && used > 0 && zoneOffsetSeconds(text + used, offset)) {
    std::tm utc{};
    utc.tm_year = y - 1900;
    utc.tm_mon = mo - 1;
    utc.tm_mday = d;
    utc.tm_hour = h;
    utc.tm_min = mi;
    utc.tm_sec = s;
    const time_t instant = ::timegm(&utc) - offset;
    std::tm local{};
    if (::localtime_r(&instant, &local)) {
      y = local.tm_year + 1900;
      mo = local.tm_mon + 1;
      d = local.tm_mday;
      h = local.tm_hour;
      mi = local.tm_min;
      s = local.tm_sec;
    }
  }
  rec->year = y;
  rec->month = mo;
  rec->day = d;
  if (n == 6) {
    rec->hour = h;
    rec->minute = mi;
    rec->second = s;
  }
}

void fillMetaData(AVFormatContext* ctx, int v, MovieMetaData* rec) {
  AVCodecParameters* par = ctx->streams[v]->codecpar;
  rec->width = par->width;
  rec->height = par->height;
  int a = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, v, nullptr, 0);
  int64_t vb = streamBitRate(ctx, v);
  int64_t ab = streamBitRate(ctx, a);
  if (vb <= 0 && ctx->bit_rate > 0) vb = std::max<int64_t>(0, ctx->bit_rate - ab);
  // Our own files declare their profile's nominal rate, as IsMP4File2 does.
  const QualityProfile* own = isMp4Container(ctx) ? qualityProfile(markerQuality(ctx)) : nullptr;
  rec->videoBitRate = own ? (int32_t)own->nominalVideoKbps : roundKbps(vb);
  rec->audioBitRate = roundKbps(ab);
  const int64_t d = std::max<int64_t>(0, timelineLength(ctx, v).ms);
  rec->duration = (int32_t)std::min<int64_t>(d, INT32_MAX);
  rec->frameRate = fpsTimes(ctx->streams[v], 1000);
  rec->videoCodec = codecText(par);
  if (a >= 0) {
    rec->audioCodec = codecText(ctx->streams[a]->codecpar);
    rec->audioSampleRate = ctx->streams[a]->codecpar->sample_rate;
  }
  AVDictionaryEntry* t = av_dict_get(ctx->metadata, "title", nullptr, 0);
  if (t && *t->value) {
    rec->title = t->value;
    rec->titleLength = (int32_t)rec->title.size();
  }
  AVDictionaryEntry* date = av_dict_get(ctx->metadata, "date", nullptr, 0);
  if (!date) date = av_dict_get(ctx->metadata, "creation_time", nullptr, 0);
  if (date) parseDate(date->value, rec);
}

enum class FirstPicture { Decoded, None, Encrypted, KeyLeft };

// Decodes the first picture of the video track within a bounded read, with decoder when one is
// given; an encrypted track's packets carry their encryption data and never give a true picture.
// The bound counts the track's own packets only: pictures may begin long after the sound (a
// minute of it is thousands of packets), and the other tracks' packets are read, not decoded, up
// to the file's end or the probe's bounds (a file past them took too long to examine). keyLeftAt:
// when the track starts with a key frame, that packet is read but left undecoded (KeyLeft), its
// decode time in *keyLeftAt.
FirstPicture firstPicture(AVFormatContext* ctx, int v, AVCodecContext* decoder, int64_t* keyLeftAt) {
  const AVCodec* codec = avcodec_find_decoder(ctx->streams[v]->codecpar->codec_id);
  AVCodecContext* dec = decoder ? decoder : avcodec_alloc_context3(codec);
  bool ok = false, encrypted = false, left = false;
  if (decoder || (dec && avcodec_parameters_to_context(dec, ctx->streams[v]->codecpar) >= 0 &&
                  avcodec_open2(dec, codec, nullptr) >= 0)) {
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (int n = 0, read = 0; n < kFirstPicturePackets && !ok; ++read) {
      if (read == kMostLeadingPackets) {
        if (SourceRead* s = sourceOf(ctx)) s->outOfTime = true;
        break;
      }
      int r = av_read_frame(ctx, pkt);
      if (r < 0) {
        avcodec_send_packet(dec, nullptr);
      } else if (pkt->stream_index == v) {
        if (av_packet_get_side_data(pkt, AV_PKT_DATA_ENCRYPTION_INFO, nullptr)) {
          av_packet_unref(pkt);
          encrypted = true;
          break;
        }
        const int64_t decodedAt = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
        if (n == 0 && (pkt->flags & AV_PKT_FLAG_KEY) && keyLeftAt && decodedAt != AV_NOPTS_VALUE) {
          *keyLeftAt = decodedAt;
          av_packet_unref(pkt);
          left = true;
          break;
        }
        // A track that starts with a key frame gives its picture from that packet alone, without
        // the pictures a reordering decoder holds back; failing that, it is decoded as it comes.
        if (n == 0 && (pkt->flags & AV_PKT_FLAG_KEY)) {
          ok = decodeAlone(dec, pkt, frame) && frame->width > 0 && frame->height > 0;
          avcodec_flush_buffers(dec);
        }
        if (!ok) avcodec_send_packet(dec, pkt);
        ++n;
      }
      if (r >= 0) av_packet_unref(pkt);
      if (!ok && avcodec_receive_frame(dec, frame) >= 0) ok = frame->width > 0 && frame->height > 0;
      if (r < 0) {
        while (!ok && avcodec_receive_frame(dec, frame) >= 0) ok = frame->width > 0;
        break;
      }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }
  if (dec != decoder) avcodec_free_context(&dec);
  if (left) return FirstPicture::KeyLeft;
  return encrypted ? FirstPicture::Encrypted : ok ? FirstPicture::Decoded : FirstPicture::None;
}

bool isEncrypted(AVStream* st) {
  if (av_stream_get_side_data(st, AV_PKT_DATA_ENCRYPTION_INIT_INFO, nullptr)) return true;
  uint32_t tag = st->codecpar->codec_tag;
  return tag == MKTAG('e', 'n', 'c', 'v') || tag == MKTAG('d', 'r', 'm', 'i');
}

}  // namespace

bool isPlaylistFormat(const AVInputFormat* f) {
  if (!f) return false;
  for (const char* name : {"hls", "concat", "dash", "ffmetadata", "imf"})
    if (!std::strcmp(f->name, name)) return true;
  return false;
}

namespace {
// What the first bytes of the open file tell, without the name's extension; false when they
// cannot be read.
bool probeContent(int fd, const AVInputFormat*& format, int& score) {
  std::vector<uint8_t> buf(4096 + AVPROBE_PADDING_SIZE, 0);
  ssize_t n;
  do n = ::pread(fd, buf.data(), 4096, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  AVProbeData pd{};
  pd.filename = "";
  pd.buf = buf.data();
  pd.buf_size = (int)n;
  score = 0;
  format = av_probe_input_format3(&pd, 1, &score);
  return true;
}

// Playlists and scripts that name other files: a downloaded "video" must not pull local files
// into an output.
bool namesOtherFiles(int fd) {
  const AVInputFormat* format = nullptr;
  int score = 0;
  return probeContent(fd, format, score) && isPlaylistFormat(format);
}
}  // namespace

void quietLogs() {
  // Damaged streams make the decoders talk a lot; the library reports by its results instead
  // (also for probes before any Movie).
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

namespace {

// True when the container's header already describes every stream fully and names exactly one
// video track: the stream search then needs no packets read ahead.
bool headerDescribesStreams(const AVFormatContext* ctx) {
  if ((ctx->ctx_flags & AVFMTCTX_NOHEADER) || ctx->nb_streams == 0) return false;
  int videos = 0;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_id == AV_CODEC_ID_NONE) return false;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (par->width <= 0 || par->height <= 0) return false;
      if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) ++videos;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0) return false;
    }
  }
  return videos == 1;
}

void freeSource(AVIOContext*& pb, SourceRead*& source) {
  if (pb) av_freep(&pb->buffer);
  avio_context_free(&pb);
  delete source;
  source = nullptr;
}

// Opens path (or the file check already opened, whose content names no other files) and reads
// it through that descriptor only; the name serves the format's guess by extension. headerSuffices
// skips the read-ahead stream analysis when the header already tells everything (a caller that
// then decodes a picture itself learns the rest from that).
AVFormatContext* openInputFor(const std::string& path, int* error, bool converting, bool headerSuffices,
                              const std::atomic<bool>* stop, ContentCheck* check = nullptr) {
  quietLogs();
  const testing::Limits limits = currentLimits();
  auto* source = new SourceRead;
  source->stop = stop;
  source->stallLimit = std::chrono::milliseconds(limits.probeStallMs);
  source->readHook = limits.sourceRead;
  source->lastProgress = std::chrono::steady_clock::now();
  if (check && check->file.valid()) {
    source->file = std::move(check->file);
  } else {
    source->file = openSource(path.c_str());
    if (!source->file.valid() || namesOtherFiles(source->file.get())) {
      if (error) *error = source->file.valid() ? AVERROR_INVALIDDATA : AVERROR(EINVAL);
      delete source;
      return nullptr;
    }
  }
  constexpr int kBufferBytes = 1 << 15;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  AVIOContext* pb = buffer ? avio_alloc_context(buffer, kBufferBytes, 0, source, readSource, nullptr, seekSource)
                           : nullptr;
  if (!pb) av_free(buffer);
  AVFormatContext* ctx = pb ? avformat_alloc_context() : nullptr;
  if (!ctx) {
    freeSource(pb, source);
    if (error) *error = AVERROR(ENOMEM);
    return nullptr;
  }
  ctx->pb = pb;
  ctx->interrupt_callback.callback = interruptCb;
  ctx->interrupt_callback.opaque = source;
  AVDictionary* opts = nullptr;
  // Only local files; never a protocol a crafted playlist could lead to.
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  int r = avformat_open_input(&ctx, path.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (r < 0) {
    // avformat_open_input freed the context, not our reader
    if (error) *error = source->outOfTime ? kErrorTookTooLong : r;
    freeSource(pb, source);
    return nullptr;
  }
  r = headerSuffices && headerDescribesStreams(ctx) ? 0 : avformat_find_stream_info(ctx, nullptr);
  if (r < 0) {
    if (error) *error = source->outOfTime ? kErrorTookTooLong : r;
    closeInput(ctx);
    return nullptr;
  }
  // A conversion then reads as long as it needs; a probe stays within its bounds.
  source->converting = converting;
  return ctx;
}

}  // namespace

AVFormatContext* openInput(const std::string& path, int* error, bool converting,
                           const std::atomic<bool>* stop) {
  return openInputFor(path, error, converting, false, stop);
}

AVFormatContext* openProbedInput(const std::string& path, ContentCheck& check, int* error) {
  return openInputFor(path, error, false, false, nullptr, &check);
}

void closeInput(AVFormatContext*& ctx) {
  if (!ctx) return;
  SourceRead* source = sourceOf(ctx);
  AVIOContext* pb = ctx->pb;
  avformat_close_input(&ctx);
  freeSource(pb, source);
}

int64_t indexedEndBytes(AVFormatContext* ctx) {
  if (!isMp4Container(ctx)) return 0;
  int64_t end = 0;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* st = ctx->streams[i];
    for (int n = avformat_index_get_entries_count(st) - 1; n >= 0; --n) {
      const AVIndexEntry* e = avformat_index_get_entry(st, n);
      if (e) end = std::max<int64_t>(end, e->pos + e->size);
    }
  }
  return end;
}

int markerQuality(AVFormatContext* ctx) {
  for (const char* key : {"encoder", "encoding_tool"}) {
    AVDictionaryEntry* e = av_dict_get(ctx->metadata, key, nullptr, 0);
    if (!e) continue;
    size_t n = std::strlen(kMarkerPrefix);
    if (std::strncmp(e->value, kMarkerPrefix, n) != 0) continue;
    int q = -2;
    if (std::sscanf(e->value + n, "%d", &q) == 1 && q >= -1 && q <= 8) return q;
  }
  return -2;
}


// --- the probes' answers from an open input (one open serves them all: readClip) ------------

int supportBeforeOpen(const char* path, ContentCheck& check) {
  check = ContentCheck{};
  if (!path || !*path) return 4;
  lp::Fd file = openSource(path);
  if (!file.valid()) return errno == ENOENT || errno == ENOTDIR ? 4 : errno == EINVAL ? 1 : 100;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return 100;
  if (st.st_size == 0) return 10;
  check.sizeBytes = st.st_size;
  const AVInputFormat* byContent = nullptr;
  int score = 0;
  if (!probeContent(file.get(), byContent, score)) return 100;
  // The open's own check of the same bytes takes no score into account.
  if (isPlaylistFormat(byContent)) return 1;
  if (score <= AVPROBE_SCORE_RETRY) byContent = nullptr;
  if (isStillFormat(byContent)) return 1;
  check.knownContent = byContent != nullptr;
  check.file = std::move(file);
  return -1;
}

int supportWhenOpenFails(int error, bool knownContent) {
  if (error == kErrorTookTooLong) return 15;
  if (error == AVERROR(EACCES) || error == AVERROR_EXIT) return 100;
  return knownContent ? 12 : 1;
}

int supportFromOpen(AVFormatContext* ctx, int64_t fileSize, AVCodecContext* decoder, int64_t* keyLeftAt) {
  int v = findVideoStream(ctx);
  if (isStillFormat(ctx->iformat) || v < 0) return 1;
  if (!avcodec_find_decoder(ctx->streams[v]->codecpar->codec_id)) return 14;
  if (isEncrypted(ctx->streams[v])) return 5;
  if (indexedEndBytes(ctx) > fileSize) return 12;  // the index names media the file no longer holds
  if (fragmentTimesContradict(ctx, v, sourceFile(ctx))) return 12;
  FirstPicture first = firstPicture(ctx, v, decoder, keyLeftAt);
  if (first == FirstPicture::KeyLeft) return -1;
  if (first == FirstPicture::None && tookTooLong(ctx)) return 15;
  return first == FirstPicture::Encrypted ? 5 : first == FirstPicture::None ? 12 : 0;
}

int mp4KindFromOpen(AVFormatContext* ctx, int* profile, int* level, int* kbps, int* fpsX1000) {
  int v = findVideoStream(ctx);
  if (v < 0) return 0;
  AVCodecParameters* par = ctx->streams[v]->codecpar;
  const int kind = shownAsStored(ctx, v) ? videoKind(ctx, par) : 1;
  const QualityProfile* p = qualityProfile(markerQuality(ctx));
  if (profile) *profile = par->codec_id == AV_CODEC_ID_H264 ? (par->profile & 0xFF) : par->profile;
  if (level) *level = par->level;
  if (kbps) *kbps = p ? (int)p->nominalVideoKbps : roundKbps(streamBitRate(ctx, v));
  if (fpsX1000) *fpsX1000 = p ? (int)p->nominalFps * 1000 : fpsTimes(ctx->streams[v], 1000);
  return kind;
}

bool ownOutputFromOpen(AVFormatContext* ctx) {
  return isMp4Container(ctx) && markerQuality(ctx) >= -1 && findVideoStream(ctx) >= 0;
}

int metaDataFromOpen(AVFormatContext* ctx, MovieMetaData* record) {
  int v = findVideoStream(ctx);
  if (v >= 0) fillMetaData(ctx, v, record);
  return v >= 0 ? 0 : 1;
}

void mp4ShortForm(const MP4Prop& prop, int* kind, int* bitRate, int* fpsX100) {
  int k = 1;
  if (prop.videoValid && prop.videoCodecType == MP4PROP_CODEC_MPEG4_SIMPLE) k = 2;
  else if (prop.videoValid && prop.videoCodecType == MP4PROP_CODEC_AVC)
    k = prop.profileCode == MP4PROP_PROFILE_AVC_MAIN ? 3 : prop.profileCode == MP4PROP_PROFILE_AVC_BASELINE ? 4 : 1;
  if (kind) *kind = k;
  if (bitRate) *bitRate = prop.videoBitRate;
  if (fpsX100) *fpsX100 = prop.frameRate;
}

bool mp4PropFromOpen(AVFormatContext* ctx, MP4Prop* prop) {
  *prop = MP4Prop{};
  if (!isMp4Container(ctx)) return false;
  prop->valid = 1;
  prop->duration = ctx->duration > 0 ? (int32_t)std::min<int64_t>(ctx->duration / 1000, INT32_MAX) : 0;
  int v = findVideoStream(ctx);
  if (v >= 0) {
    AVCodecParameters* par = ctx->streams[v]->codecpar;
    int kind = videoKind(ctx, par);
    if (par->codec_id == AV_CODEC_ID_H264) {
      prop->videoCodecType = MP4PROP_CODEC_AVC;
      prop->profileCode = kind == 3 ? MP4PROP_PROFILE_AVC_MAIN
                          : kind == 4 ? MP4PROP_PROFILE_AVC_BASELINE
                                      : MP4PROP_PROFILE_AVC_OTHER;
    } else if (par->codec_id == AV_CODEC_ID_MPEG4) {
      prop->videoCodecType = kind == 2 ? MP4PROP_CODEC_MPEG4_SIMPLE : MP4PROP_CODEC_MPEG4_OTHER;
      prop->profileCode = par->profile;
    }
    prop->levelCode = par->level;
    prop->width = par->width;
    prop->height = par->height;
    prop->frameRate = fpsTimes(ctx->streams[v], 100);
    prop->videoBitRate = (int32_t)std::min<int64_t>(streamBitRate(ctx, v), INT32_MAX);
    // A fragmented file is no player's MP4; a re-mux writes a plain one (IsMP4File2 keeps the kind).
    prop->videoValid =
        avcodec_find_decoder(par->codec_id) && shownAsStored(ctx, v) && !isFragmentedMp4(sourceFile(ctx)) ? 1 : 0;
  }
  int a = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, v, nullptr, 0);
  if (a >= 0) {
    AVCodecParameters* par = ctx->streams[a]->codecpar;
    prop->audioTag = av_bswap32(par->codec_tag);
    prop->audioSampleRate = par->sample_rate;
    prop->audioChannels = par->ch_layout.nb_channels;
  }
  return true;
}

}  // namespace clipkit

using namespace clipkit;

int Movie::IsSupport(const char* path) {
  ContentCheck check;
  const int early = supportBeforeOpen(path, check);
  if (early >= 0) return early;
  int err = 0;
  // The first picture decoded below is the real test; the stream analysis would decode ahead too.
  AVFormatContext* ctx = openInputFor(path, &err, false, true, nullptr, &check);
  if (!ctx) return supportWhenOpenFails(err, check.knownContent);
  const int result = supportFromOpen(ctx, check.sizeBytes);
  closeInput(ctx);
  return result;
}

int Movie::IsMP4File2(const char* path, int* profile, int* level, int* kbps, int* fpsX1000) {
  if (!path) return 0;
  AVFormatContext* ctx = openInput(path);
  if (!ctx) return 0;
  const int kind = mp4KindFromOpen(ctx, profile, level, kbps, fpsX1000);
  closeInput(ctx);
  return kind;
}

int Movie::IsAVCMainProfile(int profile, int level) {
  int p = profile & 0xFF;
  return p == 77 ? 3 : p == 66 ? 4 : 1;
}

bool Movie::IsCompatibleMP4(const char* path) {
  int k = IsMP4File2(path, nullptr, nullptr, nullptr, nullptr);
  return k >= 2 && k <= 4;
}

bool Movie::IsCTNV(const char* path) {
  if (!path) return false;
  AVFormatContext* ctx = openInput(path);
  if (!ctx) return false;
  const bool ours = ownOutputFromOpen(ctx);
  closeInput(ctx);
  return ours;
}

int Movie::GetMovieMetaData(const char* path, MovieMetaData* record) {
  if (!path || !record) return 1;
  AVFormatContext* ctx = openInput(path);
  if (!ctx) return 1;
  const int result = metaDataFromOpen(ctx, record);
  closeInput(ctx);
  return result;
}

int Movie::GetMP4MetaData(const char* path, MovieMetaData* record) {
  if (!path || !record) return 1;
  AVFormatContext* ctx = openInput(path);
  if (!ctx) return 1;
  int v = isMp4Container(ctx) ? findVideoStream(ctx) : -1;
  if (v >= 0) fillMetaData(ctx, v, record);
  closeInput(ctx);
  return v >= 0 ? 0 : 1;
}

int Movie::GetMovieDVRMSMetaData(const char* path, MovieMetaData* record) {
  return GetMovieMetaData(path, record);
}

int Movie::GetMovieRBMetaData(int capsuleId, MovieMetaData* record) {
  TvSource* tv = tvSource();
  std::string clip, title;
  if (!record || !tv || !tv->capsuleClip(capsuleId, clip, title)) return 1;
  int r = GetMovieMetaData(clip.c_str(), record);
  record->title = title;
  record->titleLength = (int32_t)title.size();
  return r;
}

bool Movie::ReadMP4Property(const char* path, int* kind, int* bitRate, int* fpsX100) {
  MP4Prop prop;
  if (!ReadMP4Property(path, &prop)) return false;
  mp4ShortForm(prop, kind, bitRate, fpsX100);
  return true;
}

bool Movie::ReadMP4Property(const char* path, MP4Prop* prop) {
  if (!path || !prop) return false;
  *prop = MP4Prop{};
  AVFormatContext* ctx = openInput(path);
  if (!ctx) return false;
  const bool read = mp4PropFromOpen(ctx, prop);
  closeInput(ctx);
  return read;
}
