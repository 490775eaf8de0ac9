// The worker of a photo conversion batch, apart from any window: it converts a copy of the
// selected photos taken at the batch's start, one after another, and reaches the page only
// through a sink whose calls are safe from the worker thread.
#pragma once

#include "photo/batch.h"
#include "photokit/Still.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lp::photo {

// The progress dialog and the page as the worker sees them.
class StillBatchSink {
 public:
  virtual ~StillBatchSink() = default;
  virtual void SetFileName(const std::string& name) = 0;
  virtual void SetPercent(int index, int percent) = 0;
  virtual void SetCurrentFileNumber(int number) = 0;
  virtual bool IsCancelled() = 0;
  // A copy of the picture being converted (the bits live only during the call).
  virtual void DrawPreviewDib(const StillPreviewInfo& info, const void* bits) = 0;
  // Shows a result's message on the user-interface thread and returns after it was closed.
  virtual void ShowStillError(int code) = 0;
  // The converted notice (10003): source path, output path or empty.
  virtual void PostConverted(const std::string& source, const std::string& output) = 0;
};

// What the worker knows of one photo, copied at the batch's start.
struct BatchPhoto {
  std::string path;
  std::string title;
  int orientation = 0;
  int contentType = 1;
  std::string fileName{};     // picker objects: the name to download under
  std::string fileType{};     // picker objects: the type text
  std::string thumbnailPath{};  // picker objects: their local thumbnail
};

// Fetches a picker object into a local file (DownLoadStill): 0 and the file's path on success.
using StillDownloader = std::function<long(const std::string& name, std::string& downloaded,
                                           const std::optional<std::string>& extension)>;

struct StillBatchSetup {
  std::vector<BatchPhoto> photos;
  std::function<StillSettings()> readSettings;  // read again for each photo
  bool useCapability = false;
  unsigned stillSize1 = 0, stillSize2 = 0, stillSizeKind = 0;
  StillDownloader download;                     // none: picker objects cannot be fetched
  // The only folders whose files the batch deletes (picker folders, thumbnail folder).
  std::vector<std::filesystem::path> deletableFolders;
};

class StillBatch {
 public:
  // targetDrive is the page's drive letter, changed by the drive poll while the batch runs.
  StillBatch(StillBatchSetup setup, const std::atomic<char>& targetDrive, StillBatchSink& sink);
  ~StillBatch();

  // Starts the worker at the lowest priority; running() turns false when it ends.
  void start();
  bool running() const { return running_; }
  // Waits for the worker; the cancel state of the sink ends it after the current step.
  void join();

  // The worker's body (StillConvertThread), also callable on the caller's thread.
  void Run();
  // One photo: the result after the effects of resultEffect were applied.
  int ConvertOneStill(const BatchPhoto& photo, char driveLetter);

 private:
  static int ProgressCallback(int current, int total, const StillPreviewInfo* preview,
                              const void* bits, void* context);
  void deleteIfDeletable(const std::string& path) const;

  StillBatchSetup setup_;
  const std::atomic<char>& targetDrive_;
  StillBatchSink& sink_;
  Still still_;
  int batchIndex_ = 0;
  std::atomic<bool> running_{false};
  std::thread worker_;
};

}  // namespace lp::photo
