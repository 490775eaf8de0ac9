#include "feed_tray/episode_conversion.h"

#include "clipkit/left_output.h"
#include "handover/handover.h"
#include "video/model/file_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace lp::feedtray {

namespace {

bool fileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

}  // namespace

EpisodeConversion::EpisodeConversion(RunState& run, RunJournal& journal, RunHandover& handover,
                                     int progressMs, int finalMs, Hooks hooks)
    : run_(run), journal_(journal), handover_(handover), hooks_(std::move(hooks)) {
  progressTimer_.setInterval(progressMs);
  connect(&progressTimer_, &QTimer::timeout, this, [this] { WriteConvertProgress(false); });
  finalTimer_.setSingleShot(true);
  finalTimer_.setInterval(finalMs);
  connect(&finalTimer_, &QTimer::timeout, this, [this] {
    if (hooks_.converting()) hooks_.finished();
  });
  if (!hooks_.outputTools) hooks_.outputTools = [] { return OutputTools::real(); };
}

bool EpisodeConversion::pickSources() {
  std::lock_guard lock(run_.mutex);
  for (const auto& entry : run_.downloads) {
    int state = entry->item->itemStatus;
    if (state == feeds::kItemDownloaded || state == feeds::kItemConvertingOld) {
      entry->isSource = true;
      sources_.push_back(entry);
    }
  }
  return !sources_.empty();
}

void EpisodeConversion::start() {
  progressTimer_.start();
  ConvertNextDownload();
}

void EpisodeConversion::stop() {
  std::string partial;
  clipkit::OutputClaim claim;
  if (converter_) {
    // Deleting the converter drops the end notice its Stop queues.
    converter_->Stop();
    partial = converter_->GetMp4FilePath();
    claim = converter_->GetOutputClaim();
    converter_.reset();
  }
  progressTimer_.stop();
  finalTimer_.stop();
  // Only the output the stop ended is deleted, and only while its name still holds what the
  // conversion wrote: the save folder is one every member writes.
  if (!partial.empty() && partial == currentOutput_) {
    clipkit::removeStoppedOutput(claim);
    journal_.removeOutput(partial);
  }
  currentOutput_.clear();
}

void EpisodeConversion::clear() {
  sources_.clear();
  nextSource_ = 0;
  currentSource_.reset();
}

void EpisodeConversion::ConvertNextDownload() {
  largestPercent_ = 0;
  converter_ = std::make_unique<Movie>();
  conversionMode_ = Movie::GetCurrentMode();
  currentSource_ = sources_[nextSource_++];
  std::string source;
  {
    std::lock_guard lock(run_.mutex);
    lp::video::ShortenLongFileName(currentSource_->item->itemVideoPath);
    source = currentSource_->item->itemVideoPath;
  }
  // The source's length, read once: the progress is written every few seconds.
  MovieMetaData meta;
  sourceDurationMs_ = Movie::GetMovieMetaData(source.c_str(), &meta) == 0 ? meta.duration : 0;
  if (!progressTimer_.isActive()) progressTimer_.start();
  std::string output;
  Err_Movie started = fileExists(source)
                          ? converter_->ConverterRSSVideo(source.c_str(), output, this)
                          : ERR_MOVIE_NO_SOURCE;
  if (started == ERR_MOVIE_NONE) {
    currentOutput_ = converter_->GetMp4FilePath();
    journal_.addOutput(converter_->GetOutputClaim());
    return;
  }
  // A start that failed made nothing of ours; its end is handled once, after this call.
  QTimer::singleShot(0, this, [this] {
    if (hooks_.converting()) OnEndOfTranscode(kStartFailed);
  });
}

void EpisodeConversion::onMovieNotice(unsigned msg, int code) {
  if (!hooks_.converting()) return;
  // The error codes of 0x1401 (8, 13) are none of the end codes that keep the output.
  OnEndOfTranscode(msg == WM_END_OF_TRANSCODE || msg == WM_DRP_ERROR ? code : MOVIE_DRP_FAILED);
}

void EpisodeConversion::OnEndOfTranscode(int code) {
  progressTimer_.stop();
  const clipkit::OutputClaim claim = converter_ ? converter_->GetOutputClaim() : clipkit::OutputClaim{};
  const lp::Fd folder = converter_ ? converter_->GetOutputFolder() : lp::Fd{};
  converter_.reset();
  // From here on the output is no longer the conversion's: a stop must not delete it.
  std::string output = std::move(currentOutput_);
  currentOutput_.clear();
  std::vector<std::string> files;
  if (code == MOVIE_END_DONE || code == MOVIE_END_STOPPED || code == MOVIE_END_SIZE_LIMIT) {
    OutputTools tools = hooks_.outputTools();
    auto divide = tools.divide;
    std::vector<std::string> placeholders;
    tools.divide = [&](int in, const std::string& source, const std::string& target, int64_t& position,
                       int64_t partMs, bool lastPart, const std::string& title) {
      const std::string placeholder = (std::filesystem::path(output).parent_path() / target).string();
      journal_.add(RunJournal::kPlaceholder, placeholder);
      placeholders.push_back(placeholder);
      return divide(in, source, target, position, partMs, lastPart, title);
    };
    files = FinishConvertedOutput(folder.get(), output, conversionMode_, ReadDivideSettings(), tools);
    for (const auto& placeholder : placeholders)
      journal_.remove(RunJournal::kPlaceholder, placeholder);
  } else if (code != kStartFailed && !output.empty()) {
    // Only while its names still hold what the conversion wrote: the save folder is one every
    // member writes, and the converter may have given the names up already.
    clipkit::removeStoppedOutput(claim);
  }
  std::string url;
  {
    std::lock_guard lock(run_.mutex);
    currentSource_->converted = true;
    currentSource_->output = files.empty() ? std::string() : files.front();
    url = currentSource_->item->itemUrl;
  }
  handover_.addConverted(url, files);
  journal_.removeOutput(output);
  if (nextSource_ < sources_.size()) {
    ConvertNextDownload();
    return;
  }
  WriteConvertProgress(true);
  finalTimer_.start();
}

void EpisodeConversion::WriteConvertProgress(bool final) {
  if (run_.updateState != kConverting || !currentSource_) return;
  int percent = largestPercent_;
  if (!final) {
    if (sourceDurationMs_ <= 0) return;
    int64_t position = converter_ ? converter_->GetPos() : 0;
    percent = std::max<int>(largestPercent_, static_cast<int>(position * 100 / sourceDurationMs_));
    largestPercent_ = percent;
  }
  std::lock_guard lock(run_.mutex);
  for (const auto& entry : run_.downloads) {
    int state = entry->item->itemStatus;
    if (state != feeds::kItemDownloaded && state != feeds::kItemTrayConverting) continue;
    entry->item->itemStatus =
        !final && entry == currentSource_ ? feeds::kItemTrayConverting : feeds::kItemDownloaded;
  }
  handover::WriteStatusFile(StatusFilePath(kVideoUrlFile),
                            ConvertProgressText(run_.downloads, currentSource_.get(), percent, final));
}

}  // namespace lp::feedtray
