// The feed downloader on libcurl: one easy handle per download, body to a temporary file
// beside the target, renamed over it only when the whole body arrived.
#include "feeds/rss_http_get.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace lp::feeds {

namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Wipes a secret before its memory is given back.
void wipe(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

struct EasyHandle {
  CURL* curl = curl_easy_init();
  ~EasyHandle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

// A temporary file beside the target, removed unless committed.
class PartFile {
 public:
  explicit PartFile(const std::string& target) {
    std::string folder = ".";
    std::string name = target;
    if (auto slash = target.rfind('/'); slash != std::string::npos) {
      folder = slash == 0 ? "/" : target.substr(0, slash);
      name = target.substr(slash + 1);
    }
    if (name.size() > 200) name.resize(200);
    path_ = folder + "/." + name + ".part-XXXXXX";
    int fd = mkostemp(path_.data(), O_CLOEXEC);
    if (fd < 0) {
      path_.clear();
      return;
    }
    file_ = fdopen(fd, "wb");
    if (!file_) {
      ::close(fd);
      ::unlink(path_.c_str());
      path_.clear();
    }
  }
  ~PartFile() {
    if (file_) fclose(file_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  FILE* file() const { return file_; }

  // Flushes the body to disk and puts it in place of the target.
  bool commit(const std::string& target) {
    bool ok = fflush(file_) == 0 && fsync(fileno(file_)) == 0;
    ok = fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (!ok || ::rename(path_.c_str(), target.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  std::string path_;
  FILE* file_ = nullptr;
};

bool isSuccess(long status) { return status >= 200 && status <= 299; }

}  // namespace

struct TransferState {
  CRSSHttpGet* owner = nullptr;
  CURL* curl = nullptr;
  FILE* file = nullptr;
  int64_t limit = 0;
  bool tooLarge = false;
  bool writeFailed = false;
  bool badStatus = false;
  bool cancelled = false;

  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  curl_off_t announced() const {
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<TransferState*>(user);
    size_t bytes = size * count;
    // At the end of the final response's headers the announced length is known.
    bool endOfHeaders = bytes <= 2 && (bytes == 0 || data[0] == '\r' || data[0] == '\n');
    if (endOfHeaders && isSuccess(self->status())) {
      curl_off_t length = self->announced();
      self->owner->totalSize_ = length >= 0 ? static_cast<uint64_t>(length) : 1;
      if (length > self->limit) {
        self->tooLarge = true;
        return 0;
      }
      if (self->owner->observer_ && !self->owner->observer_->onHeaders(length)) {
        self->cancelled = true;
        return 0;
      }
    }
    return bytes;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<TransferState*>(user);
    size_t bytes = size * count;
    if (self->owner->cancel_) {
      self->cancelled = true;
      return 0;
    }
    if (!isSuccess(self->status())) {
      self->badStatus = true;
      return 0;
    }
    uint64_t after = self->owner->downloadedSize_ + bytes;
    if (after > static_cast<uint64_t>(self->limit)) {
      self->tooLarge = true;
      return 0;
    }
    if (bytes > 0 && fwrite(data, 1, bytes, self->file) != bytes) {
      self->writeFailed = true;
      return 0;
    }
    self->owner->downloadedSize_ = after;
    if (self->owner->observer_ && !self->owner->observer_->onBlock(static_cast<int64_t>(after))) {
      self->cancelled = true;
      return 0;
    }
    return bytes;
  }

  static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<TransferState*>(user);
    if (self->owner->cancel_) {
      self->cancelled = true;
      return 1;
    }
    return 0;
  }
};

CRSSHttpGet::CRSSHttpGet(FeedSettings& settings, DownloadBounds bounds)
    : settings_(settings), bounds_(bounds) {
  initCurlOnce();
}

int CRSSHttpGet::ValidateUrl(const std::string& url) {
  if (url.size() > static_cast<size_t>(kMaxUrlLength)) return kHttpFailed;
  initCurlOnce();
  CURLU* parsed = curl_url();
  if (!parsed) return kHttpBadScheme;
  int result = kHttpBadScheme;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0' &&
        (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0))
      result = kHttpDone;
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return result;
}

int CRSSHttpGet::Download(const std::string& url, const std::string& targetPath,
                          int64_t sizeLimit) {
  try {
    int result = ValidateUrl(url);
    if (result == kHttpDone) {
      int64_t limit = sizeLimit > 0 ? sizeLimit : kDefaultDownloadLimit;
      result = DownloadUrlToFile(url, targetPath, limit);
    }
    cancel_ = false;
    return result;
  } catch (...) {
    return kHttpFailed;
  }
}

int CRSSHttpGet::DownloadUrlToFile(const std::string& url, const std::string& targetPath,
                                   int64_t limit) {
  totalSize_ = 0;
  downloadedSize_ = 0;
  if (cancel_) return kHttpCancelled;
  EasyHandle easy;
  if (!easy.curl) return kHttpFailed;
  PartFile part(targetPath);
  if (!part.file()) return kHttpFileFailed;

  TransferState state;
  state.owner = this;
  state.curl = easy.curl;
  state.file = part.file();
  state.limit = limit;

  CURL* c = easy.curl;
  std::string agent = settings_.agentName();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(bounds_.total.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, bounds_.lowSpeedBytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(bounds_.lowSpeedTime.count()));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &TransferState::onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TransferState::onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TransferState::onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);

  // Proxy choice: 1 the named proxy for every host, 2 direct, anything else the
  // environment's proxy (curl reads http_proxy, https_proxy and no_proxy itself).
  int mode = settings_.useProxy();
  std::string proxy;
  if (mode == 1) {
    proxy = settings_.proxyAddress() + ":" + std::to_string(settings_.proxyPort());
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  } else if (mode == 2) {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  }

  // Proxy credentials go out only in answer to a 407: with more than one method allowed,
  // curl first asks without them, answers one demand and gives up on a second one.
  std::string user;
  std::string password;
  int authRequired = settings_.proxyAuthRequired();
  if ((mode == 0 || mode == 1) && settings_.holdOnUserPwd() == 1 &&
      (authRequired == 0 || authRequired == 1)) {
    user = settings_.proxyUserName();
    password = settings_.proxyPassword();
    curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, password.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  }

  CURLcode rc = curl_easy_perform(c);
  wipe(password);
  curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, "");

  if (state.cancelled || cancel_) return kHttpCancelled;
  if (state.tooLarge) return kHttpTooLarge;
  if (state.writeFailed) return kHttpFileFailed;
  if (rc != CURLE_OK || state.badStatus || !isSuccess(state.status())) return kHttpFailed;
  if (state.announced() < 0) totalSize_ = 1;
  return part.commit(targetPath) ? kHttpDone : kHttpFileFailed;
}

}  // namespace lp::feeds
