// Pieces of the library shared between its source files.
#pragma once

#include "clipkit/Movie.h"
#include "clipkit/quality_profiles.h"
#include "clipkit/tv_source.h"
#include "platform/fd.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct AVFormatContext;
struct AVInputFormat;
struct AVStream;
struct AVFilterGraph;
struct AVFilterContext;
struct AVRational;
}

namespace clipkit {

namespace fs = std::filesystem;

class OutputFiles;

// Registry places the library reads (installer-written values).
inline constexpr const char* kMachineKey = "SOFTWARE\\Orvane Corporation\\Lumaport 3";
inline constexpr const char* kUtilitiesKey =
    "SOFTWARE\\Orvane Corporation\\Lumaport 3\\Lumaport Utilities";

// Marker in the output's encoding-tool tag: tells our own files apart and keeps the profile.
inline constexpr const char* kMarkerPrefix = "Lumaport Clipkit q=";

enum class JobMode { Transcode, Remux, Copy };

// Everything a worker needs; built on the starting thread.
struct ConvertJob {
  JobMode mode = JobMode::Transcode;
  std::string source;  // the name of sourceFile itself: every read of the run reaches that file
  std::shared_ptr<const lp::Fd> sourceFile;  // held until the run ends
  fs::path output;     // final ".MP4" name (reserved placeholder)
  fs::path temporary;  // the same name with ".tmp"
  std::shared_ptr<OutputFiles> files;  // both, created and held by us for the run
  int quality = 0;     // profile, or -1 for a re-mux
  int videoKbps = 0;
  int audioKbps = 0;
  int sound = 0;
  int squeezed = 2;
  int64_t startMs = 0;
  int64_t endMs = -1;  // -1: to the source's end
  bool lastPiece = false;
  std::string title;
  std::string date;  // ISO form
};

// State shared by a Movie and its worker.
struct ConvertShared {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> pos{0};
  std::atomic<bool> finished{false};  // the worker has sent its notice
  std::atomic<bool> nothingKept{false};  // the run ended without an output file
  // Why the run failed where its code does not tell (the save folder refused at the commit);
  // written before finished, read only after it.
  std::string failure;
  std::mutex frameMutex;
  AVFrame* lastFrame = nullptr;  // the frame last written (square pixels), guarded
  // The picture Movie::GetCurrentImage took last, its callers' own (the worker never takes
  // shownMutex): shown again while the worker holds frameMutex, so no caller waits for it.
  std::mutex shownMutex;
  AVFrame* shownFrame = nullptr;
  ~ConvertShared();
};

struct JobEnd {
  unsigned msg = WM_END_OF_TRANSCODE;
  int code = MOVIE_END_DONE;
};

// Runs a job to its end; never throws. The output is closed and under its final name when the
// end is a WM_END_OF_TRANSCODE; removed on an error.
JobEnd runJob(const ConvertJob& job, ConvertShared& shared);

// The span's end after the last-piece rule: a remainder under one second goes with the piece.
int64_t spanEndMs(const ConvertJob& job, int64_t sourceDurationMs);

// What to re-mux: [startMs, endMs) of source into output without re-encoding.
struct RemuxRequest {
  std::string source;
  int output = -1;  // descriptor the MP4 is written through (seekable)
  int64_t startMs = 0;
  int64_t endMs = -1;  // -1: to the source's end
  // The piece begins at the first video key frame at or after startMs (division); else at the
  // last one at or before it.
  bool keyStartAfter = false;
  std::string title, date;  // override the source's when not empty
  std::string marker;       // the encoding tool written; empty with keepMarker: the source's own
  bool keepMarker = false;
  const std::atomic<bool>* stop = nullptr;
  std::atomic<int64_t>* pos = nullptr;  // the piece's end so far, ms from the source's start
};
// Re-muxes a span; actualStartMs (may be null) receives the piece's start. Returns 0, -1 (source
// unreadable), kRemuxSpanAfterEnd (the span begins after the source's last picture: nothing to
// keep) or -16 (other failure).
constexpr int kRemuxSpanAfterEnd = 1;
int remux(const RemuxRequest& request, int64_t* actualStartMs);

// Opens the decoder of a track on that many threads; false on failure.
bool openStreamDecoder(const AVStream* stream, int threads, AVCodecContext*& ctx);
// Sends one packet (null: drains the decoder) and hands each frame to take (the frame is unset
// afterwards); false when take refused one. A broken packet is skipped.
bool decodePacket(AVCodecContext* dec, const AVPacket* p, AVFrame* frame,
                  const std::function<bool(AVFrame*)>& take);

// Settings -------------------------------------------------------------------------------------
// Machine-wide video and audio kbit/s of a profile; the nominal ones when missing.
void profileRates(int quality, int& videoKbps, int& audioKbps);
// The user's MOVIE_QUALITY as the batches read it for their conversions (0 when unreadable).
int userMovieQuality();
// SAVE_FOLDER, or the temporary folder when it is missing.
fs::path saveFolder();

// Output names ----------------------------------------------------------------------------------
// On a device: "<root>/MP_ROOT/<nnn><suffix>", the folder number in num.
fs::path deviceFolder(const fs::path& root, const char* suffix, int& num);
fs::path temporaryOf(const fs::path& output);
// The tests' hook (testing::Limits::reserved), on the side of the library that runs it: the
// worker's run in the media module, the division on the caller's side.
void reservedHook(const fs::path& output);
// The tests' hook (testing::Limits::completed), on the side that runs the Movie object.
void completedHook(const fs::path& output);
// The tests' hook (testing::Limits::sourceOpening), on the programs' side.
void sourceOpeningHook(const fs::path& source);

// Probing ---------------------------------------------------------------------------------------
// Only regular files are opened: opening a FIFO or a device for reading can block for ever.
// The probes and the conversion read a source through one descriptor: path is opened once,
// O_NONBLOCK, and only a regular file (checked on the descriptor) is kept; invalid, with errno
// set, otherwise.
lp::Fd openSource(const char* path);
bool isRegularFile(const char* path);
// Keeps the libraries quiet on the console (once per process): results tell what happened.
void quietLogs();
// Opens a media file (through openSource: every read of the input goes through that one
// descriptor) with bounded probing; null when it cannot be opened or is no regular file. Unless
// the caller converts (and may read for hours), the input's reading is bounded by its work (the
// bytes read, the packets before the first picture) and a read that stalls; past a bound the
// reads fail and tookTooLong tells so. A set stop flag ends any read at once.
AVFormatContext* openInput(const std::string& path, int* error = nullptr, bool converting = false,
                           const std::atomic<bool>* stop = nullptr);
void closeInput(AVFormatContext*& ctx);
// Whether an input's reading (or its failed open: error kErrorTookTooLong) reached a bound.
bool tookTooLong(const AVFormatContext* ctx);
inline constexpr int kErrorTookTooLong = -0x474E4C54;  // FFERRTAG('T', 'L', 'N', 'G')
// Playlists and scripts that name other files; never opened.
bool isPlaylistFormat(const struct AVInputFormat* f);
// The MP4 (QuickTime family) reader.
bool isMp4Container(const AVFormatContext* ctx);
// The video track (a cover picture is none); -1 when there is none.
int findVideoStream(AVFormatContext* ctx);
// Where the MP4 index says the media data ends (the last byte of its last sample); 0 for other
// containers. A file shorter than that was cut.
int64_t indexedEndBytes(AVFormatContext* ctx);
// Profile number from our marker, -2 when the file has none (-1 is a re-mux of ours).
int markerQuality(AVFormatContext* ctx);
// What IsSupport's look before the open found.
struct ContentCheck {
  lp::Fd file;  // the source as opened for the look; the open takes it over
  int64_t sizeBytes = 0;
  bool knownContent = false;  // the content names a format (and no other files)
};
// openInput for a file supportBeforeOpen has just looked at.
AVFormatContext* openProbedInput(const std::string& path, ContentCheck& check, int* error);
// The probes' answers from an input opened once (readClip takes them all from one open):
// IsSupport's in three steps (before the open, -1 to go on; after a failed open; from the
// open input, which it reads on from where it stands), IsMP4File2's, IsCTNV's,
// GetMovieMetaData's and ReadMP4Property's.
int supportBeforeOpen(const char* path, ContentCheck& check);
int supportWhenOpenFails(int error, bool knownContent);
// decoder: one from openPictureDecoder for the first picture (it stays the caller's); null:
// one of its own. keyLeftAt: a track that starts with a key frame (not encrypted) is read up to
// it and answered -1, the packet's decode time in *keyLeftAt: the caller proves a picture
// within the track's first kFirstPicturePackets packets another way, or asks again.
int supportFromOpen(AVFormatContext* ctx, int64_t fileSize, AVCodecContext* decoder = nullptr,
                    int64_t* keyLeftAt = nullptr);
// The video track's packets the support check decodes at most for its first picture.
constexpr int kFirstPicturePackets = 600;
int mp4KindFromOpen(AVFormatContext* ctx, int* profile, int* level, int* kbps, int* fpsX1000);
bool ownOutputFromOpen(AVFormatContext* ctx);
int metaDataFromOpen(AVFormatContext* ctx, MovieMetaData* record);
bool mp4PropFromOpen(AVFormatContext* ctx, MP4Prop* prop);
// ReadMP4Property's short answer (kind, bit/s, fps x 100) from its record.
void mp4ShortForm(const MP4Prop& prop, int* kind, int* bitRate, int* fpsX100);

// Pictures --------------------------------------------------------------------------------------
// The filters that show a video track upright (its display matrix, else its "rotate" tag, as
// transpose and flips); empty when it is shown as stored. swapsSides: the upright picture's
// width is the stored height.
std::string uprightFilters(const AVStream* st, bool* swapsSides = nullptr);
// Builds src -> chain -> sink into graph, freeing the graph it held; false on failure (the
// caller frees the graph).
// threads: for the slice-threaded filters (0: one per core).
bool makeFilterGraph(AVFilterGraph*& graph, AVFilterContext*& src, AVFilterContext*& sink,
                     const char* srcName, const char* sinkName, const char* args,
                     const char* chain, int threads = 0);
// The decoder frameFrom takes for the video track of an open input; null when there is none.
// lonePictures: it decodes single key frames (decodeAlone), on one thread.
AVCodecContext* openPictureDecoder(AVFormatContext* ctx, bool lonePictures = false);
// Decodes the key packet pkt alone into out, draining dec: no picture a reordering decoder holds
// back is decoded with it. dec needs avcodec_flush_buffers before further packets.
bool decodeAlone(AVCodecContext* dec, const AVPacket* pkt, AVFrame* out);
// The frame at positionMs of an open input (the last one when the video is shorter), turned
// upright, with its pixel shape; fromStart: the input has read nothing yet. decoder: one from
// openPictureDecoder to decode with (it stays the caller's); null: one of its own.
bool frameFrom(AVFormatContext* ctx, int64_t positionMs, bool fromStart, AVFrame* out, struct AVRational& sar,
               AVCodecContext* decoder = nullptr);
// The key frame at or before positionMs (the last one when the video is shorter), the way
// frameFrom gives a frame: one picture decoded, where the exact frame needs every picture from
// that key frame on. A key frame the decoder cannot start from gives frameFrom's frame.
// keyDecodedAt: the key packet's decode time when the picture is that key frame decoded alone,
// else AV_NOPTS_VALUE.
bool keyFrameFrom(AVFormatContext* ctx, int64_t positionMs, AVFrame* out, struct AVRational& sar,
                  AVCodecContext* decoder, int64_t* keyDecodedAt = nullptr);
int dibStride(int width);
// Fits frame (display aspect from sarNum/sarDen) into a width x height bottom-up BGR DIB,
// rows padded to 4 bytes.
bool frameToDib(const AVFrame* frame, int sarNum, int sarDen, int width, int height,
                std::vector<uint8_t>& out);
// A new frame that references the same pictures (null when out of memory).
AVFrame* cloneFrame(const AVFrame* frame);
// Frees a frame and unsets the pointer (av_frame_free).
void freeFrame(AVFrame*& frame);
// Encodes a bottom-up BGR DIB as JPEG.
bool dibToJpeg(const uint8_t* bits, int size, int width, int height, std::string& jpeg);
bool writeBmpFile(const fs::path& path, const uint8_t* bits, int size, int width, int height);

// MP4 boxes -------------------------------------------------------------------------------------
// True for a fragmented MP4 open at fd (movie fragments, or an index announcing them).
bool isFragmentedMp4(int fd);
// Adds (or replaces) the cover art of an MP4 open for reading and writing at fd, in place. 0, or
// negative (-3: an index shape it refuses, fragmented files included, or no regular file of
// ours with one name; the file is untouched).
int embedCoverArt(int fd, const std::string& jpeg);
// The picture (a bottom-up BGR DIB) as the cover art of the MP4 open at fd: Movie's
// CreateMP4AddFiles for a file the caller opened.
int coverArtInto(int fd, const uint8_t* bits, int size, int width, int height);

TvSource* tvSource();

}  // namespace clipkit
