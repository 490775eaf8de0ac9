// Movie: the suite's video conversion library on FFmpeg. Every video road of the suite (the
// video page, the command-line dialog, FeedTray, the TV converters) converts through it.
//
// Starts return at once; the work runs on a worker thread of the object. Each started
// conversion sends exactly one notice to its owner (see MovieNoticeSink): 0x1400 with end code
// 1 (done), 2 (stopped, output kept) or 4 (4 GiB limit reached, output kept), or 0x1401 with an
// error code. The probes (IsSupport, IsMP4File2, metadata, thumbnails) are callable from any
// thread, also while the same object converts. No exception leaves this library.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipkit/left_output.h"
#include "platform/fd.h"

namespace fileprops {
class CFileInfo;
}

namespace clipkit {
class TvSource;
struct ConvertJob;
struct ConvertShared;
class OutputFiles;

// A source video opened once for reading: the probes, the conversion, the thumbnail and the
// metadata read this one open file, whatever becomes of its name afterwards. Only a regular file
// is held (checked on the descriptor); it is opened O_NONBLOCK, so a FIFO at the name never
// blocks the open.
class SourceFile {
 public:
  SourceFile() = default;
  // A file the user named, as it stands.
  static SourceFile open(const std::string& path);
  // A file below a folder other accounts can write: its folder through the shared-folder gate
  // (below a place of the table each folder is reached without following a link and checked),
  // the file by that folder's descriptor without following a link. Invalid (with errno set)
  // when a link, a FIFO or anything but a regular file stands at a step.
  static SourceFile openShared(const std::string& path);
  // name, a single entry of folder (held by descriptor), without following a link; path is
  // what messages and lists show.
  static SourceFile openAt(int folder, const std::string& name, std::string path);

  bool valid() const { return file_.valid(); }
  int fd() const { return file_.get(); }
  // The name it was opened by: for messages and lists only.
  const std::string& path() const { return path_; }
  // A name of the open file itself for readers that take a path (/proc/self/fd/N): the kernel
  // reaches that very file through it, whatever has become of the folders it was found in.
  std::string name() const;

 private:
  lp::Fd file_;
  std::string path_;
};
}  // namespace clipkit

// Notice message ids (the library's window messages).
inline constexpr unsigned WM_END_OF_TRANSCODE = 0x1400;
inline constexpr unsigned WM_DRP_ERROR = 0x1401;

// End codes of WM_END_OF_TRANSCODE.
inline constexpr int MOVIE_END_DONE = 1;
inline constexpr int MOVIE_END_STOPPED = 2;  // Stop, or the target nearly full
inline constexpr int MOVIE_END_SIZE_LIMIT = 4;  // the output would pass 4 GiB - 1
// Error codes of WM_DRP_ERROR.
inline constexpr int MOVIE_DRP_FAILED = 8;         // writing or encoding failed
inline constexpr int MOVIE_DRP_SOURCE_BROKEN = 13;  // the source stopped being readable
// The finished output could not be put under its name: the file system has no rename that never
// replaces (nor hard links), keeps owners and modes, and the folder is one other accounts can
// change, so the rename could replace another account's file.
inline constexpr int MOVIE_DRP_UNSAFE_RENAME = 16;

// The owner of a conversion ("notify window"). When the sink is also a QObject, notices are
// delivered on that object's thread through its event loop; any other sink is called on the
// worker thread and must be thread-safe itself (MovieNoticeQueue is). No notice is delivered
// after the Movie that sent it is destroyed.
class MovieNoticeSink {
 public:
  virtual ~MovieNoticeSink() = default;
  virtual void onMovieNotice(unsigned msg, int code) = 0;
};

// A thread's own message queue for owners without an event loop (a conversion thread).
class MovieNoticeQueue : public MovieNoticeSink {
 public:
  struct Notice {
    unsigned msg = 0;
    int code = 0;
  };
  void onMovieNotice(unsigned msg, int code) override;
  // Takes one notice; false when none arrived within timeoutMs.
  bool take(Notice& out, int timeoutMs);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Notice> notices_;
};

// Result of the starts: 0 started, else the reason (texts of ShowMovieError).
enum Err_Movie : int {
  ERR_MOVIE_NONE = 0,
  ERR_MOVIE_PARAM = 1,        // a missing or impossible parameter
  ERR_MOVIE_BUSY = 2,         // this object converts already
  ERR_MOVIE_FORMAT = 3,       // the source is not a video the library converts
  ERR_MOVIE_NO_FOLDER = 4,    // the target folder is missing
  ERR_MOVIE_NO_SOURCE = 5,    // the source is missing
  ERR_MOVIE_MEMORY = 6,       // out of memory
  ERR_MOVIE_NO_ROOM = 7,      // not enough room on the target
  ERR_MOVIE_FAILED = 8,       // any other failure
  ERR_MOVIE_PROTECTED = 9,    // a protected source (TV capsule refused)
  ERR_MOVIE_NO_DECODER = 14,  // no decoder for the source
};

// The parameter block of Clipwright and ConverterRBCapsule, zero-filled by the caller
// (the default member values). The caller owns the texts.
struct _tagMP4CONV_PARAM {
  uint32_t size = sizeof(_tagMP4CONV_PARAM);
  int32_t quality = 0;          // MOVIE_QUALITY 0-8, or -1: re-mux the span without re-encoding
  uint8_t toPC = 0;             // 1: into the save folder
  const char* driveText = nullptr;   // "X:" of the target device
  const char* saveFolder = nullptr;  // SAVE_FOLDER (or the temporary folder)
  const char* title = nullptr;       // written into the output's metadata
  const char* dateText = nullptr;    // "YYYY/MM/DD hh:mm:ss", written into the metadata
  int32_t capsuleId = 0;
  MovieNoticeSink* notifyWindow = nullptr;
  const char* password = nullptr;  // content-picker items; not used on this platform
  const char* objectId = nullptr;  // content-picker items; not used on this platform
  int32_t contentsType = 0;
  uint8_t remainingPart = 0;
  int32_t length = 0;          // ms to convert from start; 0 or less: to the end
  int64_t start = 0;           // ms in the source
  uint8_t lastPiece = 0;       // converts a remainder under one second with the piece
  int32_t divisionLength = 0;  // informational; the library never divides on its own
  int32_t sound = 0;           // MOVIE_SOUND: 0 stereo, 1 mono, 2 silent
  int32_t squeezed = 2;        // MOVIE_SQUEEZED: 3 fills the frame, anything else letterboxes
  int32_t codecClass = 0;      // kind of the source for quality -1: 0 MPEG-4, 1 AVC Main, 2 AVC Baseline
};

// Metadata of a video, zeroed by the caller.
struct MovieMetaData {
  int32_t width = 0;
  int32_t height = 0;
  int32_t videoBitRate = 0;  // kbit/s
  int32_t audioBitRate = 0;  // kbit/s
  int32_t duration = 0;      // ms
  int32_t frameRate = 0;     // frames per second x 1000
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // recording date
  int32_t audioSampleRate = 0;  // Hz
  std::string title;            // capsules: the item's path
  int32_t titleLength = 0;      // bytes of title
  std::string videoCodec;       // "H.264 Main", "MPEG-4 Simple", ...
  std::string audioCodec;       // "MPEG-4 AAC LC", ...
};

// Video codec types of MP4Prop.
enum : int32_t {
  MP4PROP_CODEC_NONE = 0,
  MP4PROP_CODEC_MPEG4_SIMPLE = 1,  // levelCode is the Simple Profile level
  MP4PROP_CODEC_MPEG4_OTHER = 2,   // any other MPEG-4 Part 2 profile
  MP4PROP_CODEC_AVC = 3,           // profileCode 12 Main, 13 Baseline, 14 another AVC profile
};
inline constexpr int32_t MP4PROP_PROFILE_AVC_MAIN = 12;
inline constexpr int32_t MP4PROP_PROFILE_AVC_BASELINE = 13;
inline constexpr int32_t MP4PROP_PROFILE_AVC_OTHER = 14;
inline constexpr uint32_t MP4PROP_AUDIO_MP4A = 0x6D703461;  // 'mp4a'

// Properties of an MP4 file.
struct MP4Prop {
  uint8_t valid = 0;          // 1: an MP4 (or QuickTime) file that could be read
  int32_t videoCodecType = 0;
  int32_t profileCode = 0;
  int32_t levelCode = 0;      // AVC level_idc (30 = 3.0), MPEG-4 level number
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRate = 0;      // frames per second x 100
  int32_t videoBitRate = 0;   // bit/s
  int32_t duration = 0;       // ms
  uint8_t videoValid = 0;     // 1: a video track that the library decodes and a player can show
                              //   as stored (not turned by a display rotation, not fragmented)
  uint32_t audioTag = 0;      // sample entry tag of the audio track as a 32-bit value
  int32_t audioSampleRate = 0;
  int32_t audioChannels = 0;
};

// What the pages keep of a clip, read through one open of it (Movie::ReadClip): the answers
// the separate probes would give, each under the probe's name.
struct ClipFacts {
  int support = 100;        // IsSupport
  int metaDataResult = 1;   // GetMovieMetaData's result; 0: metaData holds the record
  MovieMetaData metaData;
  int mp4Kind = 0;          // IsMP4File2 and its outputs
  int profile = 0, level = 0, kbps = 0, fpsX1000 = 0;
  bool ownOutput = false;   // IsCTNV
  bool mp4Read = false;     // ReadMP4Property's result; true: mp4 holds the properties and the
  MP4Prop mp4;              // short form its kind, bit/s and fps x 100
  int mp4ShortKind = 0, mp4BitRate = 0, mp4FpsX100 = 0;
  int64_t sizeBytes = 0;    // the file's size as it was read
  // The key frame at or before the position asked, as GetThumbnail makes its pictures, when a
  // picture was asked and could be made.
  std::vector<uint8_t> picture;
  int pictureWidth = 0, pictureHeight = 0;
};

class Movie {
 public:
  Movie();
  ~Movie();
  Movie(const Movie&) = delete;
  Movie& operator=(const Movie&) = delete;

  // --- Conversions -------------------------------------------------------------------------
  // Converts file per the block (or copies it byte for byte when copyOnly). fileInfo is not
  // needed by this library and may be null.
  Err_Movie Clipwright(const char* file, _tagMP4CONV_PARAM* param, fileprops::CFileInfo* fileInfo,
                       bool copyOnly);
  // The same for a source opened already: the conversion reads that open file.
  Err_Movie Clipwright(const clipkit::SourceFile& source, _tagMP4CONV_PARAM* param,
                       fileprops::CFileInfo* fileInfo, bool copyOnly);
  // Converts the TV capsule of param->capsuleId.
  Err_Movie ConverterRBCapsule(_tagMP4CONV_PARAM* param);
  // Converters without a parameter block: profile, sound and squeeze from the movie settings
  // hand-over file; output into SAVE_FOLDER. outputPath receives the final output name.
  Err_Movie ConverterRSSVideo(const char* source, std::string& outputPath, MovieNoticeSink* owner);
  Err_Movie ConverterRecordedMCE(const char* source, std::string& outputPath, MovieNoticeSink* owner,
                                 int64_t startMs, int64_t lengthMs);
  Err_Movie ConverterVideo(const char* source, std::string& outputPath, MovieNoticeSink* owner);
  Err_Movie ConverterRecordedMCE(const clipkit::SourceFile& source, std::string& outputPath,
                                 MovieNoticeSink* owner, int64_t startMs, int64_t lengthMs);
  Err_Movie ConverterVideo(const clipkit::SourceFile& source, std::string& outputPath, MovieNoticeSink* owner);

  // Source ms up to which output is written (0 until the first frame is written).
  int64_t GetPos() const;
  // Copies the frame last written as width x height 24-bit BGR, bottom-up, letterboxed.
  // 0 when copied, a negative value when there is no frame.
  int GetCurrentImage(std::vector<uint8_t>& buffer, int& size, int width, int height);
  // Stops a running conversion; returns after the output is closed and the end notice (code 2)
  // is queued. Nothing happens when no conversion runs.
  void Stop();
  // End of a batch: frees what the last conversion kept.
  void ReleaseTransCode();

  // The output being written and the output of the last start: the final ".MP4" name; empty
  // when the run kept nothing (a failure, a stopped copy, no picture written).
  std::string GetConvertFile() const;
  std::string GetMp4FilePath() const;
  // What the last start reserved, for a journal that outlives a killed run: empty before, and
  // once the run ended keeping nothing.
  clipkit::OutputClaim GetOutputClaim() const;
  // The folder the last output was written in, as the conversion held it (checked by the
  // shared-folder gate when it is a shared one): a new descriptor of the caller's, invalid when
  // the run kept nothing. The steps after the run reach the output through it and the *At forms
  // below, never by its path again: a member may exchange a folder above the save folder.
  lp::Fd GetOutputFolder() const;
  // Why the last start or its run failed where the code does not tell: a save folder the
  // shared-folder check refused (at the start, or at the commit when a member exchanged it
  // meanwhile), with the repair to run. Empty otherwise.
  std::string GetFailureReason() const;
  // Folder number ("<nnn>MNV01") of the last output.
  int GetMaxNum() const;
  // MOVIE_QUALITY of the hand-over file (the converters without a parameter block).
  static int GetCurrentMode();
  // Text of an end or error code.
  static std::string GetErrMsg(int code);

  // --- Room on a target -------------------------------------------------------------------
  // Seconds of output that still fit on drive ("X:"; empty: the save folder) at the rate the
  // batches write: the profile of the user's MOVIE_QUALITY, whatever bitRateClass the caller
  // passes (a profile or the source's bit-rate class 0-3). Only without a profile (outputs
  // copied from their source) does the class tell the rate. Never below 0.
  static int64_t GetDivieDuration(const char* drive, int bitRateClass);

  // --- Probes -------------------------------------------------------------------------------
  // 0 when the file is a video the library converts, else 4 missing, 1 not a video (also anything
  // but a regular file), 10 empty, 12 truncated, 14 no decoder, 5 recognised but refused
  // (protected), 15 took too long to examine (more to read before its first picture than a probe
  // reads, or a read that stalled), 100 other.
  static int IsSupport(const char* path);
  // 2 MPEG-4 Simple Profile, 3 AVC Main, 4 AVC Baseline, 1 another readable video (also one
  // shown rotated), 0 unreadable; outputs (each may be null): profile, level, video kbit/s, fps x 1000.
  static int IsMP4File2(const char* path, int* profile, int* level, int* kbps, int* fpsX1000);
  // Refines IsMP4File2's kind from its profile and level: 3 Main, 4 Baseline, else 1.
  static int IsAVCMainProfile(int profile, int level);
  // True for an MP4 of one of the three kinds.
  static bool IsCompatibleMP4(const char* path);
  // True only for files this library wrote.
  static bool IsCTNV(const char* path);
  // 0 success, 1 when the file is no readable video (GetMP4MetaData: no MP4). Our own files
  // declare their profile's nominal video rate. Capsules: the TV source's title.
  static int GetMovieMetaData(const char* path, MovieMetaData* record);
  static int GetMP4MetaData(const char* path, MovieMetaData* record);
  static int GetMovieDVRMSMetaData(const char* path, MovieMetaData* record);
  static int GetMovieRBMetaData(int capsuleId, MovieMetaData* record);
  // Kind (2, 3, 4, else 1: also for a video the record's videoValid refuses), video bit/s and
  // frame rate x 100; false when not an MP4.
  static bool ReadMP4Property(const char* path, int* kind, int* bitRate, int* fpsX100);
  static bool ReadMP4Property(const char* path, MP4Prop* prop);
  // Reads a clip once: fills facts with what IsSupport, GetMovieMetaData, IsMP4File2, IsCTNV
  // and ReadMP4Property answer and, when pictureWidth and pictureHeight are above 0, the list's
  // picture at that size: the key frame at or before positionMs (the last one when the video is
  // shorter), a single picture decoded, where GetThumbnail decodes up to the exact frame; all
  // from one open of the file.
  // 0 when the file opened as media, else -1 (facts then hold the probes' answers for a file
  // that does not open).
  static int ReadClip(const char* path, ClipFacts* facts, int pictureWidth, int pictureHeight,
                      int64_t positionMs);
  // 0 while the capsule can be converted.
  static int IsValidRBCapsule(int capsuleId);
  // Path of the recording a TV content id stands for; empty when none.
  static std::string ResolveContentID(const char* contentId);
  // The all-users hand-over list: none on this platform (0).
  static int GetAllUsersInfoFileName(std::string& path);

  // --- Pictures (24-bit BGR, bottom-up rows) ------------------------------------------------
  // The frame at positionMs (the last one when the video is shorter). width and height are
  // in/out: a value not above 0 means 160 x 120. 0 success, else -1.
  static int GetThumbnail(const char* path, int& width, int& height, int64_t positionMs,
                          std::vector<uint8_t>& bits, int& size);
  static int GetRbThumnail(int capsuleId, int width, int height, std::vector<uint8_t>& bits);
  // Writes the pixels as a picture file in the per-user thumbnail folder; its path, or empty.
  static std::string CreateThumbnailFile(const uint8_t* bits, int size, int width, int height);
  // The per-user thumbnail folder: the only place whose thumbnails the program deletes.
  static std::string GetThumbFolder();
  // A new, reserved name in the per-user thumbnail folder (never ".bmp").
  static std::string GetThumbPath();
  // Writes the pixels as a picture file at path. 0 success, else -1.
  static int CreateExifThumbnail(const uint8_t* bits, int size, int width, int height, int flags,
                                 const char* path);

  // --- After the run -------------------------------------------------------------------------
  // Embeds the picture as cover art into the MP4 in place. 0 success, else negative.
  static int CreateMP4AddFiles(const char* path, const uint8_t* bits, int size, int width, int height);
  // Copies [position, position + partLength) of source into target (an existing placeholder)
  // without re-encoding, cut at key frames; to the end when lastPart. position receives the
  // piece's actual start. 0 success, -1 source unreadable, -17 no safe rename onto the target
  // there (see MOVIE_DRP_UNSAFE_RENAME), -16 any other failure.
  static int DivideMP4(const char* source, const char* target, int64_t& position, int64_t partLength,
                       bool lastPart, const char* title);

  // --- The same for a source opened already (SourceFile) -------------------------------------
  static int IsSupport(const clipkit::SourceFile& source);
  static int GetMovieMetaData(const clipkit::SourceFile& source, MovieMetaData* record);
  static int ReadClip(const clipkit::SourceFile& source, ClipFacts* facts, int pictureWidth, int pictureHeight,
                      int64_t positionMs);
  static int GetThumbnail(const clipkit::SourceFile& source, int& width, int& height, int64_t positionMs,
                          std::vector<uint8_t>& bits, int& size);

  // --- The same for a file in a folder held by descriptor ------------------------------------
  // name is a single entry of folder; the file is opened once, without following a link, and
  // only a regular file is used. Results as the forms by path give them.
  static int GetMovieMetaDataAt(int folder, const char* name, MovieMetaData* record);
  static int GetMP4MetaDataAt(int folder, const char* name, MovieMetaData* record);
  static int GetThumbnailAt(int folder, const char* name, int& width, int& height, int64_t positionMs,
                            std::vector<uint8_t>& bits, int& size);
  static int CreateMP4AddFilesAt(int folder, const char* name, const uint8_t* bits, int size, int width,
                                 int height);
  // source and target (the placeholder) both lie in folder.
  static int DivideMP4At(int folder, const char* source, const char* target, int64_t& position,
                         int64_t partLength, bool lastPart, const char* title);

  // The TV-source back end (absent on a real machine). Not owned.
  static void SetTvSource(clipkit::TvSource* source);

 private:
  Err_Movie start(const std::string& source, const clipkit::ConvertJob& job, MovieNoticeSink* owner,
                  std::string* outputPath);
  void joinWorker();
  // Clears what the last start left for its getters (output, claim, failure).
  void forgetLastStart();
  Err_Movie clipwright(const clipkit::SourceFile& source, _tagMP4CONV_PARAM* param, bool copyOnly);
  // Copies the piece of source (a readable path) into the placeholder files stand for.
  static int divide(const char* source, const std::shared_ptr<clipkit::OutputFiles>& files, int64_t& position,
                    int64_t partLength, bool lastPart, const char* title);

  std::shared_ptr<std::atomic<bool>> alive_;  // false once destroyed: queued notices are dropped
  std::shared_ptr<clipkit::ConvertShared> shared_;
  std::thread worker_;
  mutable std::mutex mutex_;  // guards the members below and the start/stop sequence
  std::mutex stopMutex_;
  std::string outputPath_;
  clipkit::OutputClaim claim_;
  lp::Fd outputFolder_;  // the folder the last start reserved its output in
  std::string failure_;
  int maxNum_ = 100;
};
