// One read of a clip for the pages: every probe's answer and the list's picture from a single
// open, where the probes one by one would open the file once each.
#include "internal.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace clipkit {
namespace {

// Whether the key packet decoded at keyAt lies within the first pictures the support check
// decodes, the track's first packet being decoded at firstAt: by the faster of the track's
// rates, with half the check's packets to spare for a rate that understates the packets.
bool withinFirstPictures(const AVStream* st, int64_t firstAt, int64_t keyAt) {
  if (firstAt == AV_NOPTS_VALUE || keyAt == AV_NOPTS_VALUE || keyAt < firstAt) return false;
  AVRational rate = st->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0 || (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 &&
                                         av_cmp_q(st->avg_frame_rate, rate) > 0))
    rate = st->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) return false;
  const AVRational perPicture = av_inv_q(rate);
  const int64_t pictures = av_rescale_q(keyAt - firstAt, st->time_base, perPicture);
  return pictures <= kFirstPicturePackets / 2;
}

}  // namespace
}  // namespace clipkit

using namespace clipkit;

int Movie::ReadClip(const char* path, ClipFacts* facts, int pictureWidth, int pictureHeight, int64_t positionMs) {
  if (!facts) return -1;
  *facts = ClipFacts{};
  ContentCheck check;
  const int early = supportBeforeOpen(path, check);
  facts->sizeBytes = check.sizeBytes;
  if (early >= 0 && early != 1) {
    facts->support = early;
    return -1;
  }
  int error = 0;
  // The metadata need the stream analysis that IsSupport alone may skip.
  AVFormatContext* ctx = openProbedInput(path, check, &error);
  if (!ctx) {
    // Without the analysis the file may still open for IsSupport; it alone answers that.
    facts->support = early == 1 ? 1 : IsSupport(path);
    return -1;
  }
  const bool pictureAsked = pictureWidth > 0 && pictureHeight > 0 && pictureWidth <= 4096 && pictureHeight <= 4096;
  // One decoder serves IsSupport's first picture and the list's picture, each a key frame
  // decoded alone.
  AVCodecContext* decoder = pictureAsked ? openPictureDecoder(ctx, true) : nullptr;
  // Nothing read yet: the kinds and properties come from the header; then the first picture
  // (IsSupport's test) from the start, the metadata's length scan, and the list's picture (the
  // key frame at or before its position), which seeks where it needs. A track that starts with
  // a key frame is read up to it as the test reads it, but not decoded: the list's picture,
  // decoded alone from a key frame among the test's first packets, proves what the test does.
  // Otherwise the test runs from the start on a new open.
  const int v = findVideoStream(ctx);
  int64_t firstKeyAt = AV_NOPTS_VALUE;
  facts->mp4Kind = mp4KindFromOpen(ctx, &facts->profile, &facts->level, &facts->kbps, &facts->fpsX1000);
  facts->ownOutput = ownOutputFromOpen(ctx);
  facts->mp4Read = mp4PropFromOpen(ctx, &facts->mp4);
  if (facts->mp4Read) mp4ShortForm(facts->mp4, &facts->mp4ShortKind, &facts->mp4BitRate, &facts->mp4FpsX100);
  facts->support = early == 1 ? 1 : supportFromOpen(ctx, facts->sizeBytes, decoder, decoder ? &firstKeyAt : nullptr);
  facts->metaDataResult = metaDataFromOpen(ctx, &facts->metaData);
  if (pictureAsked) {
    AVFrame* frame = av_frame_alloc();
    AVRational sar{1, 1};
    bool made = false;
    int64_t keyAt = AV_NOPTS_VALUE;
    try {
      made = frame && keyFrameFrom(ctx, std::max<int64_t>(0, positionMs), frame, sar, decoder, &keyAt) &&
             frameToDib(frame, sar.num, sar.den, pictureWidth, pictureHeight, facts->picture);
    } catch (...) {
      made = false;
    }
    av_frame_free(&frame);
    if (made) {
      facts->pictureWidth = pictureWidth;
      facts->pictureHeight = pictureHeight;
    } else {
      facts->picture.clear();
    }
    if (facts->support == -1 && withinFirstPictures(ctx->streams[v], firstKeyAt, keyAt)) facts->support = 0;
  }
  closeInput(ctx);
  if (facts->support == -1) {
    ctx = openProbedInput(path, check, nullptr);
    if (decoder) avcodec_flush_buffers(decoder);
    facts->support = ctx ? supportFromOpen(ctx, facts->sizeBytes, decoder) : IsSupport(path);
    closeInput(ctx);
  }
  avcodec_free_context(&decoder);
  return 0;
}
