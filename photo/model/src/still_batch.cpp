/*
 * Converts a batch on a worker thread: start lowers the thread's priority and runs Run, which
 * walks the copied photos, reports name and number to the sink and converts each one until the
 * sink cancels, the drive letter turns 0 or a result ends the batch. ConvertOneStill builds the
 * parameter block from freshly read settings, downloads picker objects first and turns the result
 * into sink calls through resultEffect. ProgressCallback carries progress and previews back
 * through the context pointer, and the destructor joins the thread.
 */
#include "photo/still_batch.h"

#include "pixkit/pixkit.h"
#include "platform/files.h"

#include <sys/resource.h>
#include <unistd.h>

namespace lp::photo {

namespace {

// The lowest nice value: an idle scheduling class could starve the batch for ever.
constexpr int kWorkerNice = 19;

std::string displayName(const BatchPhoto& photo) {
  if (!photo.title.empty()) return photo.title;
  return std::filesystem::path(photo.path).stem().string();
}

bool decodes(const std::string& path) {
  lp::pixkit::Picture picture;
  return lp::pixkit::probe(QString::fromStdString(path), picture) == lp::pixkit::Result::kOk;
}

}  // namespace

StillBatch::StillBatch(StillBatchSetup setup, const std::atomic<char>& targetDrive,
                       StillBatchSink& sink)
    : setup_(std::move(setup)), targetDrive_(targetDrive), sink_(sink) {}

// Joining here keeps the thread from outliving the members it reads.
StillBatch::~StillBatch() { join(); }

void StillBatch::start() {
  // Set before the thread exists, so running() is already true when start returns.
  running_ = true;
  worker_ = std::thread([this] {
    // Applied inside the thread to its own id, so only the worker is lowered, not the caller.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNice);
    Run();
  });
}

void StillBatch::join() {
  if (worker_.joinable()) worker_.join();
}

void StillBatch::Run() {
  running_ = true;
  const int count = static_cast<int>(setup_.photos.size());
  for (int i = 0; i < count && !sink_.IsCancelled(); ++i) {
    const BatchPhoto& photo = setup_.photos[size_t(i)];
    sink_.SetFileName(displayName(photo));
    batchIndex_ = i;
    sink_.SetPercent(i, 0);
    sink_.SetCurrentFileNumber(i + 1);
    // Read once per photo; 0 means the target has gone, and the batch stops before converting.
    const char drive = targetDrive_;
    if (drive == 0) break;
    // ConvertOneStill has already mapped a lone failure to Err_Still_OK, so only results whose
    // effect ends the batch stop the loop here.
    if (resultEffect(ConvertOneStill(photo, drive)).endBatch) break;
  }
  running_ = false;
}

int StillBatch::ConvertOneStill(const BatchPhoto& photo, char driveLetter) {
  // Read per photo, so a settings change during the batch applies from the next photo on.
  const StillSettings settings = setup_.readSettings ? setup_.readSettings() : StillSettings{};
  std::optional<QSize> recommended;
  if (setup_.useCapability)
    recommended = still_.GetRecommenededSizeFromCapability(photo.path, setup_.stillSize1,
                                                           setup_.stillSize2, setup_.stillSizeKind);
  // Text such as "E:"; the block keeps only the pointer, so this array must outlive the converter
  // call below.
  const char driveText[3] = {driveLetter, ':', '\0'};
  tagEXIFCONV_PARAMERTER params = stillParameters(settings, photo.orientation, recommended, driveText);
  // The static callback finds this batch again through pContext.
  params.pContext = this;
  params.pfnProgress = &StillBatch::ProgressCallback;

  std::string output;
  int result = Err_Still_OK;
  if (photo.contentType == 5) {
    std::string downloaded;
    // A missing downloader or a nonzero download result gives Err_Still_SourceMissing without
    // calling the converter.
    if (!setup_.download || setup_.download(photo.fileName, downloaded, pickerExtension(photo.fileType)) != 0) {
      result = Err_Still_SourceMissing;
    } else {
      result = still_.StillConverter(downloaded, &params, &output);
      // The thumbnail and the downloaded copy are removed whatever the result, but only inside the
      // deletable folders.
      deleteIfDeletable(photo.thumbnailPath);
      deleteIfDeletable(downloaded);
    }
  } else {
    result = still_.StillConverter(photo.path, &params, &output);
  }

  const ResultEffect effect = resultEffect(result);
  if (effect.listOutput) {
    // The output path is posted only for full success with an output that decodes; result 2 or an
    // undecodable file posts an empty output.
    const bool keep = result == Err_Still_OK && !output.empty() && decodes(output);
    sink_.PostConverted(photo.path, keep ? output : std::string());
  }
  if (effect.showError) sink_.ShowStillError(result);
  // A photo that failed alone is skipped; the batch goes on.
  return effect.showError && !effect.endBatch ? Err_Still_OK : result;
}

int StillBatch::ProgressCallback(int current, int total, const StillPreviewInfo* preview,
                                 const void* bits, void* context) {
  auto* batch = static_cast<StillBatch*>(context);
  // Percent of the current photo, for example step 3 of 12 gives 25.
  batch->sink_.SetPercent(batch->batchIndex_, current * 100 / total);
  if (preview && bits) batch->sink_.DrawPreviewDib(*preview, bits);
  // 0 once the sink is cancelled, 1 to go on.
  return batch->sink_.IsCancelled() ? 0 : 1;
}

void StillBatch::deleteIfDeletable(const std::string& path) const {
  if (path.empty()) return;
  for (const auto& folder : setup_.deletableFolders) {
    // A path outside every listed folder stays, so a file the user owns elsewhere is never
    // removed.
    if (lp::files::isInside(path, folder)) {
      unlink(path.c_str());
      return;
    }
  }
}

}  // namespace lp::photo
