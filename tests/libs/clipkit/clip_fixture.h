// Small clips made at test time with the FFmpeg libraries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace cliptest {

struct ClipSpec {
  int width = 160;
  int height = 120;
  int sarNum = 1, sarDen = 1;  // pixel shape
  int fps = 25;
  int fpsDen = 1;  // the frame rate is fps / fpsDen (30000 / 1001: a 29.97 fps TV picture)
  int durationMs = 2000;
  const char* videoCodec = "libx264";  // or "mpeg4"
  const char* container = "mp4";       // muxer name
  int sampleRate = 48000;              // 0: no sound
  int soundMs = -1;                    // length of the sound; -1: as the picture
  int silentUntilMs = 0;               // the tone begins here, silence before
  const char* audioCodec = "aac";      // or "mp2" (MPEG program streams), "wmav2", "pcm_s16le"
  int channels = 2;
  int gop = 12;
  const char* x264Preset = "ultrafast";  // ultrafast gives Constrained Baseline, veryfast High
  bool sceneCuts = true;  // x264 may add key frames where the picture changes (veryfast does)
  int64_t offsetMs = 0;  // where the clip's times begin (to join MPEG-TS pieces; near the clock's limit)
  bool encrypt = false;  // MP4 common encryption (a protected video)
  bool indexFirst = false;  // MP4 index before the media ("faststart")
  bool fragmented = false;  // MP4 in movie fragments
  bool noEditList = false;  // MP4/MOV without edit lists: a late first picture is held from 0
  bool noise = false;       // grain over the picture (hard to compress: encoders run at their limits)
  const char* creationTime = nullptr;  // the container's creation_time tag, as a phone writes it
  int rotation = 0;      // clockwise turn a player applies (display matrix), degrees
  bool mirror = false;   // the display matrix also mirrors the picture left to right
  bool marker = false;   // a dark block in the stored picture's top-left corner (the moving
                         //   bar then stays in the middle rows, away from the corners)
  bool interlaced = false;  // coded as interlaced fields, top field first (a TV recording)
  // A damaged clock: from jumpAtMs on, the pictures (and with jumpSound the sound) are stamped
  // jumpMs later than they play.
  int jumpAtMs = -1;
  int64_t jumpMs = 0;
  bool jumpSound = false;
};

// A TV recording as a set-top box or tuner card writes it: MPEG-PS, interlaced MPEG-2 at
// 720 x 480 (16:9) with AC-3 sound, 12 s long.
ClipSpec tvRecordingSpec();

// A clip quick to make and to convert: 64 x 48 at 10 fps, a key frame a second.
ClipSpec tinyClipSpec(int durationMs);

// Writes the clip; false on failure.
bool makeClip(const std::filesystem::path& path, const ClipSpec& spec);

// Joins whole files byte for byte (TV recordings joined into one); false on failure.
bool joinFiles(const std::filesystem::path& joined, const std::vector<std::filesystem::path>& parts);

// Lists an AVI as factor times as long as it is: its header's frame counts raised, as a writer
// that died before setting them right leaves them (or a damaged index makes a file read as a
// small part of what it lists); false when the file has no such header.
bool stretchAviLength(const std::filesystem::path& avi, int factor);

// Moves the pictures of an ASF (the first stream) from atMs on jumpMs later where they lie, and
// its header's play time with them: a clock that jumps while a recorder writes in the order it
// goes (FFmpeg's writer, sorting by time, would put all such pictures after the sound). False
// when the file has no fixed-size packets or no picture was moved.
bool jumpAsfPictures(const std::filesystem::path& asf, int atMs, int64_t jumpMs);

// Header fields set as damaged writers leave them, in place; each returns false when the file
// holds no such field.
// The MP4 movie header's (mvhd, version 0) time scale and duration.
bool setMp4MovieHeader(const std::filesystem::path& mp4, uint32_t timeScale, uint32_t duration);
// Every sample duration the fragment runs (trun) of a fragmented MP4 give, in place, of the
// track with that id (0: of every track); runs that take their samples' duration from elsewhere
// are left as they are.
bool setMp4FragmentSampleDurations(const std::filesystem::path& mp4, uint32_t duration, uint32_t track = 0);
// The first time-to-sample entry's delta (stts) of the MP4's first track, as a muxer that
// wrote an unset value leaves it.
bool setMp4FirstSampleDelta(const std::filesystem::path& mp4, uint32_t delta);
// The default sample duration of the track's fragment defaults (trex) and of every fragment
// header (tfhd) of it that gives one, in place; track 0: of every track.
bool setMp4FragmentDefaultDurations(const std::filesystem::path& mp4, uint32_t duration, uint32_t track = 0);
// An ASF's play duration (100 ns units).
bool setAsfPlayDuration(const std::filesystem::path& asf, uint64_t duration);
// A Matroska segment's Duration (an 8-byte float, in its timestamp units).
bool setMatroskaDuration(const std::filesystem::path& mkv, double duration);

// Every PES time stamp (PTS and DTS) of an MPEG-TS set to a random 33-bit value.
bool randomizeTsClock(const std::filesystem::path& ts, unsigned seed);

struct TrackInfo {
  std::string format;
  int videoTracks = 0, audioTracks = 0;
  std::string videoCodec;
  int profile = -99, level = -99;
  int width = 0, height = 0;
  int sarNum = 0, sarDen = 0;
  double fps = 0;
  int sampleRate = 0, channels = 0;
  std::string audioCodec;
  int64_t durationMs = 0;       // container duration
  int64_t videoDurationMs = 0;  // video track duration
  int64_t audioDurationMs = 0;  // sound track duration
  std::string encodingTool, title;
  int coverWidth = 0, coverHeight = 0;  // the attached picture (cover art); 0 without one
};
bool readTracks(const std::filesystem::path& path, TrackInfo& info);

// ffprobe's length of the file in ms (the command line, an independent reader): the format's
// duration, or where none is declared the end of its last packet; -1 when it cannot tell.
double probedMs(const std::filesystem::path& file);

// Mean absolute level (0-1) of the sound between fromMs and toMs of the track; -1 on failure.
double soundLevel(const std::filesystem::path& path, int64_t fromMs, int64_t toMs);

// The video track's packets: decoding time in seconds and size in bytes, in decoding order.
std::vector<std::pair<double, int>> videoPackets(const std::filesystem::path& path);

// The sound track's packet times in samples of its rate, in file order.
std::vector<int64_t> soundPacketSamples(const std::filesystem::path& path);

// How long the decoded sound lasts (its samples over its rate), in ms; -1 without sound.
int64_t decodedSoundMs(const std::filesystem::path& path);

// The number of pictures the video track decodes to.
int64_t decodedPictures(const std::filesystem::path& path);

// Mean luma of a rectangle of the frame at ms (decoded); -1 on failure.
double meanLuma(const std::filesystem::path& path, int64_t ms, int x, int y, int w, int h);

}  // namespace cliptest
