// channelInfo.xml: the index of the store, its file lock and the per-channel claims.
#include "feed_xml.h"
#include "feeds/feed_names.h"
#include "feeds/rss_manager.h"
#include "platform/named_object.h"
#include "platform/private_files.h"
#include "store_paths.h"

#include <strings.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

namespace lp::feeds {

namespace {

// Threads of one process exclude each other here before they take the named event, so
// the lock holds between threads whatever the event does within one process.
std::timed_mutex g_processFileLock;

constexpr int kLockWaitMs = 10000;

std::string indexPath(const std::string& folder) { return folder + "/" + kChannelInfoFileName; }
std::string indexCopyPath(const std::string& folder) { return folder + "/" + kChannelInfoCopyFileName; }

bool exists(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error);
}

bool ApplyUpdatingState(pugi::xml_node state, int operation) {
  std::string text = xml::allText(state);
  auto store = [&](const char* value) {
    while (state.first_child()) state.remove_child(state.first_child());
    return state.text().set(value);
  };
  switch (operation) {
    case kStateFree:
      return store("none");
    case kStateFreeLp:
      return text != "lp" || store("none");
    case kStateFreeUpdata:
      return text != "updata" || store("none");
    case kStateClaimUpdata:
      return text == "none" && store("updata");
    case kStateClaimLp:
      return text == "none" && store("lp");
    default:
      return text == "none";
  }
}

// Whether the root's first attribute names a form of the index this program reads: none (the
// old form with full paths), or a version number up to the current 2.0. A later version may
// mean anything, and is not guessed at.
bool IsReadableVersion(std::string_view version) {
  if (version.empty()) return true;
  double number = 0;
  const char* end = version.data() + version.size();
  const auto [stop, error] = std::from_chars(version.data(), end, number);
  return error == std::errc() && stop == end && number >= 0 && number <= 2.0;
}

// Loads a file that should hold an index: well-formed XML whose root is rssInfo in a form
// this program reads. problem says why not.
bool LoadIndexFile(const std::string& path, pugi::xml_document& doc, std::string& problem) {
  if (!xml::loadFile(path, doc, &problem)) return false;
  const pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "rssInfo") {
    problem = std::string("not a feed index (its root element is <") + root.name() + ">)";
    return false;
  }
  if (const char* version = root.first_attribute().value(); !IsReadableVersion(version)) {
    problem = std::string("a feed index of a version this program cannot read (") + version + ")";
    return false;
  }
  return true;
}

// Loads the index. One that is there but cannot be read (damaged, no index, a version this
// program does not know, or a FIFO, a folder or a foreign link at its name) is set aside with
// a message before the next save can replace it, and the copy the last save kept takes its
// place, so its subscriptions come back; their claims are freed, since the claims of the
// damaged file are lost with it. A copy that cannot be read either is set aside too, before a
// save replaces it: the list starts empty, and the channels keep their folders and channel.xml
// files. note receives what was set aside.
bool LoadIndexOrSetItAside(const std::string& folder, pugi::xml_document& doc,
                           std::optional<CRSSMamager::IndexSetAside>& note) {
  std::string problem;
  if (LoadIndexFile(indexPath(folder), doc, problem)) return true;
  if (lp::files::resolvePrivateFile(indexPath(folder)).state == lp::files::PrivateFile::State::Missing)
    return false;
  auto setAside = [&](bool restored, const std::string& then) {
    std::filesystem::path aside;
    const bool done = lp::files::setAsidePrivateFile(indexPath(folder), "the feed index", problem, then, &aside);
    if (!aside.empty()) note = CRSSMamager::IndexSetAside{aside.string(), restored};
    return done;
  };
  std::string copyProblem;
  if (!LoadIndexFile(indexCopyPath(folder), doc, copyProblem)) {
    const char* empty = "the feed list starts empty; the channels it lists keep their folders and channel.xml files";
    if (lp::files::resolvePrivateFile(indexCopyPath(folder)).state != lp::files::PrivateFile::State::Missing)
      lp::files::setAsidePrivateFile(indexCopyPath(folder), "the copy of the feed index", copyProblem, empty);
    setAside(false, empty);
    return false;
  }
  size_t listed = 0;
  for (pugi::xml_node node = doc.child("rssInfo").child("channel"); node; node = node.next_sibling("channel")) {
    ++listed;
    if (pugi::xml_node state = node.child("IsUpDataing")) ApplyUpdatingState(state, kStateFree);
  }
  if (setAside(true, "the feed list is taken from the copy of its last save, " + indexCopyPath(folder) +
                         " (channels listed: " + std::to_string(listed) + ")"))
    xml::saveFile(doc, indexPath(folder));
  return true;
}

}  // namespace

bool CRSSMamager::FileLock::Lock() {
  if (held_) return true;
  if (!g_processFileLock.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) return false;
  NamedEvent* event = manager_.fileLockEvent_.get();
  if (!event) {
    manager_.fileLockEvent_ = NamedEvent::create(kFileLockEventName, true);
    event = manager_.fileLockEvent_.get();
  }
  WaitResult result = event ? event->wait(kLockWaitMs) : WaitResult::Failed;
  if (result == WaitResult::Acquired || result == WaitResult::Abandoned) {
    held_ = true;
    return true;
  }
  // A time-out leaves the event to its live holder; the caller decides whether to wait again.
  broken_ = result == WaitResult::Failed;
  g_processFileLock.unlock();
  return false;
}

bool CRSSMamager::FileLock::Unlock() {
  if (held_) {
    held_ = false;
    manager_.fileLockEvent_->set();
    g_processFileLock.unlock();
  }
  return true;
}

bool CRSSMamager::LockForWholeFile(FileLock& lock) {
  // Whole-file reads and writes wait as long as a live holder keeps the lock.
  while (!lock.Lock())
    if (lock.broken()) return false;
  return true;
}

std::string CRSSMamager::GetRelativeChannelPath(const std::string& path) {
  size_t last = path.find_last_of("/\\");
  if (last == std::string::npos) return {};
  size_t before = last == 0 ? std::string::npos : path.find_last_of("/\\", last - 1);
  if (before == std::string::npos) return {};
  return "/" + path.substr(before + 1, last - before - 1) + "/" + path.substr(last + 1);
}

int CRSSMamager::ClaimOperation() const {
  return role_ == FeedRole::MainProgram ? kStateClaimLp : kStateClaimUpdata;
}

int CRSSMamager::ReleaseOperation() const {
  return role_ == FeedRole::MainProgram ? kStateFreeLp : kStateFreeUpdata;
}

const char* CRSSMamager::OtherProgramsClaim() const {
  return role_ == FeedRole::MainProgram ? "updata" : "lp";
}

int CRSSMamager::LoadChannelInfo(const std::string& folder) {
  try {
    auto listLock = channels_.lock();  // the list lock always comes before the file lock
    FileLock lock(*this);
    if (!LockForWholeFile(lock)) return -1;
    return ReadIndex(folder);
  } catch (...) {
    return -1;
  }
}

int CRSSMamager::ReadIndex(const std::string& folder) {
  try {
    pugi::xml_document doc;
    std::optional<IndexSetAside> note;
    const bool loaded = LoadIndexOrSetItAside(folder, doc, note);
    if (note) NoteIndexSetAside(*note);
    if (!loaded) return -1;
    pugi::xml_node root = doc.child("rssInfo");
    if (!root) return 0;
    std::string version = root.first_attribute() ? root.first_attribute().value() : "";
    oldStore_ = strcasecmp(version.c_str(), "2.0") != 0;
    for (pugi::xml_node node = root.child("channel"); node; node = node.next_sibling("channel")) {
      pugi::xml_node saved = node.child("channelSavedXml");
      if (!saved) continue;
      std::string text = xml::forwardSlashes(xml::allText(saved));
      std::string path = storepaths::normal(version.empty() ? text : folder + text);
      // Only a channel folder's own store file is taken from the index.
      std::string channelFolder = storepaths::parentOf(path);
      if (storepaths::fileNameOf(path) != "channel.xml" ||
          storepaths::parentOf(channelFolder) != storepaths::normal(folder))
        continue;
      auto channel = std::make_shared<CRSSChannelInfo>();
      if (exists(path)) {
        std::string problem;
        int read = channel->ReadChannelXml(path, folder, &problem);
        // The reader keeps the folder only when it is a real child of the feed folder.
        if (read == 0 && channel->savedFolder != channelFolder) continue;
        if (read == 0) readBefore_[path] = {channel->name, channel->url};
        if (read != 0) {
          if (!storepaths::isDirectChild(channelFolder, folder)) continue;
          // An unreadable store file keeps its place in the index and is not overwritten. The
          // row keeps the name and address this run read from it before; else its folder's
          // name, which is the title the channel was subscribed under.
          channel->savedFolder = channelFolder;
          channel->userDefXmlName = path;
          if (const auto before = readBefore_.find(path); before != readBefore_.end())
            std::tie(channel->name, channel->url) = before->second;
          if (channel->name.empty()) channel->name = storepaths::fileNameOf(channelFolder);
          channel->MarkUnread();
          lp::files::reportSetAside("the channel file " + path + " could not be read (" + problem +
                                    "): the channel is listed as \"" + channel->name +
                                    "\" without its episodes, and the file is left as it is");
        }
      } else if (role_ == FeedRole::FeedTray && storepaths::isDirectChild(channelFolder, folder)) {
        // A stand-in: the folder may get a new channel.xml (a feed deleted and added again
        // reuses its name) that this empty record must never replace.
        channel->savedFolder = channelFolder;
        channel->userDefXmlName = path;
        channel->rssFileName = channelFolder + "/" + kDefaultRssFileName;
        channel->MarkUnread();
      } else {
        continue;
      }
      channels_.Append(std::move(channel));
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

void CRSSMamager::NoteIndexSetAside(const IndexSetAside& note) {
  std::lock_guard lock(setAsideMutex_);
  indexSetAside_ = note;
}

std::optional<CRSSMamager::IndexSetAside> CRSSMamager::TakeIndexSetAside() {
  std::lock_guard lock(setAsideMutex_);
  return std::exchange(indexSetAside_, std::nullopt);
}

int CRSSMamager::SaveChannelInfo(const std::string& folder) {
  try {
    auto listLock = channels_.lock();
    FileLock lock(*this);
    if (!LockForWholeFile(lock)) return -1;
    return WriteIndex(folder);
  } catch (...) {
    return -1;
  }
}

int CRSSMamager::WriteIndex(const std::string& folder) {
  try {
    auto& list = channels_.entries();

    // The claims live in the file: carry them over to the records first.
    pugi::xml_document current;
    std::optional<IndexSetAside> note;
    const bool loaded = LoadIndexOrSetItAside(folder, current, note);
    if (note) NoteIndexSetAside(*note);
    if (loaded) {
      for (pugi::xml_node node = current.child("rssInfo").child("channel"); node;
           node = node.next_sibling("channel")) {
        std::string saved = xml::forwardSlashes(xml::allText(node.child("channelSavedXml")));
        pugi::xml_node state = node.child("IsUpDataing");
        if (!state) continue;
        // Paths are compared exactly: on this system News and news are two channels.
        std::string key = oldStore_ ? storepaths::normal(saved) : saved;
        for (const auto& channel : list) {
          std::string mine = oldStore_ ? storepaths::normal(channel->userDefXmlName)
                                       : GetRelativeChannelPath(channel->userDefXmlName);
          if (mine == key) channel->IsUpDataing = xml::allText(state);
        }
      }
    }

    pugi::xml_document doc;
    xml::startDocument(doc);
    pugi::xml_node root = doc.append_child("rssInfo");
    root.append_attribute("version") = "2.0";
    std::set<std::string> written;
    for (const auto& channel : list) {
      if (!exists(channel->userDefXmlName) ||
          !written.insert(storepaths::normal(channel->userDefXmlName)).second)
        continue;
      pugi::xml_node node = root.append_child("channel");
      node.append_child("channelSavedXml")
          .text()
          .set(GetRelativeChannelPath(channel->userDefXmlName).c_str());
      node.append_child("IsUpDataing").text().set(channel->IsUpDataing.c_str());
    }
    if (!xml::saveFile(doc, indexPath(folder))) {
      lp::files::reportUnsaved("the feed index", indexPath(folder));
      return -2;
    }
    // A copy that could not be written goes, so that it never brings back what this save
    // removed.
    if (!xml::saveFile(doc, indexCopyPath(folder))) unlink(indexCopyPath(folder).c_str());
    oldStore_ = false;
    return 0;
  } catch (...) {
    return -1;
  }
}

bool CRSSMamager::SetChannelUpdatingState(const std::string& folder,
                                          const std::string& channelPath, int operation,
                                          bool all) {
  try {
    FileLock lock(*this);
    if (!lock.Lock()) return false;  // a claim gives up after one wait
    pugi::xml_document doc;
    if (!xml::loadFile(indexPath(folder), doc)) return false;
    std::string target = oldStore_ ? storepaths::normal(channelPath)
                                   : GetRelativeChannelPath(channelPath);
    bool done = false;
    for (pugi::xml_node node = doc.child("rssInfo").child("channel"); node && !done;
         node = node.next_sibling("channel")) {
      pugi::xml_node saved = node.child("channelSavedXml");
      if (!saved) return false;
      std::string text = xml::forwardSlashes(xml::allText(saved));
      if (oldStore_) text = storepaths::normal(text);
      if (!all && text != target) continue;
      pugi::xml_node state = node.child("IsUpDataing");
      if (!state || !ApplyUpdatingState(state, operation)) return false;
      done = !all;
    }
    if (operation >= 0 && !xml::saveFile(doc, indexPath(folder))) return false;
    return true;
  } catch (...) {
    return false;
  }
}

void CRSSMamager::ResetUpdatingStates(const std::string& folder) {
  bool otherRuns = NamedMutex::exists(role_ == FeedRole::MainProgram ? kFeedTrayMutexName
                                                                      : kMainProgramMutexName);
  SetChannelUpdatingState(folder, {}, otherRuns ? ReleaseOperation() : kStateFree, true);
}

CheckChannelState::~CheckChannelState() {
  if (claimed_ && manager_) manager_->SetChannelUpdatingState(folder_, path_, manager_->ReleaseOperation(), false);
}

void CheckChannelState::Set(CRSSMamager* manager, const std::string& folder,
                            const std::string& channelPath) {
  if (!manager) return;
  manager_ = manager;
  folder_ = folder;
  path_ = channelPath;
}

bool CheckChannelState::Claim() {
  if (path_.empty() || !manager_) return false;
  claimed_ = manager_->SetChannelUpdatingState(folder_, path_, manager_->ClaimOperation(), false);
  return claimed_;
}

bool CheckChannelState::ApplyToChannel(const CRSSChannelInfo* channel, int operation) {
  if (!channel || !manager_ || channel->userDefXmlName.empty()) return false;
  path_ = channel->userDefXmlName;
  bool result = manager_->SetChannelUpdatingState(folder_, path_, operation, false);
  // Only a claim that was granted is held (and given back later); a release holds nothing.
  if (operation == kStateClaimLp || operation == kStateClaimUpdata)
    claimed_ = result;
  else if (operation >= 0)
    claimed_ = false;
  return result;
}

}  // namespace lp::feeds
