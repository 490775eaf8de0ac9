// movie_bench [--span START LENGTH] INPUT PROFILE OUTPUT: converts INPUT at MOVIE_QUALITY PROFILE
// through Movie, the way the video page starts a conversion to the PC (sound 0, letterbox, the
// file's name as title), moves the result to OUTPUT and prints the wall time. --span converts the
// piece the batch would ask for: START and LENGTH in seconds. Exits non-zero with the reason when
// the library refuses the file or the conversion fails.
// movie_bench --probe INPUT: times what the video page asks before a conversion (IsSupport and
// GetMovieMetaData, best of five) and prints the length the metadata gives.
// movie_bench --add COUNT INPUT...: reads COUNT clips (the inputs in turn) as the video page adds
// them (ReadClip with the list's picture, one after another) beside two in-process floors over
// the same clips: open + stream information + the key frame at or before 10 s decoded alone and
// scaled to the list's 80 x 60 (the same work done plainly; goal: the add at most 1.3x its CPU),
// and open + stream information alone. Three rounds in turn, medians of CPU and wall time; it
// prints how many clips were accepted with a length.
#include "clipkit/Movie.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int probe(const char* input) {
  double best = 1e9;
  MovieMetaData md;
  for (int run = 0; run < 5; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    if (int reason = Movie::IsSupport(input)) {
      std::fprintf(stderr, "movie_bench: the file is refused (IsSupport reason %d)\n", reason);
      return 3;
    }
    md = MovieMetaData{};
    if (Movie::GetMovieMetaData(input, &md) != 0) {
      std::fprintf(stderr, "movie_bench: no metadata\n");
      return 3;
    }
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("%.1f ms IsSupport + GetMovieMetaData, length %d ms\n", best, md.duration);
  return 0;
}

constexpr int kPictureWidth = 80, kPictureHeight = 60;  // the list's frame at 1x
constexpr int64_t kPicturePositionMs = 10000;

// The key frame at or before kPicturePositionMs of the best video track, decoded alone on one
// thread and scaled to the list's frame; false when there is none.
bool floorPicture(AVFormatContext* ctx) {
  const AVCodec* codec = nullptr;
  const int v = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (v < 0) return false;
  AVStream* st = ctx->streams[v];
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool got = false;
  if (dec && pkt && frame && avcodec_parameters_to_context(dec, st->codecpar) >= 0 &&
      avcodec_open2(dec, codec, nullptr) >= 0) {
    const int64_t start = ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time;
    av_seek_frame(ctx, v, av_rescale_q(start + kPicturePositionMs * 1000, AVRational{1, AV_TIME_BASE}, st->time_base),
                  AVSEEK_FLAG_BACKWARD);
    while (av_read_frame(ctx, pkt) >= 0) {
      const bool key = pkt->stream_index == v && (pkt->flags & AV_PKT_FLAG_KEY);
      if (key) got = avcodec_send_packet(dec, pkt) >= 0 && avcodec_send_packet(dec, nullptr) >= 0 &&
                     avcodec_receive_frame(dec, frame) >= 0;
      av_packet_unref(pkt);
      if (key) break;
    }
  }
  if (got) {
    std::vector<uint8_t> bgr(kPictureWidth * kPictureHeight * 3 + 64);
    uint8_t* dst[4] = {bgr.data(), nullptr, nullptr, nullptr};
    int stride[4] = {kPictureWidth * 3, 0, 0, 0};
    SwsContext* sws = sws_getContext(frame->width, frame->height, (AVPixelFormat)frame->format, kPictureWidth,
                                     kPictureHeight, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    got = sws && sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride) > 0;
    sws_freeContext(sws);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  return got;
}

// A floor's read of one clip: open and stream information, with the key-frame picture when asked.
bool floorRead(const char* path, bool picture) {
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path, nullptr, nullptr) < 0) return false;
  const bool ok = avformat_find_stream_info(ctx, nullptr) >= 0 && (!picture || floorPicture(ctx));
  avformat_close_input(&ctx);
  return ok;
}

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

struct Cost {
  std::vector<double> cpu, wall;
  int done = 0;  // clips accepted, or read by a floor
};

// Reads count clips (the inputs in turn) with read, adding its CPU and wall time to cost.
void timeReads(Cost& cost, int count, char** inputs, int inputCount, const std::function<bool(const char*)>& read) {
  const double cpu0 = cpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  int done = 0;
  for (int i = 0; i < count; ++i) done += read(inputs[i % inputCount]) ? 1 : 0;
  cost.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
  cost.cpu.push_back(cpuSeconds() - cpu0);
  cost.done = done;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int add(int count, char** inputs, int inputCount) {
  constexpr int kRounds = 3;
  av_log_set_level(AV_LOG_QUIET);
  Cost ours, keyFloor, openFloor;
  for (int round = 0; round < kRounds; ++round) {
    timeReads(ours, count, inputs, inputCount, [](const char* path) {
      ClipFacts facts;
      Movie::ReadClip(path, &facts, kPictureWidth, kPictureHeight, kPicturePositionMs);
      return facts.support == 0 && facts.metaData.duration > 0 && !facts.picture.empty();
    });
    timeReads(keyFloor, count, inputs, inputCount, [](const char* path) { return floorRead(path, true); });
    timeReads(openFloor, count, inputs, inputCount, [](const char* path) { return floorRead(path, false); });
  }
  const double cpu = median(ours.cpu), keyCpu = median(keyFloor.cpu), openCpu = median(openFloor.cpu);
  std::printf("%d clips, medians of %d rounds (CPU s / wall s):\n", count, kRounds);
  std::printf("  add (ReadClip + list picture) %8.3f / %8.3f  %d accepted with a length and a picture\n", cpu,
              median(ours.wall), ours.done);
  std::printf("  floor: open + info + key frame %8.3f / %8.3f  %d read\n", keyCpu, median(keyFloor.wall),
              keyFloor.done);
  std::printf("  floor: open + info             %8.3f / %8.3f  %d read\n", openCpu, median(openFloor.wall),
              openFloor.done);
  std::printf("  add / key-frame floor: %.2fx CPU (goal: <= 1.3), %.2fx wall; add / open floor: %.2fx CPU\n",
              cpu / keyCpu, median(ours.wall) / median(keyFloor.wall), cpu / openCpu);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 3 && std::string(argv[1]) == "--probe") return probe(argv[2]);
  if (argc >= 4 && std::string(argv[1]) == "--add" && std::atoi(argv[2]) > 0)
    return add(std::atoi(argv[2]), argv + 3, argc - 3);
  double spanStart = 0, spanLength = 0;
  int first = 1;
  if (argc == 7 && std::string(argv[1]) == "--span") {
    spanStart = std::atof(argv[2]);
    spanLength = std::atof(argv[3]);
    first = 4;
  }
  if (argc - first != 3 || spanStart < 0 || spanLength < 0) {
    std::fprintf(stderr, "usage: movie_bench [--span START LENGTH] INPUT PROFILE OUTPUT\n"
                         "       movie_bench --probe INPUT\n"
                         "       movie_bench --add COUNT INPUT...\n");
    return 2;
  }
  const std::string input = argv[first];
  const int profile = std::atoi(argv[first + 1]);
  const fs::path output = fs::absolute(argv[first + 2]);
  const auto t0 = std::chrono::steady_clock::now();
  if (int reason = Movie::IsSupport(input.c_str())) {
    std::fprintf(stderr, "movie_bench: the file is refused (IsSupport reason %d)\n", reason);
    return 3;
  }
  std::error_code ec;
  fs::path folder = output.parent_path();
  fs::create_directories(folder, ec);
  std::string title = fs::path(input).stem().string();
  std::string folderText = folder.string();

  Movie movie;
  MovieNoticeQueue owner;
  _tagMP4CONV_PARAM p;
  p.quality = profile;
  p.toPC = 1;
  p.saveFolder = folderText.c_str();
  p.title = title.c_str();
  p.notifyWindow = &owner;
  p.sound = 0;
  p.squeezed = 2;
  p.start = (int64_t)(spanStart * 1000);
  p.length = (int32_t)(spanLength * 1000);
  Err_Movie r = movie.Clipwright(input.c_str(), &p, nullptr, false);
  if (r != ERR_MOVIE_NONE) {
    std::fprintf(stderr, "movie_bench: the conversion did not start (Err_Movie %d)\n", (int)r);
    return 4;
  }
  MovieNoticeQueue::Notice n;
  while (!owner.take(n, 1000)) {
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (n.msg != WM_END_OF_TRANSCODE || n.code != MOVIE_END_DONE) {
    std::fprintf(stderr, "movie_bench: the conversion ended with 0x%X code %d: %s\n", n.msg, n.code,
                 Movie::GetErrMsg(n.code).c_str());
    return 5;
  }
  fs::rename(movie.GetMp4FilePath(), output, ec);
  if (ec) {
    std::fprintf(stderr, "movie_bench: cannot move the output to %s\n", output.c_str());
    return 6;
  }
  std::printf("%.3f s %s\n", seconds, output.c_str());
  return 0;
}
