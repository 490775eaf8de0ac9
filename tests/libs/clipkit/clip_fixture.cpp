/*
 * Builds small synthetic media clips with FFmpeg for tests, patches header fields of finished
 * files in place to fake odd or damaged inputs, and reads files back to measure what they hold.
 * makeClip encodes a moving-bar picture and a sine tone as a ClipSpec describes, pushing every
 * frame through drain into the muxer. The patchers load a whole file into memory, find fields by
 * searching for markers or walking boxes, overwrite bytes and write the file back; most return
 * false when nothing matched. The readers share eachFrame and eachPacket, which pick FFmpeg's best
 * stream of a kind and feed decoded frames or raw packets to a callback, while probedMs asks the
 * ffprobe command instead.
 */
#include "clip_fixture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

namespace cliptest {

namespace {

// Sends one frame, or nullptr to flush the encoder at the end, then writes every packet the
// encoder has ready. Times are rescaled from the encoder's time base to the stream's. A video
// packet without a duration gets one tick so the muxer sees a positive length. A failed send
// returns at once; a failed write marks the result false but the remaining packets are still
// written.
bool drain(AVCodecContext* enc, AVFormatContext* out, AVStream* st, AVFrame* frame) {
  if (avcodec_send_frame(enc, frame) < 0) return false;
  AVPacket* pkt = av_packet_alloc();
  bool ok = true;
  while (avcodec_receive_packet(enc, pkt) >= 0) {
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO && pkt->duration <= 0) pkt->duration = 1;
    av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
    pkt->stream_index = st->index;
    if (av_interleaved_write_frame(out, pkt) < 0) ok = false;
  }
  av_packet_free(&pkt);
  return ok;
}

}  // namespace

// At 10 fps with a picture group of 10 there is one keyframe each second; every field not set here
// keeps ClipSpec's default.
ClipSpec tinyClipSpec(int durationMs) {
  ClipSpec spec;
  spec.width = 64;
  spec.height = 48;
  spec.fps = 10;
  spec.gop = 10;
  spec.durationMs = durationMs;
  return spec;
}

// The sample aspect 32:27 on 720x480 gives a 16:9 display: 720×32 / (480×27) = 23040 / 12960 ≈
// 1.78. A group of 15 at 30 fps puts a keyframe every half second.
ClipSpec tvRecordingSpec() {
  ClipSpec spec;
  spec.width = 720;
  spec.height = 480;
  spec.sarNum = 32;
  spec.sarDen = 27;
  spec.fps = 30;
  spec.durationMs = 12000;
  spec.videoCodec = "mpeg2video";
  spec.interlaced = true;
  spec.container = "vob";
  spec.audioCodec = "ac3";
  spec.gop = 15;
  return spec;
}

// Each encoder is opened before its stream is made, so the stream parameters copy a fully set-up
// context. The file is opened and the header written only after both streams exist. Returns false
// on any failed step.
bool makeClip(const std::filesystem::path& path, const ClipSpec& s) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, s.container, path.c_str()) < 0) return false;
  const AVCodec* vc = avcodec_find_encoder_by_name(s.videoCodec);
  AVCodecContext* venc = avcodec_alloc_context3(vc);
  venc->width = s.width;
  venc->height = s.height;
  venc->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick of the time base is one picture, so picture i gets pts i; with fps 30 and fpsDen 1 a
  // tick is 1/30 s.
  venc->time_base = AVRational{s.fpsDen, s.fps};
  venc->framerate = AVRational{s.fps, s.fpsDen};
  venc->sample_aspect_ratio = AVRational{s.sarNum, s.sarDen};
  venc->gop_size = s.gop;
  venc->bit_rate = 400000;
  venc->thread_count = 1;
  // Muxers that want codec setup data in the stream parameters, not inside the packets, set this
  // format flag.
  if (out->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The preset and scene-cut options are private to x264, so they are set only for that encoder.
  if (!strcmp(s.videoCodec, "libx264")) {
    av_opt_set(venc->priv_data, "preset", s.x264Preset, 0);
    if (!s.sceneCuts) av_opt_set(venc->priv_data, "x264-params", "scenecut=0", 0);
  }
  // Interlaced coding with the top field first, matching the frame flags set on every picture
  // below.
  if (s.interlaced) {
    venc->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    venc->field_order = AV_FIELD_TT;
  }
  if (avcodec_open2(venc, vc, nullptr) < 0) return false;
  AVStream* vs = avformat_new_stream(out, nullptr);
  avcodec_parameters_from_context(vs->codecpar, venc);
  vs->time_base = venc->time_base;
  vs->sample_aspect_ratio = venc->sample_aspect_ratio;
  // The display matrix is stream side data of nine 32-bit values; the mirror flips it horizontally
  // after the turn is set.
  if (s.rotation || s.mirror) {
    auto* matrix = reinterpret_cast<int32_t*>(
        av_stream_new_side_data(vs, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    av_display_rotation_set(matrix, s.rotation);  // FFmpeg reads it back as the clockwise turn
    if (s.mirror) av_display_matrix_flip(matrix, 1, 0);
  }

  AVCodecContext* aenc = nullptr;
  AVStream* as = nullptr;
  // A clip has sound only when sampleRate is positive; the encoder's first listed sample format is
  // taken.
  if (s.sampleRate > 0) {
    const AVCodec* ac = avcodec_find_encoder_by_name(s.audioCodec);
    aenc = avcodec_alloc_context3(ac);
    aenc->sample_rate = s.sampleRate;
    av_channel_layout_default(&aenc->ch_layout, s.channels);
    aenc->sample_fmt = ac->sample_fmts[0];  // aac: float planar, mp2: 16-bit interleaved
    aenc->bit_rate = 96000;
    aenc->time_base = AVRational{1, s.sampleRate};
    if (out->oformat->flags & AVFMT_GLOBALHEADER) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(aenc, ac, nullptr) < 0) return false;
    as = avformat_new_stream(out, nullptr);
    avcodec_parameters_from_context(as->codecpar, aenc);
    as->time_base = aenc->time_base;
  }
  // The offset is in microseconds, so offsetMs 500 becomes 500000.
  out->output_ts_offset = (int64_t)s.offsetMs * 1000;
  if (s.creationTime) av_dict_set(&out->metadata, "creation_time", s.creationTime, 0);
  if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
  AVDictionary* opts = nullptr;
  // Common-encryption options for the MP4 muxer, with a fixed key and key id.
  if (s.encrypt) {
    av_dict_set(&opts, "encryption_scheme", "cenc-aes-ctr", 0);
    av_dict_set(&opts, "encryption_key", "76a6c65c5ea762046bd749a2e632ccbb", 0);
    av_dict_set(&opts, "encryption_kid", "a7e61c373e219033c21091fa607bf3b8", 0);
  }
  // Both flags write the same movflags key and av_dict_set replaces the value, so fragmented wins
  // when both are set.
  if (s.indexFirst) av_dict_set(&opts, "movflags", "faststart", 0);
  if (s.fragmented) av_dict_set(&opts, "movflags", "frag_keyframe+empty_moov", 0);
  if (s.noEditList) av_dict_set(&opts, "use_editlist", "0", 0);
  // The muxer removes the options it used; any left over are freed here.
  int headerResult = avformat_write_header(out, &opts);
  av_dict_free(&opts);
  if (headerResult < 0) return false;

  // Whole pictures only, truncated: 12000 ms at 30 fps gives 12000×30 / 1000 = 360, and 1050 ms at
  // 10 fps gives 10.
  const int frames = (int)((int64_t)s.durationMs * s.fps / (1000LL * s.fpsDen));
  AVFrame* vf = av_frame_alloc();
  vf->width = s.width;
  vf->height = s.height;
  vf->format = AV_PIX_FMT_YUV420P;
  av_frame_get_buffer(vf, 0);
  AVFrame* af = nullptr;
  int64_t samplesDone = 0;
  // soundMs, when not negative, lets the sound run shorter or longer than the pictures; 1000 ms at
  // 48000 Hz is 48000 samples.
  const int64_t samplesTotal = (int64_t)(s.soundMs >= 0 ? s.soundMs : s.durationMs) * s.sampleRate / 1000;
  // Encoders of any frame size (PCM has none) take frames of this many samples.
  const int chunk = aenc && aenc->frame_size > 0 ? aenc->frame_size : 1024;
  if (aenc) {
    af = av_frame_alloc();
    af->nb_samples = chunk;
    af->format = aenc->sample_fmt;
    af->sample_rate = aenc->sample_rate;
    av_channel_layout_copy(&af->ch_layout, &aenc->ch_layout);
    av_frame_get_buffer(af, 0);
  }
  bool ok = true;
  // A fixed seed makes the noise the same on every run.
  unsigned seed = 1;
  for (int i = 0; i < frames && ok; ++i) {
    av_frame_make_writable(vf);
    // A bright picture with a moving bar, so frames differ.
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        // The bar is an eighth of the width and moves 4 pixels left per picture, wrapping: at
        // width 64 it covers x 0..7 in picture 0 and x 60..63 and 0..3 in picture 1. With marker
        // it spans only the middle third of the rows.
        bool bar = ((x + i * 4) % s.width) < s.width / 8 &&
                   (!s.marker || (y > s.height / 3 && y < s.height * 2 / 3));
        // With marker the top-left quarter is dark (16) in every picture; otherwise pixels are 40
        // on the bar and 200 elsewhere.
        bool corner = s.marker && x < s.width / 4 && y < s.height / 4;
        const int luma = corner ? 16 : bar ? 40 : 200;
        // Noise adds an offset from -24 to +24, clamped to 0..255.
        vf->data[0][y * vf->linesize[0] + x] =
            (uint8_t)(s.noise ? std::clamp(luma + (int)(rand_r(&seed) % 49) - 24, 0, 255) : luma);
      }
    // Both chroma planes are half size in each direction (4:2:0) and set to the neutral 128, so
    // pictures are grey.
    for (int y = 0; y < s.height / 2; ++y) {
      memset(vf->data[1] + y * vf->linesize[1], 128, s.width / 2);
      memset(vf->data[2] + y * vf->linesize[2], 128, s.width / 2);
    }
    // The jump starts at the first picture whose time reaches jumpAtMs: at 10 fps and jumpAtMs 500
    // that is i = 5. With jumpMs 2000 the offset is 2000×10 / 1000 = 20 ticks, so picture 5 gets
    // pts 25.
    const bool jumped = s.jumpAtMs >= 0 && (int64_t)i * 1000 * s.fpsDen >= (int64_t)s.jumpAtMs * s.fps;
    vf->pts = i + (jumped ? s.jumpMs * s.fps / (1000 * s.fpsDen) : 0);
    vf->interlaced_frame = s.interlaced;
    vf->top_field_first = s.interlaced;
    ok = drain(venc, out, vs, vf);
    // Sound up to the video time; after the last picture, the rest of it.
    const bool lastPicture = i + 1 == frames;
    while (aenc && ok && samplesDone < samplesTotal &&
           (lastPicture || samplesDone * s.fps < (int64_t)(i + 1) * s.sampleRate * s.fpsDen)) {
      av_frame_make_writable(af);
      // The last chunk may be shorter than chunk; it never exceeds it, so it fits the buffer
      // allocated with chunk samples.
      int n = (int)std::min<int64_t>(chunk, samplesTotal - samplesDone);
      af->nb_samples = n;
      for (int k = 0; k < n; ++k) {
        const int64_t at = samplesDone + k;
        // Silence until silentUntilMs, then a 440 Hz sine of amplitude 0.3, the same value on
        // every channel.
        const float v = at * 1000 < (int64_t)s.silentUntilMs * s.sampleRate
                            ? 0.0f
                            : 0.3f * (float)std::sin(at * 2 * M_PI * 440 / s.sampleRate);
        for (int c = 0; c < s.channels; ++c) {
          // 16-bit sound is interleaved in one plane; any other format is written as planar float,
          // one plane per channel.
          if (aenc->sample_fmt == AV_SAMPLE_FMT_S16)
            reinterpret_cast<int16_t*>(af->data[0])[k * s.channels + c] = (int16_t)(v * 32767);
          else
            reinterpret_cast<float*>(af->data[c])[k] = v;
        }
      }
      // The sound jumps only when jumpSound is set, tested at the start of each chunk; the offset
      // is in samples, so 2000 ms at 48000 Hz adds 96000.
      const bool soundJumped = s.jumpSound && s.jumpAtMs >= 0 && samplesDone * 1000 >= (int64_t)s.jumpAtMs * s.sampleRate;
      af->pts = samplesDone + (soundJumped ? s.jumpMs * s.sampleRate / 1000 : 0);
      samplesDone += n;
      ok = drain(aenc, out, as, af);
    }
  }
  // A nullptr frame makes each encoder give up its buffered packets; the short-circuit skips
  // flushing and the trailer after an earlier failure.
  ok = ok && drain(venc, out, vs, nullptr);
  if (aenc) ok = ok && drain(aenc, out, as, nullptr);
  ok = ok && av_write_trailer(out) >= 0;
  // aenc and af stay null for a silent clip; the FFmpeg free functions accept that.
  avio_closep(&out->pb);
  av_frame_free(&vf);
  av_frame_free(&af);
  avcodec_free_context(&venc);
  avcodec_free_context(&aenc);
  avformat_free_context(out);
  return ok;
}

// Concatenates the parts byte for byte in order. Inserting a buffer that yields no characters sets
// failbit, so an empty part also makes the result false, as does a part that cannot be opened.
bool joinFiles(const std::filesystem::path& joined, const std::vector<std::filesystem::path>& parts) {
  std::ofstream out(joined, std::ios::binary);
  for (const std::filesystem::path& part : parts) {
    std::ifstream in(part, std::ios::binary);
    if (!in || !(out << in.rdbuf())) return false;
  }
  return bool(out.flush());
}

// Multiplies the total-frame count in avih and the length in every strh by factor, so the header
// claims more than the data holds. The product wraps within 32 bits.
bool stretchAviLength(const std::filesystem::path& avi, int factor) {
  std::fstream f(avi, std::ios::binary | std::ios::in | std::ios::out);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Only the header list, before the media: "avih" total frames, each "strh" length.
  const size_t movi = bytes.find("movi");
  if (movi == std::string::npos) return false;
  // Fields that would reach past the media list are refused. clear() resets the end-of-file state
  // left by reading the whole file, which would otherwise block the seek and write.
  auto raise = [&](size_t at) {
    if (at + 4 > movi) return false;
    uint32_t v = 0;
    memcpy(&v, bytes.data() + at, 4);  // little-endian, as AVI is and this machine
    v *= (uint32_t)factor;
    f.clear();
    f.seekp((std::streamoff)at);
    f.write(reinterpret_cast<const char*>(&v), 4);
    return true;
  };
  const size_t avih = bytes.find("avih");
  // avih + 8 skips the chunk tag and size; the 16 after that skips four 4-byte fields to the frame
  // count.
  if (avih >= movi || !raise(avih + 8 + 16)) return false;
  int streams = 0;
  // Each strh tag before the media list counts when its field could be raised; with none the edit
  // fails.
  for (size_t strh = bytes.find("strh"); strh < movi; strh = bytes.find("strh", strh + 4))
    streams += raise(strh + 8 + 32);
  return streams > 0 && bool(f.flush());
}

// Lengthens the header's durations by jumpMs and adds jumpMs to the presentation time of every
// payload of stream 1 at or after atMs. Durations are in 100 ns units, so jumpMs 2000 adds
// 20,000,000. Each data packet is parsed through its flags to reach each payload's replicated
// data. Returns true only if some payload moved and the write succeeded.
bool jumpAsfPictures(const std::filesystem::path& asf, int atMs, int64_t jumpMs) {
  std::fstream f(asf, std::ios::binary | std::ios::in | std::ios::out);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto u = [&](size_t at, int n) {  // little-endian; the caller checked the bounds
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | (uint8_t)bytes[at + i];
    return v;
  };
  const auto put = [&](size_t at, int n, uint64_t v) {
    for (int i = 0; i < n; ++i, v >>= 8) bytes[at + i] = (char)(v & 0xFF);
  };
  // Both object identifiers are matched as raw 16-byte strings; find takes the first place each
  // occurs.
  const std::string fileProps("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
  const std::string dataObject("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
  const size_t props = bytes.find(fileProps), data = bytes.find(dataObject);
  // The header object must end before the data object, and the data object needs room for its
  // 50-byte header, where the first packet begins.
  if (props == std::string::npos || data == std::string::npos || props + 100 > data || data + 50 > bytes.size())
    return false;
  // The play and send durations (100 ns) span the jump; the presentation times count the preroll.
  put(props + 64, 8, u(props + 64, 8) + (uint64_t)jumpMs * 10000);
  put(props + 72, 8, u(props + 72, 8) + (uint64_t)jumpMs * 10000);
  // preroll is in milliseconds. Packets are walked at a fixed stride, so the size field at +92
  // must equal the one at +96.
  const uint64_t preroll = u(props + 80, 8), packetSize = u(props + 96, 4);
  // The packets end at the data object's declared size, or at the file's end if that comes first.
  const size_t end = std::min<size_t>(bytes.size(), data + u(data + 16, 8));
  if (packetSize == 0 || packetSize != u(props + 92, 4)) return false;
  int moved = 0;
  // The pictures are the first stream (ASF stream 1).
  for (size_t packet = data + 50; packet + packetSize <= end; packet += packetSize) {
    size_t p = packet;
    const size_t limit = packet + packetSize;
    // A length type of 0, 1, 2 or 3 means a field of 0, 1, 2 or 4 bytes. A field that would pass
    // the packet's end yields all ones, which the bounds checks after it reject.
    const auto field = [&](int type) -> uint64_t {
      const int n = type == 3 ? 4 : type;
      if (p + n > limit) return ~0ull;
      const uint64_t v = u(p, n);
      p += n;
      return v;
    };
    // With the top bit set, a flags byte and the number of bytes in its low four bits are skipped.
    if ((uint8_t)bytes[p] & 0x80) p += 1 + ((uint8_t)bytes[p] & 0x0F);  // error correction data
    if (p + 2 > limit) return false;
    const int lengths = (uint8_t)bytes[p], properties = (uint8_t)bytes[p + 1];
    p += 2;
    field(lengths >> 5 & 3);  // packet length
    field(lengths >> 1 & 3);  // sequence
    const uint64_t padding = field(lengths >> 3 & 3);
    // The packet's send time (4 bytes) and duration (2 bytes) are not read.
    p += 6;  // send time, duration
    const bool multiple = lengths & 1;
    int payloads = 1, payloadLengthType = 0;
    // With several payloads, a byte gives their count in its low six bits and the length type of
    // each payload's size in its top two.
    if (multiple) {
      if (p >= limit) return false;
      payloads = (uint8_t)bytes[p] & 0x3F;
      payloadLengthType = (uint8_t)bytes[p] >> 6;
      ++p;
    }
    for (int i = 0; i < payloads; ++i) {
      if (p >= limit) return false;
      // The stream number is in the low seven bits.
      const int stream = (uint8_t)bytes[p++] & 0x7F;
      field(properties >> 4 & 3);  // media object number
      field(properties >> 2 & 3);  // offset into it
      const uint64_t replicated = field(properties & 3);
      if (replicated > limit - p) return false;
      // The presentation time is the second 4-byte value of the replicated data and includes the
      // preroll: with preroll 3000 and atMs 1000, only payloads at 4000 or later move.
      if (stream == 1 && replicated >= 8) {
        const uint64_t t = u(p + 4, 4);
        if (t >= preroll + (uint64_t)atMs) put(p + 4, 4, t + (uint64_t)jumpMs), ++moved;
      }
      p += replicated;
      // A single payload fills the rest of the packet less its padding; the min keeps a padding
      // larger than what remains from wrapping the length.
      const uint64_t length = multiple ? field(payloadLengthType) : limit - p - std::min<uint64_t>(padding, limit - p);
      if (length > limit - p) return false;
      p += length;
    }
  }
  f.seekp(0);
  f.write(bytes.data(), (std::streamsize)bytes.size());
  return moved > 0 && bool(f.flush());
}

namespace {

// A whole file to edit in memory, written back by save().
struct Bytes {
  // Holds the whole file in data. big and putBig read and write big-endian values, as MP4 and
  // Matroska store them, and check no bounds, so callers do. save truncates the file and writes
  // all of data back.
  std::filesystem::path path;
  std::string data;
  explicit Bytes(const std::filesystem::path& p) : path(p) {
    std::ifstream f(p, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  uint64_t big(size_t at, int n) const {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | (uint8_t)data[at + i];
    return v;
  }
  void putBig(size_t at, int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) data[at + i] = (char)(v & 0xFF);
  }
  bool save() const {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), (std::streamsize)data.size());
    return bool(f.flush());
  }
};

// Calls visit(type, body, end) for each box of an MP4 between from and to (body: where its
// contents begin), descending into the boxes named in containers; stops at a size that does not
// fit.
template <typename Visit>
void eachMp4Box(const Bytes& b, size_t from, size_t to, const std::vector<std::string>& containers, Visit visit) {
  // Box size 1 means a 64-bit size after the type and 0 means to the end of the enclosing range. A
  // 24-byte box at 100 has its body at 108 and ends at 124, where the next one starts.
  for (size_t at = from; at + 8 <= to;) {
    uint64_t size = b.big(at, 4);
    size_t header = 8;
    if (size == 1) {  // a 64-bit size follows the type
      if (at + 16 > to) return;
      size = b.big(at + 8, 8);
      header = 16;
    } else if (size == 0) {  // to the end of what holds it
      size = to - at;
    }
    if (size < header || size > to - at) return;
    const std::string type = b.data.substr(at + 4, 4);
    const size_t end = at + (size_t)size;
    if (std::find(containers.begin(), containers.end(), type) != containers.end())
      eachMp4Box(b, at + header, end, containers, visit);
    else
      visit(type, at + header, end);
    at = end;
  }
}

}  // namespace

// find takes the first "mvhd" bytes anywhere in the file. Only version 0 is handled, where these
// fields are 32 bits: type + 4 is the version, and after 4 bytes of version and flags and two
// 4-byte times come the scale at + 16 and the duration at + 20.
bool setMp4MovieHeader(const std::filesystem::path& mp4, uint32_t timeScale, uint32_t duration) {
  Bytes b(mp4);
  const size_t type = b.data.find("mvhd");
  // version and flags, creation and modification times, then the time scale and the duration
  if (type == std::string::npos || type + 24 > b.data.size() || b.data[type + 4] != 0) return false;
  b.putBig(type + 16, 4, timeScale);
  b.putBig(type + 20, 4, duration);
  return b.save();
}

// Writes duration into every per-sample duration field of every run of the chosen track, or of all
// tracks when track is 0. Flags 0x1 and 0x4 add 4 bytes each before the samples; bits 0x100 to
// 0x800 each add 4 bytes per sample, duration first. With flags 0x301, the first duration is at at
// + 12 and the stride is 8. Runs without per-sample durations are skipped.
bool setMp4FragmentSampleDurations(const std::filesystem::path& mp4, uint32_t duration, uint32_t track) {
  Bytes b(mp4);
  int set = 0;
  uint64_t fragmentTrack = 0;  // of the latest fragment header (tfhd), which comes before the runs
  eachMp4Box(b, 0, b.data.size(), {"moof", "traf"}, [&](const std::string& type, size_t at, size_t end) {
    if (type == "tfhd" && at + 8 <= end) fragmentTrack = b.big(at + 4, 4);
    // version and flags, sample count, then the data offset and the first sample's flags where
    // the flags say, then per sample a field for each of duration, size, flags and time offset
    // the flags name
    if (type != "trun" || at + 8 > end || (track && fragmentTrack != track)) return;
    const uint64_t flags = b.big(at + 1, 3), count = b.big(at + 4, 4);
    const size_t first = at + 8 + (flags & 0x1 ? 4 : 0) + (flags & 0x4 ? 4 : 0);
    const size_t stride = 4 * (size_t)std::popcount(flags & 0xF00);
    if (!(flags & 0x100) || first > end || count > (end - first) / stride) return;
    for (uint64_t i = 0; i < count; ++i, ++set) b.putBig(first + i * stride, 4, duration);
  });
  return set > 0 && b.save();
}

// Changes only the delta of the first entry of the first stts box reached, that is in the first
// track; a box with no entries is passed over.
bool setMp4FirstSampleDelta(const std::filesystem::path& mp4, uint32_t delta) {
  Bytes b(mp4);
  bool set = false;
  eachMp4Box(b, 0, b.data.size(), {"moov", "trak", "mdia", "minf", "stbl"}, [&](const std::string& type, size_t at, size_t end) {
    // version and flags, entry count, then per entry the sample count and the delta
    if (set || type != "stts" || at + 16 > end || b.big(at + 4, 4) == 0) return;
    b.putBig(at + 12, 4, delta);
    set = true;
  });
  return set && b.save();
}

// Sets the default sample duration in each trex and each tfhd of the chosen track, or of all
// tracks when track is 0. In a tfhd the base offset (flag 0x1, 8 bytes) and description index
// (flag 0x2, 4 bytes) come first, so with flags 0x0A the duration is at at + 12; flag 0x8 must be
// set for it to exist.
bool setMp4FragmentDefaultDurations(const std::filesystem::path& mp4, uint32_t duration, uint32_t track) {
  Bytes b(mp4);
  int set = 0;
  const auto chosen = [&](size_t at) { return !track || b.big(at + 4, 4) == track; };
  // trex: version and flags, track, sample description index, then the default duration
  eachMp4Box(b, 0, b.data.size(), {"moov", "mvex"}, [&](const std::string& type, size_t at, size_t end) {
    if (type == "trex" && at + 16 <= end && chosen(at)) b.putBig(at + 12, 4, duration), ++set;
  });
  // tfhd: version and flags, track, then the base offset, the description index and the default
  // duration where the flags say
  eachMp4Box(b, 0, b.data.size(), {"moof", "traf"}, [&](const std::string& type, size_t at, size_t end) {
    if (type != "tfhd" || at + 8 > end || !chosen(at)) return;
    const uint64_t flags = b.big(at + 1, 3);
    const size_t field = at + 8 + (flags & 0x1 ? 8 : 0) + (flags & 0x2 ? 4 : 0);
    if ((flags & 0x8) && field + 4 <= end) b.putBig(field, 4, duration), ++set;
  });
  return set > 0 && b.save();
}

// Writes the 8-byte play duration at the same place jumpAsfPictures lengthens, in the same units.
bool setAsfPlayDuration(const std::filesystem::path& asf, uint64_t duration) {
  Bytes b(asf);
  const std::string fileProps("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
  const size_t props = b.data.find(fileProps);
  if (props == std::string::npos || props + 72 > b.data.size()) return false;
  for (int i = 0; i < 8; ++i, duration >>= 8) b.data[props + 64 + i] = (char)(duration & 0xFF);  // little-endian
  return b.save();
}

// Takes the first occurrence of the element bytes anywhere in the file and writes the double's bit
// pattern big-endian after them.
bool setMatroskaDuration(const std::filesystem::path& mkv, double duration) {
  Bytes b(mkv);
  const size_t id = b.data.find("\x44\x89\x88");  // Duration, 8 bytes
  if (id == std::string::npos || id + 11 > b.data.size()) return false;
  uint64_t bits = 0;
  std::memcpy(&bits, &duration, sizeof bits);
  b.putBig(id + 3, 8, bits);
  return b.save();
}

// Gives each PES header in the transport stream random timestamps; the seed is taken by value, so
// the same seed yields the same values.
bool randomizeTsClock(const std::filesystem::path& ts, unsigned seed) {
  Bytes b(ts);
  int set = 0;
  const auto stamp = [&](size_t at, int prefix) {
    // A 33-bit value is packed into 5 bytes: the prefix in the top nibble, bits 32..30, then 15
    // bits twice, with the lowest bit of each part set as a marker.
    const uint64_t v = ((uint64_t)rand_r(&seed) << 31 ^ (uint64_t)rand_r(&seed)) & ((1ull << 33) - 1);
    b.data[at] = (char)(prefix << 4 | (v >> 29 & 0x0E) | 1);
    b.putBig(at + 1, 2, (v >> 14 & 0xFFFE) | 1);
    b.putBig(at + 3, 2, (v << 1 & 0xFFFE) | 1);
  };
  // Only 188-byte packets with the sync byte and the payload-start flag hold a PES header at the
  // start of their payload.
  for (size_t p = 0; p + 188 <= b.data.size(); p += 188) {
    if ((uint8_t)b.data[p] != 0x47 || !((uint8_t)b.data[p + 1] & 0x40)) continue;  // a payload's start
    const int adaptation = (uint8_t)b.data[p + 3] >> 4 & 3;
    // Adaptation control bit 2 means an adaptation field whose length byte follows the header; bit
    // 1 means a payload. 19 bytes cover a header with both timestamps.
    size_t pes = p + 4 + (adaptation & 2 ? 1 + (uint8_t)b.data[p + 4] : 0);
    if (!(adaptation & 1) || pes + 19 > p + 188 || b.data.compare(pes, 3, std::string("\0\0\1", 3))) continue;
    const int id = (uint8_t)b.data[pes + 3];
    if ((id & 0xF0) != 0xE0 && (id & 0xE0) != 0xC0 && id != 0xBD) continue;  // video, MPEG or private sound
    // A value of 2 means a presentation time only and 3 means a decode time follows; each gets its
    // own random value.
    const int times = (uint8_t)b.data[pes + 7] >> 6;
    if (times & 2) stamp(pes + 9, times == 3 ? 3 : 2), ++set;
    if (times == 3) stamp(pes + 14, 1);
  }
  return set > 0 && b.save();
}

// Resets info, then fills it from the container and its streams. The counts cover every video and
// sound stream, but the other fields come from the last of each kind. Attached pictures are
// reported as cover size and not counted as video.
bool readTracks(const std::filesystem::path& path, TrackInfo& info) {
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return false;
  if (avformat_find_stream_info(ctx, nullptr) < 0) {
    avformat_close_input(&ctx);
    return false;
  }
  info = TrackInfo{};
  info.format = ctx->iformat->name;
  // The container duration is in microseconds: 12,000,000 gives 12000 ms.
  info.durationMs = ctx->duration > 0 ? ctx->duration / 1000 : 0;
  if (auto* e = av_dict_get(ctx->metadata, "encoder", nullptr, 0)) info.encodingTool = e->value;
  if (auto* e = av_dict_get(ctx->metadata, "title", nullptr, 0)) info.title = e->value;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* st = ctx->streams[i];
    AVCodecParameters* p = st->codecpar;
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      info.coverWidth = p->width;
      info.coverHeight = p->height;
      continue;
    }
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++info.videoTracks;
      info.videoCodec = avcodec_get_name(p->codec_id);
      info.profile = p->profile;
      info.level = p->level;
      info.width = p->width;
      info.height = p->height;
      AVRational sar = av_guess_sample_aspect_ratio(ctx, st, nullptr);
      info.sarNum = sar.num;
      info.sarDen = sar.den;
      info.fps = av_q2d(st->avg_frame_rate);
      if (st->duration > 0) info.videoDurationMs = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000});
    } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
      ++info.audioTracks;
      info.audioCodec = avcodec_get_name(p->codec_id);
      info.sampleRate = p->sample_rate;
      info.channels = p->ch_layout.nb_channels;
      if (st->duration > 0) info.audioDurationMs = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000});
    }
  }
  avformat_close_input(&ctx);
  return true;
}

namespace {

// Decodes the file's best track of a kind and hands each frame (with the track) to take, until
// take answers false or the track ends.
void eachFrame(const std::filesystem::path& path, AVMediaType type,
               const std::function<bool(const AVFrame*, const AVFormatContext*, const AVStream*)>& take) {
  // On end of input, r is negative and nullptr is sent, so the decoder gives up its buffered
  // frames in the final round; the loop then ends. Packets of other streams are skipped. Without a
  // stream of the kind, take is never called.
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return;
  avformat_find_stream_info(ctx, nullptr);
  int t = av_find_best_stream(ctx, type, -1, -1, nullptr, 0);
  if (t >= 0) {
    const AVCodec* c = avcodec_find_decoder(ctx->streams[t]->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(c);
    avcodec_parameters_to_context(dec, ctx->streams[t]->codecpar);
    avcodec_open2(dec, c, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    for (bool more = true; more;) {
      int r = av_read_frame(ctx, pkt);
      if (r >= 0 && pkt->stream_index != t) {
        av_packet_unref(pkt);
        continue;
      }
      avcodec_send_packet(dec, r >= 0 ? pkt : nullptr);
      if (r >= 0) av_packet_unref(pkt);
      while (more && avcodec_receive_frame(dec, f) >= 0) more = take(f, ctx, ctx->streams[t]);
      more = more && r >= 0;
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
  }
  avformat_close_input(&ctx);
}

}  // namespace

// Returns the mean absolute value of the first channel's samples from fromMs (inclusive) to toMs
// (exclusive), on a scale where full level is 1, or -1 when no sample falls in the span. A steady
// sine of amplitude 0.3 averages about 0.3 × 2/π ≈ 0.19.
double soundLevel(const std::filesystem::path& path, int64_t fromMs, int64_t toMs) {
  double sum = 0;
  int64_t count = 0;
  eachFrame(path, AVMEDIA_TYPE_AUDIO, [&](const AVFrame* f, const AVFormatContext* ctx, const AVStream* st) {
    // Times count from the file's start, as the converter's spans do; the first channel.
    const int64_t start = ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time / 1000;
    const int64_t firstMs = av_rescale_q(f->best_effort_timestamp, st->time_base, AVRational{1, 1000}) - start;
    // Planar frames keep the first channel contiguous in plane 0; interleaved ones need a step
    // over all channels. Testing the packed form treats planar 16-bit as 16-bit too.
    const int step = av_sample_fmt_is_planar((AVSampleFormat)f->format) ? 1 : f->ch_layout.nb_channels;
    const bool s16 = av_get_packed_sample_fmt((AVSampleFormat)f->format) == AV_SAMPLE_FMT_S16;
    for (int k = 0; k < f->nb_samples; ++k) {
      // Each sample's own time: sample 480 at 48000 Hz is 10 ms after the frame's start.
      const int64_t ms = firstMs + (int64_t)k * 1000 / f->sample_rate;
      if (ms < fromMs || ms >= toMs) continue;
      sum += s16 ? std::abs(reinterpret_cast<const int16_t*>(f->extended_data[0])[k * step]) / 32768.0
                 : std::fabs(reinterpret_cast<const float*>(f->extended_data[0])[k * step]);
      ++count;
    }
    return true;
  });
  return count ? sum / count : -1;
}

namespace {
// Calls fn with every packet of the file's best stream of type, in file order.
void eachPacket(const std::filesystem::path& path, AVMediaType type,
                const std::function<void(const AVPacket*, const AVStream*)>& fn) {
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return;
  avformat_find_stream_info(ctx, nullptr);
  const int index = av_find_best_stream(ctx, type, -1, -1, nullptr, 0);
  AVPacket* pkt = av_packet_alloc();
  while (index >= 0 && av_read_frame(ctx, pkt) >= 0) {
    if (pkt->stream_index == index) fn(pkt, ctx->streams[index]);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ctx);
}
}  // namespace

// One pair per video packet in file order: decode time in seconds and size in bytes.
std::vector<std::pair<double, int>> videoPackets(const std::filesystem::path& path) {
  std::vector<std::pair<double, int>> packets;
  eachPacket(path, AVMEDIA_TYPE_VIDEO, [&](const AVPacket* pkt, const AVStream* st) {
    packets.emplace_back(pkt->dts * av_q2d(st->time_base), pkt->size);
  });
  return packets;
}

// Presentation times of the sound packets in samples; packets without one are left out.
std::vector<int64_t> soundPacketSamples(const std::filesystem::path& path) {
  std::vector<int64_t> times;
  eachPacket(path, AVMEDIA_TYPE_AUDIO, [&](const AVPacket* pkt, const AVStream* st) {
    if (pkt->pts != AV_NOPTS_VALUE)
      times.push_back(av_rescale_q(pkt->pts, st->time_base, AVRational{1, st->codecpar->sample_rate}));
  });
  return times;
}

// Decoded length from the total sample count and the last frame's rate, or -1 when no frame came
// out.
int64_t decodedSoundMs(const std::filesystem::path& path) {
  int64_t samples = 0;
  int rate = 0;
  eachFrame(path, AVMEDIA_TYPE_AUDIO, [&](const AVFrame* f, const AVFormatContext*, const AVStream*) {
    samples += f->nb_samples;
    rate = f->sample_rate;
    return true;
  });
  return rate > 0 ? samples * 1000 / rate : -1;
}

int64_t decodedPictures(const std::filesystem::path& path) {
  int64_t pictures = 0;
  eachFrame(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame*, const AVFormatContext*, const AVStream*) {
    ++pictures;
    return true;
  });
  return pictures;
}

// Mean luma of a rectangle in the first decoded picture at or after ms, or -1 if none. The
// rectangle is not checked against the picture size. For a tiny clip with marker, x 0, y 0, w 16,
// h 12 covers the dark corner, giving about 16.
double meanLuma(const std::filesystem::path& path, int64_t ms, int x, int y, int w, int h) {
  double result = -1;
  eachFrame(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame* f, const AVFormatContext*, const AVStream* st) {
    if (f->best_effort_timestamp < av_rescale_q(ms, AVRational{1, 1000}, st->time_base)) return true;
    double sum = 0;
    for (int yy = y; yy < y + h; ++yy)
      for (int xx = x; xx < x + w; ++xx) sum += f->data[0][yy * f->linesize[0] + xx];
    result = sum / (w * h);
    return false;
  });
  return result;
}

namespace {

// What a command prints, empty when it fails.
std::string output(const std::string& command) {
  // pclose runs when p goes out of scope; if the command could not start, p is null and the text
  // stays empty.
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
  std::string text;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p.get())) > 0) text.append(buf, n);
  return text;
}

}  // namespace

// Uses the container's declared duration when ffprobe prints a number. Otherwise the end of the
// latest packet, the largest pts plus duration, or -1 when no line parses; a line with only a time
// counts its duration as 0.
double probedMs(const std::filesystem::path& file) {
  const std::string q = "'" + file.string() + "'";
  const std::string declared = output("ffprobe -v error -show_entries format=duration -of csv=p=0 " + q);
  if (declared.find_first_of("0123456789") != std::string::npos && declared.find("N/A") == std::string::npos)
    return std::stod(declared) * 1000;
  std::istringstream packets(output("ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 " + q));
  double endMs = -1;
  std::string line;
  while (std::getline(packets, line)) {
    double pts = 0, duration = 0;
    if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &duration) >= 1) endMs = std::max(endMs, (pts + duration) * 1000);
  }
  return endMs;
}

}  // namespace cliptest
