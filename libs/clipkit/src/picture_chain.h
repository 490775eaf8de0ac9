// The picture chain of a conversion: decode, one filter graph (deinterlace, frame rate, upright,
// one scale into the letterboxed or cropped frame, square pixels), encode x264 or mpeg4. The
// decoder runs on the chain's thread, the filter graph and the encoder each on a thread of its
// own behind a short queue, so the three stages overlap: small frames decode, filter and encode
// on one thread each, and done in turn they set the whole conversion's pace.
#pragma once

#include "internal.h"
#include "chain_stages.h"
#include "chain_thread.h"
#include "span.h"

#include <memory>

extern "C" {
struct AVCodecContext;
struct AVPacket;
}

namespace clipkit {

class Muxer;
class SoundChain;

class PictureChain {
 public:
  PictureChain(const ConvertJob& job, ConvertShared& shared, const Span& span, Reach& reach,
               Muxer& muxer);
  ~PictureChain();
  PictureChain(const PictureChain&) = delete;
  PictureChain& operator=(const PictureChain&) = delete;

  bool openDecoder(AVStream* stream);
  bool openEncoder();
  // A source without sound: silence follows the pictures written.
  void setSilence(SoundChain* sound) { silence_ = sound; }

  // Decodes one packet (null: drains the decoder, and waits until every picture is filtered);
  // false once past the span's end.
  bool decode(AVPacket* p);
  // Every picture for its full time up to endMs (relative to the span), the last one repeated.
  void finish(int64_t endMs);
  void flushEncoder();

  int64_t picturesTaken() const { return picturesTaken_; }
  // End of the pictures taken, held over those dropped after the last one shown.
  int64_t inputEndMs() const { return std::max(inputEndMs_, droppedEndMs_); }
  int64_t framesWritten() const { return videoEndPts_; }

 private:
  bool makeGraph(const AVFrame* f);
  int64_t justifiedDuration(int64_t duration) const;
  void noteDropped(const AVPacket& p);
  bool handOver(AVFrame* f);
  bool push(AVFrame* f);
  void flushGraph(int64_t endPts);
  void drain();
  void encode(AVFrame* f);

  const ConvertJob& job_;
  ConvertShared& shared_;
  const QualityProfile& profile_;
  const Span span_;
  Reach& reach_;
  Muxer& muxer_;
  SoundChain* silence_ = nullptr;

  ChainStages s_;
  AVFrame* lastOut_ = nullptr;  // the last picture encoded, repeated to fill the span's end
  AVFrame* decoded_ = nullptr;  // a decoded picture's reference on its way to the filter graph
  AVFrame* filtered_ = nullptr; // a filtered picture's reference on its way to the encoder
  // Declared after the stages, the filter thread last: each stops before what it uses is freed.
  std::unique_ptr<QueueThread<AVFrame>> encoder_;
  std::unique_ptr<QueueThread<AVFrame>> filterer_;

  // Input parameters the graph was made for (a TV stream may change them midway).
  int w_ = 0, h_ = 0, fmt_ = -1;
  AVRational sar_{0, 1};
  int graphs_ = 0;
  int64_t videoEndPts_ = 0;    // end of the last frame sent to the encoder, 1/fps
  int64_t inputEndMs_ = 0;     // end of the last source picture taken, relative to the span
  int64_t droppedEndMs_ = 0;   // end of the last picture the reader marks to discard, likewise
  int64_t picturesTaken_ = 0;
  int64_t targetFrames_ = -1;  // frames the span makes, known once the source is drained
};

}  // namespace clipkit
