// Pictures: frames as 24-bit bottom-up BGR DIBs (letterboxed to the size asked), thumbnail
// files in the per-user thumbnail folder, cover art into MP4 files.
#include "internal.h"
#include "thread_counts.h"

#include "platform/fd.h"
#include "platform/paths.h"

#include <QBuffer>
#include <QImage>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <random>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

namespace clipkit {

std::string uprightFilters(const AVStream* st, bool* swapsSides) {
  // theta: clockwise turn that shows the picture upright; the matrix's signs tell the mirrors.
  const auto* m = reinterpret_cast<const int32_t*>(
      av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  double theta = 0;
  if (m) {
    double ccw = av_display_rotation_get(m);
    if (std::isnan(ccw)) m = nullptr;
    else theta = -std::round(ccw);
  } else if (AVDictionaryEntry* tag = av_dict_get(st->metadata, "rotate", nullptr, 0)) {
    theta = std::atof(tag->value);
  }
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  if (swapsSides) *swapsSides = std::fabs(theta - 90) < 1 || std::fabs(theta - 270) < 1;
  if (std::fabs(theta - 90) < 1) return m && m[3] > 0 ? "transpose=cclock_flip" : "transpose=clock";
  if (std::fabs(theta - 270) < 1) return m && m[3] < 0 ? "transpose=clock_flip" : "transpose=cclock";
  if (std::fabs(theta - 180) < 1) {
    if (!m) return "hflip,vflip";
    std::string f = m[0] < 0 ? "hflip" : "";
    if (m[4] < 0) f += f.empty() ? "vflip" : ",vflip";
    return f;
  }
  return m && m[4] < 0 ? "vflip" : "";  // other angles are left as stored
}

bool makeFilterGraph(AVFilterGraph*& graph, AVFilterContext*& src, AVFilterContext*& sink,
                     const char* srcName, const char* sinkName, const char* args,
                     const char* chain, int threads) {
  avfilter_graph_free(&graph);  // a chain whose source changed format midway makes it anew
  graph = avfilter_graph_alloc();
  if (!graph) return false;
  graph->nb_threads = threads;  // before the first filter starts the graph's threads
  if (avfilter_graph_create_filter(&src, avfilter_get_by_name(srcName), "in", args, nullptr,
                                   graph) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name(sinkName), "out", nullptr, nullptr,
                                   graph) < 0)
    return false;
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  outputs->name = av_strdup("in");
  outputs->filter_ctx = src;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink;
  int r = avfilter_graph_parse_ptr(graph, chain, &inputs, &outputs, nullptr);
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  return r >= 0 && avfilter_graph_config(graph, nullptr) >= 0;
}

int dibStride(int width) { return (width * 3 + 3) & ~3; }

namespace {
// Room the scaler may write past the end of a row.
constexpr int kScaleSlack = 64;
}  // namespace

bool frameToDib(const AVFrame* f, int sarNum, int sarDen, int width, int height,
                std::vector<uint8_t>& out) {
  if (!f || f->width <= 0 || f->height <= 0 || width <= 0 || height <= 0) return false;
  if (sarNum <= 0 || sarDen <= 0) sarNum = sarDen = 1;
  const int stride = dibStride(width);
  out.assign((size_t)stride * height, 0);  // black bars
  double dar = (double)f->width * sarNum / ((double)f->height * sarDen);
  int iw = width, ih = height;
  if (dar > (double)width / height) ih = std::max(1, (int)std::lround(width / dar));
  else iw = std::max(1, (int)std::lround(height * dar));
  iw = std::min(iw, width);
  ih = std::min(ih, height);
  int left = (width - iw) / 2, top = (height - ih) / 2;
  SwsContext* sws = sws_getContext(f->width, f->height, (AVPixelFormat)f->format, iw, ih,
                                   AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!sws) return false;
  // The scaler's vector code writes a few bytes past a row's last pixel: straight into the DIB,
  // a row without padding (a width of 100) ran into the row before it and past the buffer's
  // end. It writes into rows with room to spare, copied into the DIB bottom-up.
  const int rowBytes = iw * 3;
  const int scaledStride = (rowBytes + kScaleSlack + 63) & ~63;
  std::vector<uint8_t> scaled((size_t)scaledStride * ih + kScaleSlack);
  uint8_t* dst[4] = {scaled.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {scaledStride, 0, 0, 0};
  int r = sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride);
  sws_freeContext(sws);
  if (r <= 0) return false;
  // Bottom-up: the first picture row goes to the last DIB row, walking up.
  for (int y = 0; y < ih; ++y)
    std::memcpy(out.data() + (size_t)(height - 1 - top - y) * stride + left * 3, scaled.data() + (size_t)y * scaledStride,
                rowBytes);
  return true;
}

bool dibToJpeg(const uint8_t* bits, int size, int width, int height, std::string& jpeg) {
  const int stride = dibStride(width);
  if (!bits || width <= 0 || height <= 0 || size < stride * height) return false;
  QImage img(width, height, QImage::Format_RGB888);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = bits + (size_t)(height - 1 - y) * stride;
    uint8_t* dst = img.scanLine(y);
    for (int x = 0; x < width; ++x) {
      dst[x * 3 + 0] = src[x * 3 + 2];
      dst[x * 3 + 1] = src[x * 3 + 1];
      dst[x * 3 + 2] = src[x * 3 + 0];
    }
  }
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  if (!img.save(&buffer, "JPEG", 90)) return false;
  jpeg.assign(data.constData(), (size_t)data.size());
  return !jpeg.empty();
}

bool writeBmpFile(const fs::path& path, const uint8_t* bits, int size, int width, int height) {
  const int stride = dibStride(width);
  if (!bits || width <= 0 || height <= 0 || size < stride * height) return false;
  const uint32_t image = (uint32_t)stride * height;
  uint8_t header[54] = {'B', 'M'};
  auto put32 = [&](int off, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[off + i] = (uint8_t)(v >> (8 * i));
  };
  put32(2, 54 + image);
  put32(10, 54);
  put32(14, 40);
  put32(18, (uint32_t)width);
  put32(22, (uint32_t)height);  // positive: bottom-up rows
  header[26] = 1;
  header[28] = 24;
  put32(34, image);
  std::string bytes(reinterpret_cast<char*>(header), sizeof header);
  bytes.append(reinterpret_cast<const char*>(bits), image);
  // Never a FIFO or device (a write open would wait for a reader).
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return false;
  }
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

namespace {

// Passes one decoded frame through the upright filters; sar follows the turn.
bool turnUpright(AVFrame* frame, const std::string& filters, AVRational tb, AVRational& sar) {
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  char args[256];
  snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
           frame->width, frame->height, frame->format, tb.num, tb.den, sar.num, sar.den);
  AVFilterGraph* graph = nullptr;
  AVFilterContext *src = nullptr, *sink = nullptr;
  AVFrame* turned = av_frame_alloc();
  const int threads = stageThreads((int64_t)frame->width * frame->height, kSourcePixelsPerThread);
  bool ok = turned && makeFilterGraph(graph, src, sink, "buffer", "buffersink", args, filters.c_str(), threads) &&
            av_buffersrc_add_frame_flags(src, frame, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0 &&
            av_buffersrc_add_frame(src, nullptr) >= 0 && av_buffersink_get_frame(sink, turned) >= 0;
  if (ok) {
    sar = av_buffersink_get_sample_aspect_ratio(sink);
    av_frame_unref(frame);
    av_frame_move_ref(frame, turned);
  }
  av_frame_free(&turned);
  avfilter_graph_free(&graph);
  return ok;
}

// Decodes the frame at positionMs, or the last one when the video ends before it, upright.
bool frameAt(const char* path, int64_t positionMs, AVFrame* out, AVRational& sar) {
  AVFormatContext* ctx = openInput(path);
  if (!ctx) return false;
  const bool got = frameFrom(ctx, positionMs, true, out, sar);
  closeInput(ctx);
  return got;
}

// Packets of the video track a picture's decode reads at most.
constexpr int kMostPicturePackets = 5000;

// The lent decoder, emptied of what earlier reading left in it, else one of the input's own.
AVCodecContext* pictureDecoder(AVFormatContext* ctx, AVCodecContext* lent) {
  if (!lent) return openPictureDecoder(ctx);
  avcodec_flush_buffers(lent);
  return lent;
}

// Where positionMs from the input's start falls in track v's time.
int64_t streamTimeAt(const AVFormatContext* ctx, int v, int64_t positionMs) {
  const int64_t origin = ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time;
  return av_rescale_q(origin + positionMs * 1000, AVRational{1, AV_TIME_BASE}, ctx->streams[v]->time_base);
}

void seekToStart(AVFormatContext* ctx) {
  avformat_seek_file(ctx, -1, INT64_MIN, ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time, INT64_MAX, 0);
}

// The frame's pixel shape, and the frame turned upright.
bool upright(AVFormatContext* ctx, int v, AVFrame* frame, AVRational& sar) {
  if (frame->sample_aspect_ratio.num > 0) sar = frame->sample_aspect_ratio;
  const std::string filters = uprightFilters(ctx->streams[v]);
  return filters.empty() || turnUpright(frame, filters, ctx->streams[v]->time_base, sar);
}

// Reads on from where the input stands to the last key packet of track v shown at or before
// want, into key. It stops at the first packet decoded after want: every later one is shown
// after it too.
bool keyPacketUpTo(AVFormatContext* ctx, int v, int64_t want, AVPacket* key) {
  AVPacket* pkt = av_packet_alloc();
  bool found = false;
  for (int n = 0; pkt && n < kMostPicturePackets && av_read_frame(ctx, pkt) >= 0; av_packet_unref(pkt)) {
    if (pkt->stream_index != v) continue;
    ++n;
    const int64_t decodedAt = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    const int64_t shownAt = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (decodedAt != AV_NOPTS_VALUE && decodedAt > want) break;
    if ((pkt->flags & AV_PKT_FLAG_KEY) && shownAt != AV_NOPTS_VALUE && shownAt <= want) {
      av_packet_unref(key);
      av_packet_move_ref(key, pkt);
      found = true;
    }
  }
  av_packet_free(&pkt);
  return found;
}

}  // namespace

AVCodecContext* openPictureDecoder(AVFormatContext* ctx, bool lonePictures) {
  const int v = findVideoStream(ctx);
  if (v < 0) return nullptr;
  const AVStream* st = ctx->streams[v];
  // Threads by the source's frame, as a conversion decodes it: a small picture costs far less
  // than starting one decoder thread per core. Pictures decoded alone gain nothing from frame
  // threads, and each thread would hold its own pictures back.
  AVCodecContext* dec = nullptr;
  const int64_t pixels = (int64_t)st->codecpar->width * st->codecpar->height;
  if (!openStreamDecoder(st, lonePictures ? 1 : stageThreads(pixels, kSourcePixelsPerThread), dec))
    avcodec_free_context(&dec);
  return dec;
}

bool decodeAlone(AVCodecContext* dec, const AVPacket* pkt, AVFrame* out) {
  return avcodec_send_packet(dec, pkt) >= 0 && avcodec_send_packet(dec, nullptr) >= 0 &&
         avcodec_receive_frame(dec, out) >= 0;
}

namespace {

// The video track's picture that take(v, decoder, want) decodes into out, want being positionMs
// in the track's time; with its pixel shape, turned upright.
template <class Take>
bool trackPicture(AVFormatContext* ctx, int64_t positionMs, AVFrame* out, AVRational& sar, AVCodecContext* decoder,
                  Take take) {
  const int v = findVideoStream(ctx);
  if (v < 0) return false;
  sar = ctx->streams[v]->codecpar->sample_aspect_ratio;
  AVCodecContext* dec = pictureDecoder(ctx, decoder);
  const bool got = dec && take(v, dec, streamTimeAt(ctx, v, positionMs));
  if (dec != decoder) avcodec_free_context(&dec);
  return got && upright(ctx, v, out, sar);
}

}  // namespace

bool frameFrom(AVFormatContext* ctx, int64_t positionMs, bool fromStart, AVFrame* out, AVRational& sar,
               AVCodecContext* decoder) {
  return trackPicture(ctx, positionMs, out, sar, decoder, [&](int v, AVCodecContext* dec, int64_t want) {
    bool got = false;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Decodes from where the input stands until the frame at want, or to the end.
    auto decode = [&] {
      bool done = false;
      for (int n = 0; n < kMostPicturePackets && !done;) {
        int r = av_read_frame(ctx, pkt);
        if (r >= 0 && pkt->stream_index != v) {
          av_packet_unref(pkt);
          continue;
        }
        ++n;
        avcodec_send_packet(dec, r >= 0 ? pkt : nullptr);
        if (r >= 0) av_packet_unref(pkt);
        while (avcodec_receive_frame(dec, frame) >= 0) {
          av_frame_unref(out);
          av_frame_move_ref(out, frame);
          got = true;
          if (out->best_effort_timestamp == AV_NOPTS_VALUE || out->best_effort_timestamp >= want ||
              positionMs <= 0) {
            done = true;
            break;
          }
        }
        if (r < 0) break;
      }
    };
    if (positionMs > 0 && av_seek_frame(ctx, v, want, AVSEEK_FLAG_BACKWARD) >= 0) decode();
    // A position past the end of a program stream (a TV recording shorter than it) seeks
    // into its last pictures without the key frame they need, or nowhere: such a video is
    // decoded from its start instead, and its last frame taken.
    if (!got) {
      if (positionMs > 0 || !fromStart) {
        seekToStart(ctx);
        avcodec_flush_buffers(dec);
      }
      decode();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    return got;
  });
}

bool keyFrameFrom(AVFormatContext* ctx, int64_t positionMs, AVFrame* out, AVRational& sar, AVCodecContext* decoder,
                  int64_t* keyDecodedAt) {
  int64_t keyAt = AV_NOPTS_VALUE;
  if (keyDecodedAt) *keyDecodedAt = AV_NOPTS_VALUE;
  if (positionMs <= 0) return frameFrom(ctx, 0, false, out, sar, decoder);  // the first frame is a key frame
  const bool got = trackPicture(ctx, positionMs, out, sar, decoder, [&](int v, AVCodecContext* dec, int64_t want) {
    AVPacket* key = av_packet_alloc();
    bool found = false;
    // A search by time in a stream without an index (TS, PS) lands at want itself, after the
    // key frame before it: the search steps back from want, a second at first and twice as far
    // each time, down to the track's start.
    for (int64_t backMs = 0; key && !found; backMs = backMs ? 2 * backMs : 1000) {
      if (backMs >= positionMs) {
        seekToStart(ctx);
        found = keyPacketUpTo(ctx, v, want, key);
        break;
      }
      found = av_seek_frame(ctx, v, streamTimeAt(ctx, v, positionMs - backMs), AVSEEK_FLAG_BACKWARD) >= 0 &&
              keyPacketUpTo(ctx, v, want, key);
    }
    // An encrypted track has no true picture to give: it takes the exact frame's way, as
    // GetThumbnail does.
    found = found && !av_packet_get_side_data(key, AV_PKT_DATA_ENCRYPTION_INFO, nullptr) && decodeAlone(dec, key, out);
    if (found) keyAt = key->dts != AV_NOPTS_VALUE ? key->dts : key->pts;
    av_packet_free(&key);
    return found;
  });
  // A key flag the decoder cannot start from, none at all or an encrypted track: the exact frame
  // instead.
  if (got && keyDecodedAt) *keyDecodedAt = keyAt;
  return got || frameFrom(ctx, positionMs, false, out, sar, decoder);
}

namespace {

// A new file in the thumbnail folder, created with O_EXCL, whose ".bmp" sibling is free too.
fs::path reserveThumb() {
  fs::path folder = Movie::GetThumbFolder();
  if (!lp::paths::ensureFolder(folder)) return {};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    snprintf(name, sizeof name, "TH%08X.thm", (unsigned)rd());
    fs::path p = folder / name;
    std::error_code ec;
    if (fs::exists(fs::path(p).replace_extension(".bmp"), ec)) continue;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    ::close(fd);
    return p;
  }
  return {};
}

}  // namespace

}  // namespace clipkit

using namespace clipkit;

int Movie::GetThumbnail(const char* path, int& width, int& height, int64_t positionMs,
                        std::vector<uint8_t>& bits, int& size) {
  bits.clear();
  size = 0;
  if (width <= 0 || height <= 0) {
    width = 160;
    height = 120;
  }
  if (!path || width > 4096 || height > 4096) return -1;
  AVFrame* frame = av_frame_alloc();
  AVRational sar{1, 1};
  bool ok = false;
  try {
    ok = frameAt(path, std::max<int64_t>(0, positionMs), frame, sar) &&
         frameToDib(frame, sar.num, sar.den, width, height, bits);
  } catch (...) {
    ok = false;
  }
  av_frame_free(&frame);
  if (!ok) {
    bits.clear();
    return -1;
  }
  size = (int)bits.size();
  return 0;
}

int Movie::GetRbThumnail(int capsuleId, int width, int height, std::vector<uint8_t>& bits) {
  TvSource* tv = tvSource();
  std::string clip, title;
  bits.clear();
  if (!tv || !tv->capsuleClip(capsuleId, clip, title)) return -1;
  int size = 0;
  return GetThumbnail(clip.c_str(), width, height, 10000, bits, size);
}

std::string Movie::GetThumbFolder() { return (lp::paths::appData() / "thumbnails").string(); }

std::string Movie::GetThumbPath() { return reserveThumb().string(); }

std::string Movie::CreateThumbnailFile(const uint8_t* bits, int size, int width, int height) {
  fs::path p = reserveThumb();
  if (p.empty()) return {};
  if (!writeBmpFile(p, bits, size, width, height)) {
    std::error_code ec;
    fs::remove(p, ec);
    return {};
  }
  return p.string();
}

int Movie::CreateExifThumbnail(const uint8_t* bits, int size, int width, int height, int flags,
                               const char* path) {
  if (!path || !*path) return -1;
  // The caller names the file (GetThumbPath) and may have reserved it empty.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  ::close(fd);
  return writeBmpFile(path, bits, size, width, height) ? 0 : -1;
}

int clipkit::coverArtInto(int fd, const uint8_t* bits, int size, int width, int height) {
  try {
    std::string jpeg;
    if (!dibToJpeg(bits, size, width, height, jpeg)) return -2;
    return embedCoverArt(fd, jpeg);
  } catch (...) {
    return -5;  // out of memory; the file is untouched or whole (see embedCoverArt)
  }
}

int Movie::CreateMP4AddFiles(const char* path, const uint8_t* bits, int size, int width, int height) {
  if (!path) return -1;
  // Never through a link planted under the output's name (nor a FIFO, which would block).
  const lp::Fd fd(::open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  return fd.valid() ? coverArtInto(fd.get(), bits, size, width, height) : -1;
}
