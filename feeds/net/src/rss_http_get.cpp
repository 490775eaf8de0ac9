// The feed downloader on libcurl: one easy handle per download, body to a temporary file
// beside the target, renamed over it only when the whole body arrived. libcurl is opened at
// the first downloader or URL check: mapping it and the ~26 libraries it needs (TLS, Kerberos,
// LDAP, SSH, …) cost every start of the programs that link this code, though few starts download.
#include "feeds/rss_http_get.h"

#include "feeds/testing.h"
#include "platform/files.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace lp::feeds {

namespace {

// The libcurl functions used here, typed by its own declarations.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_free) free;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
};

const CurlLibrary* openCurl() {
  static constexpr const char* kName = "libcurl.so.4";
  void* handle = dlopen(kName, RTLD_NOW | RTLD_LOCAL);
  static CurlLibrary library;
  bool found = handle != nullptr;
  auto take = [&](auto& function, const char* name) {
    function = found ? reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name)) : nullptr;
    found = function != nullptr;
  };
  take(library.global_init, "curl_global_init");
  take(library.easy_init, "curl_easy_init");
  take(library.easy_cleanup, "curl_easy_cleanup");
  take(library.easy_setopt, "curl_easy_setopt");
  take(library.easy_getinfo, "curl_easy_getinfo");
  take(library.easy_perform, "curl_easy_perform");
  take(library.free, "curl_free");
  take(library.slist_append, "curl_slist_append");
  take(library.slist_free_all, "curl_slist_free_all");
  take(library.url, "curl_url");
  take(library.url_cleanup, "curl_url_cleanup");
  take(library.url_set, "curl_url_set");
  take(library.url_get, "curl_url_get");
  if (!found) {
    syslog(LOG_ERR, "feed downloads unavailable: %s cannot be loaded", kName);
    if (handle) dlclose(handle);
    return nullptr;
  }
  library.global_init(CURL_GLOBAL_DEFAULT);
  return &library;  // kept loaded for the process
}

// libcurl, opened and set up once (thread-safe); null when it cannot be loaded.
const CurlLibrary* curlLibrary() {
  static const CurlLibrary* const library = openCurl();
  return library;
}

// The test's name entries (feeds/testing.h).
std::mutex resolveMutex;
std::vector<std::string> resolveEntries;

// A list of curl strings, freed with its owner.
struct StringList {
  curl_slist* list = nullptr;
  ~StringList() {
    if (list) curlLibrary()->slist_free_all(list);
  }
};

// Whether curl may take a proxy from the environment: it reads these itself.
bool environmentNamesAProxy() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// Wipes a secret before its memory is given back.
void wipe(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// Only made once curlLibrary() answered.
struct EasyHandle {
  CURL* curl = curlLibrary()->easy_init();
  ~EasyHandle() {
    if (curl) curlLibrary()->easy_cleanup(curl);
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
    path_ = folder + "/" + lp::files::temporaryNamePattern("." + name + ".part-");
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

// A 206 answers a range request, which we never make: its body is only part of the file.
bool isWholeBody(long status) { return status >= 200 && status <= 299 && status != 206; }

// The host of url, resolved against base when url is relative; "" when it does not parse.
std::string hostOf(const std::string& url, const std::string& base = {}) {
  if (!curlLibrary()) return {};
  CURLU* parsed = curlLibrary()->url();
  if (!parsed) return {};
  std::string host;
  char* text = nullptr;
  bool ok = base.empty() || curlLibrary()->url_set(parsed, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK;
  if (ok && curlLibrary()->url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curlLibrary()->url_get(parsed, CURLUPART_HOST, &text, 0) == CURLUE_OK)
    host = text;
  curlLibrary()->free(text);
  curlLibrary()->url_cleanup(parsed);
  return host;
}

// True when the address is one of this machine's own interfaces' (asked anew each time:
// addresses come and go with the networks).
bool isInterfaceAddress(const in_addr* v4, const in6_addr* v6) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* at = list; at && !found; at = at->ifa_next) {
    if (!at->ifa_addr) continue;
    if (v4 && at->ifa_addr->sa_family == AF_INET)
      found = reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr == v4->s_addr;
    else if (v6 && at->ifa_addr->sa_family == AF_INET6)
      found = IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6*>(at->ifa_addr)->sin6_addr, v6);
  }
  freeifaddrs(list);
  return found;
}

bool v4ReachesThisMachine(const in_addr& v4) {
  const uint32_t host = ntohl(v4.s_addr);
  return host >> 24 == 127 || host == 0 || isInterfaceAddress(&v4, nullptr);
}

// A host name or address that reaches this machine: localhost names, 127.0.0.0/8, ::1, the
// unspecified addresses, which Linux connects to the machine itself, and the addresses of
// this machine's own interfaces (a service listening on them answers as on loopback).
bool reachesThisMachine(std::string host) {
  if (host.size() > 1 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (auto zone = host.find('%'); zone != std::string::npos) host.resize(zone);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char ch) { return std::tolower(ch); });
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return v4ReachesThisMachine(v4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4.s_addr, v6.s6_addr + 12, sizeof v4.s_addr);
    return v4ReachesThisMachine(v4);
  }
  return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6) ||
         isInterfaceAddress(nullptr, &v6);
}

// The value of a header line when its name is lowerName, else nullopt.
std::optional<std::string> headerValue(std::string_view line, std::string_view lowerName) {
  if (line.size() <= lowerName.size() || line[lowerName.size()] != ':' ||
      strncasecmp(line.data(), lowerName.data(), lowerName.size()) != 0)
    return std::nullopt;
  std::string_view value = line.substr(lowerName.size() + 1);
  const char* blanks = " \t\r\n";
  size_t first = value.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::string();
  return std::string(value.substr(first, value.find_last_not_of(blanks) - first + 1));
}

// Says on stderr and in the system log that a download went over its bound, with its size
// when the server announced it.
void reportTooLarge(const std::string& url, int64_t announced, int64_t limit) {
  const std::string bound = "its bound of " + std::to_string(limit) + " bytes";
  const std::string text = announced >= 0 ? "download of " + url + " refused: " + std::to_string(announced) +
                                                " bytes, more than " + bound
                                          : "download of " + url + " stopped: more than " + bound;
  std::fprintf(stderr, "lumaport: %s\n", text.c_str());
  syslog(LOG_WARNING, "%s", text.c_str());
}

}  // namespace

struct TransferState {
  CRSSHttpGet* owner = nullptr;
  CURL* curl = nullptr;
  FILE* file = nullptr;
  int64_t limit = 0;
  bool tooLarge = false;
  int64_t announcedTooLarge = -1;  // the announced length that was over the bound
  bool writeFailed = false;
  bool badStatus = false;
  bool cancelled = false;
  // Redirects into this machine are refused unless the download started there.
  bool originThisMachine = false;
  bool firstConnectionThisMachine = false;
  // The feed that named the download lies elsewhere and no proxy stands between: then no
  // connection, the first one included, may reach this machine, whatever name led there.
  bool guardFirstConnection = false;
  int requests = 0;
  bool intoThisMachine = false;
  // Of the response whose headers are arriving.
  bool encoded = false;
  std::string location;

  long status() const {
    long code = 0;
    curlLibrary()->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  curl_off_t announced() const {
    curl_off_t length = -1;
    curlLibrary()->easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<TransferState*>(user);
    size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
      self->encoded = false;
      self->location.clear();
    } else if (auto coding = headerValue(line, "content-encoding")) {
      self->encoded = !coding->empty() && strcasecmp(coding->c_str(), "identity") != 0;
    } else if (auto location = headerValue(line, "location")) {
      self->location = *location;
    }
    bool endOfHeaders = line.empty() || line == "\r\n" || line == "\n";
    return endOfHeaders && !self->acceptHeaders() ? 0 : bytes;
  }

  // At the end of a response's headers: false ends the transfer.
  bool acceptHeaders() {
    long code = status();
    if (code >= 300 && code <= 399 && !location.empty() && !originThisMachine) {
      char* current = nullptr;
      curlLibrary()->easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &current);
      if (reachesThisMachine(hostOf(location, current ? current : ""))) {
        intoThisMachine = true;
        return false;
      }
    }
    if (!isWholeBody(code)) return true;
    // The bound holds for the decoded body, whose length a compressed answer does not tell.
    curl_off_t length = encoded ? -1 : announced();
    owner->totalSize_ = length >= 0 ? static_cast<uint64_t>(length) : 1;
    if (length > limit) {
      tooLarge = true;
      announcedTooLarge = length;
      return false;
    }
    if (owner->observer_ && !owner->observer_->onHeaders(length)) {
      cancelled = true;
      return false;
    }
    return true;
  }

  // Before each request, with the address its connection actually reached: a host name that
  // resolves to this machine is judged as its address would be. A redirect that led here is
  // refused when the first request did not go here (through a local proxy, say); the first
  // request too when a remote feed named the download and no proxy is used.
  static int onRequest(void* user, char* primaryIp, char*, int, int) {
    auto* self = static_cast<TransferState*>(user);
    const bool here = reachesThisMachine(primaryIp ? primaryIp : "");
    bool refused = false;
    if (self->requests++ == 0) {
      self->firstConnectionThisMachine = here;
      refused = here && self->guardFirstConnection;
    } else {
      refused = here && !self->firstConnectionThisMachine;
    }
    if (!refused || self->originThisMachine) return CURL_PREREQFUNC_OK;
    syslog(LOG_WARNING, "feed download refused: it led to this machine (%s)", primaryIp);
    self->intoThisMachine = true;
    return CURL_PREREQFUNC_ABORT;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<TransferState*>(user);
    size_t bytes = size * count;
    if (self->owner->cancel_) {
      self->cancelled = true;
      return 0;
    }
    if (!isWholeBody(self->status())) {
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
  curlLibrary();
}

int CRSSHttpGet::ValidateUrl(const std::string& url) {
  if (url.size() > static_cast<size_t>(kMaxUrlLength)) return kHttpFailed;
  if (!curlLibrary()) return kHttpFailed;
  CURLU* parsed = curlLibrary()->url();
  if (!parsed) return kHttpBadScheme;
  int result = kHttpBadScheme;
  if (curlLibrary()->url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curlLibrary()->url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curlLibrary()->url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0' &&
        (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0))
      result = kHttpDone;
    curlLibrary()->free(scheme);
    curlLibrary()->free(host);
  }
  curlLibrary()->url_cleanup(parsed);
  return result;
}

int CRSSHttpGet::Download(const std::string& url, const std::string& targetPath,
                          int64_t sizeLimit, const std::string& feedUrl) {
  lastFailure_ = HttpFailure::kNone;
  try {
    int result = ValidateUrl(url);
    // A feed from elsewhere never sends us to this machine, as a redirect could not: by the
    // URL's text here, by the address connected during the transfer.
    const bool feedElsewhere = !feedUrl.empty() && !reachesThisMachine(hostOf(feedUrl));
    if (result == kHttpDone && feedElsewhere && reachesThisMachine(hostOf(url)))
      result = kHttpFailed;
    if (result == kHttpDone) {
      int64_t limit = sizeLimit > 0 ? sizeLimit : kMaxFeedFileBytes;
      result = DownloadUrlToFile(url, targetPath, limit, feedElsewhere);
    }
    cancel_ = false;
    return result;
  } catch (...) {
    return kHttpFailed;
  }
}

int CRSSHttpGet::DownloadUrlToFile(const std::string& url, const std::string& targetPath,
                                   int64_t limit, bool feedElsewhere) {
  totalSize_ = 0;
  downloadedSize_ = 0;
  if (cancel_) return kHttpCancelled;
  if (!curlLibrary()) return kHttpFailed;
  EasyHandle easy;
  if (!easy.curl) return kHttpFailed;
  PartFile part(targetPath);
  if (!part.file()) return kHttpFileFailed;

  TransferState state;
  state.owner = this;
  state.curl = easy.curl;
  state.file = part.file();
  state.limit = limit;
  state.originThisMachine = reachesThisMachine(hostOf(url));

  CURL* c = easy.curl;
  std::string agent = settings_.agentName();
  curlLibrary()->easy_setopt(c, CURLOPT_URL, url.c_str());
  curlLibrary()->easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curlLibrary()->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curlLibrary()->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curlLibrary()->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curlLibrary()->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curlLibrary()->easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curlLibrary()->easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curlLibrary()->easy_setopt(c, CURLOPT_PREREQFUNCTION, &TransferState::onRequest);
  curlLibrary()->easy_setopt(c, CURLOPT_PREREQDATA, &state);
  curlLibrary()->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  curlLibrary()->easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(bounds_.total.count()));
  curlLibrary()->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, bounds_.lowSpeedBytes);
  curlLibrary()->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(bounds_.lowSpeedTime.count()));
  curlLibrary()->easy_setopt(c, CURLOPT_HEADERFUNCTION, &TransferState::onHeader);
  curlLibrary()->easy_setopt(c, CURLOPT_HEADERDATA, &state);
  curlLibrary()->easy_setopt(c, CURLOPT_WRITEFUNCTION, &TransferState::onBody);
  curlLibrary()->easy_setopt(c, CURLOPT_WRITEDATA, &state);
  curlLibrary()->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curlLibrary()->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TransferState::onProgress);
  curlLibrary()->easy_setopt(c, CURLOPT_XFERINFODATA, &state);

  // Proxy choice: 1 the named proxy for every host, 2 direct, anything else the
  // environment's proxy (curl reads http_proxy, https_proxy and no_proxy itself).
  int mode = settings_.useProxy();
  std::string proxy;
  if (mode == 1) {
    proxy = settings_.proxyAddress() + ":" + std::to_string(settings_.proxyPort());
    curlLibrary()->easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    curlLibrary()->easy_setopt(c, CURLOPT_NOPROXY, "");
  } else if (mode == 2) {
    curlLibrary()->easy_setopt(c, CURLOPT_PROXY, "");
  }
  // With a proxy the address connected is the proxy's: only the names in the answers tell.
  const bool proxied = mode == 1 || (mode != 2 && environmentNamesAProxy());
  state.guardFirstConnection = feedElsewhere && !proxied;

  StringList resolve;
  {
    std::lock_guard lock(resolveMutex);
    for (const std::string& entry : resolveEntries)
      if (curl_slist* longer = curlLibrary()->slist_append(resolve.list, entry.c_str())) resolve.list = longer;
  }
  if (resolve.list) curlLibrary()->easy_setopt(c, CURLOPT_RESOLVE, resolve.list);

  // Proxy credentials go out only in answer to a 407: with more than one method allowed,
  // curl first asks without them, answers one demand and gives up on a second one.
  std::string user;
  std::string password;
  int authRequired = settings_.proxyAuthRequired();
  if ((mode == 0 || mode == 1) && settings_.holdOnUserPwd() == 1 &&
      (authRequired == 0 || authRequired == 1)) {
    user = settings_.proxyUserName();
    password = settings_.proxyPassword();
    curlLibrary()->easy_setopt(c, CURLOPT_PROXYUSERNAME, user.c_str());
    curlLibrary()->easy_setopt(c, CURLOPT_PROXYPASSWORD, password.c_str());
    curlLibrary()->easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  }

  CURLcode rc = curlLibrary()->easy_perform(c);
  wipe(password);
  curlLibrary()->easy_setopt(c, CURLOPT_PROXYPASSWORD, "");

  if (state.cancelled || cancel_) return kHttpCancelled;
  if (state.tooLarge) {
    reportTooLarge(url, state.announcedTooLarge, limit);
    return kHttpTooLarge;
  }
  if (state.writeFailed) return kHttpFileFailed;
  if (rc != CURLE_OK || state.badStatus || state.intoThisMachine || !isWholeBody(state.status())) {
    const bool answered = state.status() != 0 || state.intoThisMachine;
    lastFailure_ = rc != CURLE_OK && !answered ? HttpFailure::kConnecting : HttpFailure::kAnswered;
    return kHttpFailed;
  }
  if (state.announced() < 0) totalSize_ = 1;
  return part.commit(targetPath) ? kHttpDone : kHttpFileFailed;
}

namespace testing {

void setResolveEntries(const std::vector<std::string>& entries) {
  std::lock_guard lock(resolveMutex);
  resolveEntries = entries;
}

}  // namespace testing

}  // namespace lp::feeds
