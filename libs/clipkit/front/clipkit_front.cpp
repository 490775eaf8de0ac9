// The programs' side of clipkit: what needs FFmpeg runs in the media module, opened at the first
// such call, so that a program starts without FFmpeg's libraries. A missing module reads as
// failed probes and failed conversions.
#include "internal.h"
#include "free_room.h"

#include "mediamodule/media_api.h"
#include "platform/files.h"

using lp::media::Api;
using lp::media::call;

namespace clipkit {

// Both frames are released through the module's freeFrame, and a null frame is skipped, so a
// ConvertShared that never held a frame does not need the module loaded.
ConvertShared::~ConvertShared() {
  if (lastFrame) freeFrame(lastFrame);
  if (shownFrame) freeFrame(shownFrame);
}

// The first argument of each call is what the wrapper answers when the media module cannot be
// used; here that is a null frame.
AVFrame* cloneFrame(const AVFrame* frame) { return call<&Api::cloneFrame>(static_cast<AVFrame*>(nullptr), frame); }

// The frame is taken by reference and handed on to the module as is. Without a loaded module
// nothing is freed.
void freeFrame(AVFrame*& frame) {
  // Only the module makes frames, so it is loaded when there is one.
  if (const Api* table = lp::media::api()) table->freeFrame(frame);
}

// Without the module, a conversion ends as WM_DRP_ERROR with MOVIE_DRP_FAILED, the failure the top
// comment describes.
JobEnd runJob(const ConvertJob& job, ConvertShared& shared) {
  return call<&Api::runJob>(JobEnd{WM_DRP_ERROR, MOVIE_DRP_FAILED}, job, shared);
}

// Without the module, the answer is -16.
int remux(const RemuxRequest& request, int64_t* actualStartMs) {
  return call<&Api::remux>(-16, request, actualStartMs);
}

bool frameToDib(const AVFrame* frame, int sarNum, int sarDen, int width, int height,
                std::vector<uint8_t>& out) {
  return call<&Api::frameToDib>(false, frame, sarNum, sarDen, width, height, out);
}

bool isRegularFile(const char* path) { return call<&Api::isRegularFile>(false, path); }

bool volumeRoom(const fs::path& folder, int64_t written, uint64_t& freeBytes, uint64_t& totalBytes) {
  return call<&Api::volumeRoom>(false, folder, written, freeBytes, totalBytes);
}

namespace {
// This one mutex guards all three test hooks, not only gReserved.
std::mutex gReservedMutex;
std::function<void(const fs::path&)> gReserved;  // the tests' hook for the division made here
std::function<void(const fs::path&)> gCompleted;  // the tests' hook once an output is complete
std::function<void(const fs::path&)> gSourceOpening;  // the tests' hook before a shared source opens

// The hook is copied under the lock and called after the lock is released. A hook may then call
// testing::setLimits without deadlocking, and a replacement made meanwhile does not touch the
// function already running.
void runHook(const std::function<void(const fs::path&)>& held, const fs::path& output) {
  std::function<void(const fs::path&)> hook;
  {
    std::lock_guard<std::mutex> lock(gReservedMutex);
    hook = held;
  }
  if (hook) hook(output);
}
}  // namespace

void reservedHook(const fs::path& output) { runHook(gReserved, output); }

void completedHook(const fs::path& output) { runHook(gCompleted, output); }

void sourceOpeningHook(const fs::path& source) { runHook(gSourceOpening, source); }

// All three hooks are replaced together under the lock, so runHook never sees a mix of old and new
// ones.
void testing::setLimits(const Limits& limits) {
  {
    std::lock_guard<std::mutex> lock(gReservedMutex);
    gReserved = limits.reserved;
    gCompleted = limits.completed;
    gSourceOpening = limits.sourceOpening;
  }
  lp::files::testing::actAsFuseFat(limits.actAsFuseFat);  // a division commits on this side
  // The limits reach the module only if it is already loaded; this call does not open it.
  if (const Api* table = lp::media::api()) table->setLimits(limits);
}

}  // namespace clipkit

// Each Movie method forwards to the module with its own fallback. IsSupport answers 100 without
// the module.
int Movie::IsSupport(const char* path) { return call<&Api::isSupport>(100, path); }

int Movie::IsMP4File2(const char* path, int* profile, int* level, int* kbps, int* fpsX1000) {
  return call<&Api::isMP4File2>(0, path, profile, level, kbps, fpsX1000);
}

// Without the module the answer is 1.
int Movie::IsAVCMainProfile(int profile, int level) {
  return call<&Api::isAVCMainProfile>(1, profile, level);
}

bool Movie::IsCompatibleMP4(const char* path) { return call<&Api::isCompatibleMP4>(false, path); }

bool Movie::IsCTNV(const char* path) { return call<&Api::isCTNV>(false, path); }

// Each metadata reader answers 1 without the module.
int Movie::GetMovieMetaData(const char* path, MovieMetaData* record) {
  return call<&Api::getMovieMetaData>(1, path, record);
}

int Movie::GetMP4MetaData(const char* path, MovieMetaData* record) {
  return call<&Api::getMP4MetaData>(1, path, record);
}

int Movie::GetMovieDVRMSMetaData(const char* path, MovieMetaData* record) {
  return call<&Api::getMovieDVRMSMetaData>(1, path, record);
}

int Movie::GetMovieRBMetaData(int capsuleId, MovieMetaData* record) {
  return call<&Api::getMovieRBMetaData>(1, capsuleId, record);
}

// Both ReadMP4Property overloads answer false without the module.
bool Movie::ReadMP4Property(const char* path, int* kind, int* bitRate, int* fpsX100) {
  return call<&Api::readMP4Kind>(false, path, kind, bitRate, fpsX100);
}

bool Movie::ReadMP4Property(const char* path, MP4Prop* prop) {
  return call<&Api::readMP4Prop>(false, path, prop);
}

// The facts are reset before the call, so a caller reads default ClipFacts when the module is
// missing and -1 comes back.
int Movie::ReadClip(const char* path, ClipFacts* facts, int pictureWidth, int pictureHeight, int64_t positionMs) {
  if (facts) *facts = ClipFacts{};
  return call<&Api::readClip>(-1, path, facts, pictureWidth, pictureHeight, positionMs);
}

// Without the module the answer is -1, as for the other thumbnail calls.
int Movie::GetThumbnail(const char* path, int& width, int& height, int64_t positionMs,
                        std::vector<uint8_t>& bits, int& size) {
  return call<&Api::getThumbnail>(-1, path, width, height, positionMs, bits, size);
}

int Movie::GetRbThumnail(int capsuleId, int width, int height, std::vector<uint8_t>& bits) {
  return call<&Api::getRbThumnail>(-1, capsuleId, width, height, bits);
}

// Without the module both folder and path come back as empty strings.
std::string Movie::GetThumbFolder() { return call<&Api::getThumbFolder>(std::string()); }

std::string Movie::GetThumbPath() { return call<&Api::getThumbPath>(std::string()); }

// Without the module no file name comes back, only an empty string.
std::string Movie::CreateThumbnailFile(const uint8_t* bits, int size, int width, int height) {
  return call<&Api::createThumbnailFile>(std::string(), bits, size, width, height);
}

// Without the module the answer is -1.
int Movie::CreateExifThumbnail(const uint8_t* bits, int size, int width, int height, int flags,
                               const char* path) {
  return call<&Api::createExifThumbnail>(-1, bits, size, width, height, flags, path);
}

// Without the module the answer is -1.
int Movie::CreateMP4AddFiles(const char* path, const uint8_t* bits, int size, int width, int height) {
  return call<&Api::createMP4AddFiles>(-1, path, bits, size, width, height);
}
