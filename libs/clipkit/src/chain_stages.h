// What each chain of a conversion owns: its track, decoder, filter graph, encoder and output
// stream, and the packet and frames it works with.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
}

namespace clipkit {

struct ChainStages {
  ChainStages() : pkt(av_packet_alloc()), frame(av_frame_alloc()), filtered(av_frame_alloc()) {}
  ~ChainStages() {
    avcodec_free_context(&dec);
    avfilter_graph_free(&graph);
    avcodec_free_context(&enc);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    av_frame_free(&filtered);
  }
  ChainStages(const ChainStages&) = delete;
  ChainStages& operator=(const ChainStages&) = delete;

  AVStream* in = nullptr;
  AVCodecContext* dec = nullptr;
  AVFilterGraph* graph = nullptr;
  AVFilterContext* src = nullptr;
  AVFilterContext* sink = nullptr;
  AVCodecContext* enc = nullptr;
  AVStream* out = nullptr;
  AVPacket* pkt;
  AVFrame* frame;
  AVFrame* filtered;
};

}  // namespace clipkit
