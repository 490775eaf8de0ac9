// The sound chain of a conversion: decode, one filter graph (trim to the span, resample, mono or
// stereo), a queue that cuts the sound into the encoder's frames, encode AAC; silence for a
// source without sound.
#pragma once

#include "internal.h"
#include "chain_stages.h"
#include "span.h"

extern "C" {
#include <libavutil/channel_layout.h>
struct AVAudioFifo;
struct AVCodecContext;
struct AVPacket;
}

namespace clipkit {

class Muxer;

class SoundChain {
 public:
  SoundChain(const ConvertJob& job, const Span& span, Reach& reach, Muxer& muxer);
  ~SoundChain();
  SoundChain(const SoundChain&) = delete;
  SoundChain& operator=(const SoundChain&) = delete;

  // False when the track cannot be decoded: the output then gets silence.
  bool openDecoder(AVStream* stream);
  // The output rate follows the source's family (44.1 or 48 kHz).
  bool openEncoder();
  bool hasSource() const { return s_.dec != nullptr; }

  // Decodes one packet (null: drains the decoder); false once past the span's end.
  bool decode(AVPacket* p);
  // Silence up to the end of `frames` pictures at fps.
  void fillSilence(int64_t frames, unsigned fps);
  // The graph's last sound, or silence as long as the pictures written.
  void finish(int64_t pictureFrames, unsigned fps);
  void flushEncoder();

  int64_t soundEndMs() const { return soundEndMs_; }

 private:
  bool makeGraph(const AVFrame* f);
  bool push(AVFrame* f);
  void flushGraph();
  void drain();
  // Queues a filtered frame where it belongs on the output's sample count and encodes every
  // whole encoder frame queued; last: the rest too.
  void queue(const AVFrame* f);
  void queueSilence(int64_t samples);
  void encodeQueued(bool last);
  AVFrame* silentFrame(int samples) const;
  int frameSize() const;

  const ConvertJob& job_;
  const Span span_;
  Reach& reach_;
  Muxer& muxer_;

  ChainStages s_;

  int outRate_ = 44100;
  // Input parameters the graph was made for (a TV stream may change them midway).
  int rate_ = 0, fmt_ = -1;
  AVChannelLayout layout_{};
  int graphs_ = 0;
  // The graph's sound waits here for whole encoder frames: a graph made anew midway (a TV stream
  // changing its layout or rate) goes on where the last one ended, without a short frame between.
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* block_ = nullptr;     // one encoder frame taken from the queue
  int64_t nextPts_ = INT64_MIN;  // output time of the queue's first sample (encoder's time base)
  int64_t silencePts_ = 0;       // samples of silence made for a source without sound
  int64_t soundEndMs_ = 0;       // end of the last sound taken, relative to the span
  int64_t framesEncoded_ = 0;
};

}  // namespace clipkit
