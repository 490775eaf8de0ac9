// The module's entry: prepares FFmpeg once and hands out the table of its functions.
#include "mediamodule/media_api.h"

#include "internal.h"
#include "free_room.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace clipkit {

namespace {
const lp::media::Host* gHost = nullptr;
}  // namespace

// The TV source is set on the program's side (Movie::SetTvSource).
TvSource* tvSource() { return gHost ? gHost->tvSource() : nullptr; }

AVFrame* cloneFrame(const AVFrame* frame) { return av_frame_clone(frame); }

void freeFrame(AVFrame*& frame) { av_frame_free(&frame); }

}  // namespace clipkit

namespace {

const lp::media::Api kApi{
    .version = lp::media::kApiVersion,
    .runJob = &clipkit::runJob,
    .remux = &clipkit::remux,
    .frameToDib = &clipkit::frameToDib,
    .cloneFrame = &clipkit::cloneFrame,
    .freeFrame = &clipkit::freeFrame,
    .isRegularFile = &clipkit::isRegularFile,
    .volumeRoom = &clipkit::volumeRoom,
    .setLimits = &clipkit::testing::setLimits,
    .isSupport = &Movie::IsSupport,
    .isMP4File2 = &Movie::IsMP4File2,
    .isAVCMainProfile = &Movie::IsAVCMainProfile,
    .isCompatibleMP4 = &Movie::IsCompatibleMP4,
    .isCTNV = &Movie::IsCTNV,
    .getMovieMetaData = &Movie::GetMovieMetaData,
    .getMP4MetaData = &Movie::GetMP4MetaData,
    .getMovieDVRMSMetaData = &Movie::GetMovieDVRMSMetaData,
    .getMovieRBMetaData = &Movie::GetMovieRBMetaData,
    .readMP4Kind = static_cast<bool (*)(const char*, int*, int*, int*)>(&Movie::ReadMP4Property),
    .readMP4Prop = static_cast<bool (*)(const char*, MP4Prop*)>(&Movie::ReadMP4Property),
    .readClip = &Movie::ReadClip,
    .getThumbnail = &Movie::GetThumbnail,
    .getRbThumnail = &Movie::GetRbThumnail,
    .getThumbFolder = &Movie::GetThumbFolder,
    .getThumbPath = &Movie::GetThumbPath,
    .createThumbnailFile = &Movie::CreateThumbnailFile,
    .createExifThumbnail = &Movie::CreateExifThumbnail,
    .createMP4AddFiles = &Movie::CreateMP4AddFiles,
    .coverArtInto = &clipkit::coverArtInto,
};

}  // namespace

// Called once by the loader, before any other thread can reach the table.
extern "C" __attribute__((visibility("default"))) const lp::media::Api* lp_media_module(
    const lp::media::Host* host) {
  clipkit::gHost = host;
  clipkit::quietLogs();
  return &kApi;
}
