// CRSSHttpGet: fetches one http or https URL into a local file for the feed code (feed
// files, OPML feeds, channel pictures), through the proxy the feed settings choose.
#pragma once

#include "feeds/feed_settings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace lp::feeds {

// Results of CRSSHttpGet::Download.
enum RssHttpResult : int {
  kHttpDone = 0,          // the body is in the target file
  kHttpBadScheme = 1,     // not an http or https URL
  kHttpFailed = 2,        // URL too long, network or HTTP failure (a 206 too), stalled or
                          // overlong transfer, a redirect (or a remote feed's enclosure)
                          // into this machine from elsewhere
  kHttpFileFailed = 3,    // the target (or its temporary file) could not be created or written
  kHttpCancelled = 4,     // Cancel was called; the target is as it was
  kHttpTooLarge = 5,      // the body (announced, or decoded as received) exceeds the bound
};

// Where a download that ended with kHttpFailed at the network stopped.
enum class HttpFailure {
  kNone,        // no network failure (a URL refused before any connection included)
  kConnecting,  // no answer came: host or proxy not found, connection refused, reset or timed
                // out, secure connection not set up, closed before an answer
  kAnswered,    // after the server answered: HTTP status, refused redirect, broken transfer
};

// The largest feed file (and OPML file) downloaded or read: above the largest real podcast
// feeds (about 20 MB), and small enough that its parse tree stays within about 300 MB even
// for a file of nothing but empty elements. The bound of a download when the caller gives none.
constexpr int64_t kMaxFeedFileBytes = 20 * 1000 * 1000;
constexpr int kMaxUrlLength = 2083;

// When a download gives up (result 2): after `total` in all (zero: never), or once fewer
// than `lowSpeedBytes` per second arrived for `lowSpeedTime`.
struct DownloadBounds {
  std::chrono::seconds total;
  long lowSpeedBytes;
  std::chrono::seconds lowSpeedTime;
};

// Feed files, OPML files and channel pictures are small: a server that dribbles one must
// not hold a worker and its claim for longer than two minutes.
constexpr DownloadBounds kFeedDownloadBounds{std::chrono::seconds(120), 1,
                                             std::chrono::seconds(30)};
// An episode may take hours on a slow line; only a transfer that has all but stopped ends.
constexpr DownloadBounds kEnclosureDownloadBounds{std::chrono::seconds(0), 1024,
                                                  std::chrono::seconds(60)};

// Watches a transfer on the downloading thread (enclosure downloads keep an item's size and
// percentage current and check the answer). Returning false ends the download with
// kHttpCancelled, the target untouched.
class DownloadObserver {
 public:
  virtual ~DownloadObserver() = default;
  // After the headers of the final 2xx answer, before any body: the announced length, or -1.
  virtual bool onHeaders(int64_t announced) = 0;
  // After each block is written: the body bytes received so far.
  virtual bool onBlock(int64_t received) = 0;
};

class CRSSHttpGet {
 public:
  explicit CRSSHttpGet(FeedSettings& settings, DownloadBounds bounds = kFeedDownloadBounds);
  CRSSHttpGet(const CRSSHttpGet&) = delete;
  CRSSHttpGet& operator=(const CRSSHttpGet&) = delete;

  // Downloads url into targetPath: the body goes to a temporary file beside the target and
  // replaces the target only when complete, so a failed or cancelled download leaves the
  // target as it was. sizeLimit > 0 bounds the body, else kMaxFeedFileBytes applies.
  // feedUrl, when given, is the feed that named url (an enclosure's): a url that reaches
  // this machine, by its text or, without a proxy, by the address its name resolves to, is
  // then refused (2) unless that feed's URL reaches it too.
  int Download(const std::string& url, const std::string& targetPath, int64_t sizeLimit = -1,
               const std::string& feedUrl = {});

  // 0 for an http or https URL of at most 2083 characters, 2 when longer, 1 otherwise.
  static int ValidateUrl(const std::string& url);

  // The observer of the following downloads (not owned; null for none).
  void SetObserver(DownloadObserver* observer) { observer_ = observer; }

  // May be called from any thread; the running (or next) download ends with 4.
  void Cancel() { cancel_ = true; }

  // Of the last download, read on the thread that ran it.
  HttpFailure lastFailure() const { return lastFailure_; }

  uint64_t totalSize() const { return totalSize_; }
  uint64_t downloadedSize() const { return downloadedSize_; }

 private:
  friend struct TransferState;
  // feedElsewhere: a remote feed named url, so no connection may reach this machine.
  int DownloadUrlToFile(const std::string& url, const std::string& targetPath, int64_t limit,
                        bool feedElsewhere);

  FeedSettings& settings_;
  DownloadBounds bounds_;
  DownloadObserver* observer_ = nullptr;
  std::atomic<bool> cancel_{false};
  HttpFailure lastFailure_ = HttpFailure::kNone;
  std::atomic<uint64_t> totalSize_{0};
  std::atomic<uint64_t> downloadedSize_{0};
};

}  // namespace lp::feeds
