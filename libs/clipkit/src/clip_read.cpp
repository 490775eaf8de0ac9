// One read of a clip for the pages: every probe's answer and the list's picture from a single
// open, where the probes one by one would open the file once each.
#include "internal.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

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
  // One decoder serves IsSupport's first picture and the list's picture.
  AVCodecContext* decoder = pictureAsked ? openPictureDecoder(ctx) : nullptr;
  // Nothing read yet: the kinds and properties come from the header; then the first picture
  // (IsSupport's test) from the start, the metadata's length scan, and the list's picture,
  // which seeks where it needs.
  facts->mp4Kind = mp4KindFromOpen(ctx, &facts->profile, &facts->level, &facts->kbps, &facts->fpsX1000);
  facts->ownOutput = ownOutputFromOpen(ctx);
  facts->mp4Read = mp4PropFromOpen(ctx, &facts->mp4);
  if (facts->mp4Read) mp4ShortForm(facts->mp4, &facts->mp4ShortKind, &facts->mp4BitRate, &facts->mp4FpsX100);
  facts->support = early == 1 ? 1 : supportFromOpen(ctx, facts->sizeBytes, decoder);
  facts->metaDataResult = metaDataFromOpen(ctx, &facts->metaData);
  if (pictureAsked) {
    AVFrame* frame = av_frame_alloc();
    AVRational sar{1, 1};
    bool made = false;
    try {
      made = frame && frameFrom(ctx, std::max<int64_t>(0, positionMs), false, frame, sar, decoder) &&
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
  }
  avcodec_free_context(&decoder);
  closeInput(ctx);
  return 0;
}
