// The enclosure fetch the feed panel and FeedTray share: an episode's body goes to a
// temporary file in its channel folder and takes the first free name of the episode's
// ("<base><ext>", else "<base>(1)<ext>", "<base>(2)<ext>" ...) only when it is complete, so a
// failed or cancelled download never leaves a file under an episode's name, and a name is
// never taken from a file that appeared meanwhile.
#pragma once

#include "feeds/feed_settings.h"
#include "feeds/rss_http_get.h"

#include <functional>
#include <mutex>
#include <string>

namespace lp::feeds {

// The first name of base + extension in folder that no file holds now.
std::string FirstFreeEnclosurePath(const std::string& folder, const std::string& base,
                                   const std::string& extension);

class EnclosureFetch {
 public:
  // observer (not owned, may be null) sees the headers and each block on the fetching thread.
  EnclosureFetch(FeedSettings& settings, DownloadObserver* observer);
  EnclosureFetch(const EnclosureFetch&) = delete;
  EnclosureFetch& operator=(const EnclosureFetch&) = delete;

  // Downloads url, named by the feed at feedUrl, into folder under the episode's name: the
  // downloader's result (bounded by the enclosure rule, no total time, and by the volume's
  // free space at the start: 5 when none is free; 2 for a url into this machine from a feed
  // elsewhere), or 4 when stillWanted() said no before the rename. On 0 finalPath names the
  // file. onTemporary, when given, hears the temporary name before the file is made (a crash
  // journal keeps it).
  int Fetch(const std::string& url, const std::string& feedUrl, const std::string& folder,
            const std::string& base,
            const std::string& extension, std::string& finalPath,
            const std::function<bool()>& stillWanted = {},
            const std::function<void(const std::string&)>& onTemporary = {});

  // Of the last fetch that ended with kHttpFailed: whether the server was never reached.
  HttpFailure lastFailure() const { return get_.lastFailure(); }

  // From any thread: the running fetch ends with 4 (also while the server sends nothing).
  void Cancel() { get_.Cancel(); }

 private:
  CRSSHttpGet get_;
};

// Removes what a fetch that never ended left of its temporary file (the downloader's part
// files beside it included).
void RemoveEnclosureTemporary(const std::string& temporaryPath);

}  // namespace lp::feeds
