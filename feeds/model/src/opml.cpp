// OPML import and export, and telling feed files from OPML files.
#include "feed_xml.h"
#include "feeds/rss_http_get.h"
#include "feeds/rss_manager.h"
#include "feeds/rss_parse.h"
#include "text.h"

#include <strings.h>

#include <cstring>
#include <vector>

namespace lp::feeds {

namespace {

using text::trim;

}  // namespace

// Returns -1 only when the file does not load as XML or something throws, and 0 in every other
// case: a root that is not "opml", no "body", a stop request, or the channel limit. The two report
// lists are emptied under listsMutex_ first, so NotAddedList and AlreadySubscribedList describe
// this import alone.
int CRSSMamager::ImportOpml(const std::string& file, const std::atomic<bool>* stop) {
  {
    std::lock_guard lock(listsMutex_);
    notAdded_.clear();
    alreadySubscribed_.clear();
  }
  try {
    pugi::xml_document doc;
    if (!xml::loadFeedFile(file, doc)) return -1;
    pugi::xml_node opml = doc.child("opml");
    if (!opml || !opml.child("body")) return 0;
    // The walker collects every "outline" element at any depth in document order, so nested
    // folders come out as one flat list. Outlines that carry no URL attribute, such as a folder,
    // add nothing.
    std::vector<pugi::xml_node> outlines;
    struct Walker : pugi::xml_tree_walker {
      std::vector<pugi::xml_node>* out;
      bool for_each(pugi::xml_node& node) override {
        if (node.type() == pugi::node_element && std::strcmp(node.name(), "outline") == 0)
          out->push_back(node);
        return true;
      }
    } walker;
    walker.out = &outlines;
    doc.traverse(walker);

    for (const pugi::xml_node& outline : outlines) {
      // The stop flag is read only between outlines, so a download that has started runs to its
      // end before the import stops.
      if (stop && *stop) break;
      std::string title;
      // Attributes are read in the order written. The first "title" or "text" attribute names the
      // feed, and every "xmlUrl" or "url" attribute gets its own pass below.
      for (pugi::xml_attribute attribute : outline.attributes()) {
        const char* name = attribute.name();
        if (strcasecmp(name, "title") == 0 || strcasecmp(name, "text") == 0) {
          if (title.empty()) title = attribute.value();
          continue;
        }
        if (strcasecmp(name, "xmlUrl") != 0 && strcasecmp(name, "url") != 0) continue;
        std::string url = trim(attribute.value());
        if (IsSubscribed(url)) {
          // A title that stands after the URL has not been read yet: the URL names the feed.
          std::lock_guard lock(listsMutex_);
          alreadySubscribed_ += (title.empty() ? url : title) + "\r\n";
          continue;
        }
        // An empty path means the URL was invalid, was already subscribed, failed to download, or
        // was not RSS 2.0. In that case subscribed stays -2 and the URL is listed as not added.
        std::string path = DownloadOpmlFeed(url);
        int subscribed = -2;
        if (!path.empty()) {
          subscribed = SubscribeChannel(path, url);
          // The downloaded file is only a source for SubscribeChannel, so it is removed whether or
          // not the subscription succeeded.
          DeleteStoreTempFile(path);
        }
        // The channel limit (or a file that does not load) ends the import; any other
        // failure lists the feed as not added and goes on.
        if (subscribed == -1) return 0;
        if (subscribed < 0) {
          std::lock_guard lock(listsMutex_);
          notAdded_ += url + "\r\n";
        }
      }
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

// The channel index is saved whenever ImportOpml returns 0. That includes an import ended by a
// stop request or by the channel limit, so the channels added up to that point are kept.
int CRSSMamager::ImportOpmlAndSave(const std::string& file, const std::atomic<bool>* stop) {
  if (ImportOpml(file, stop) != 0) return -1;
  SaveChannelInfo(GetRssFolder());
  return 0;
}

// The cheap checks run before any network traffic. The caller owns the returned temporary file and
// must remove it with DeleteStoreTempFile. A download that is not RSS 2.0 is removed here.
std::string CRSSMamager::DownloadOpmlFeed(const std::string& url) {
  if (CRSSHttpGet::ValidateUrl(url) != kHttpDone || IsSubscribed(url)) return {};
  std::string path = DownloadFeedFile(url);
  if (path.empty()) return {};
  if (IsRssVersion(path, "2.0")) return path;
  DeleteStoreTempFile(path);
  return {};
}

// Only the root element's name decides the result. For example, a document whose root is "feed",
// or one that does not load, gives an empty string.
std::string CRSSMamager::SniffFeedFileType(const std::string& file) {
  try {
    pugi::xml_document doc;
    if (!xml::loadFeedFile(file, doc)) return {};
    std::string root = doc.document_element().name();
    if (root == "rss") return ".xml";
    if (root == "opml") return ".opml";
    return {};
  } catch (...) {
    return {};
  }
}

// Writes one container outline that holds a child outline per channel, with the channel's name,
// link and feed URL. The list lock is held only while the tree is built, not while the file is
// saved. Returns 0 on success and -1 on a failed save or an exception.
int CRSSMamager::ExportOpml(const std::string& file) const {
  try {
    pugi::xml_document doc;
    xml::startDocument(doc);
    pugi::xml_node opml = doc.append_child("opml");
    opml.append_child("head").append_child("title").text().set("userDefineOpml");
    pugi::xml_node container = opml.append_child("body").append_child("outline");
    container.append_attribute("title") = "userDefineOpml";
    {
      auto lock = channels_.lock();
      for (const auto& channel : channels_.entries()) {
        pugi::xml_node outline = container.append_child("outline");
        outline.append_attribute("title") = channel->name.c_str();
        outline.append_attribute("type") = "RSS";
        outline.append_attribute("htmlUrl") = channel->link.c_str();
        outline.append_attribute("xmlUrl") = channel->url.c_str();
      }
    }
    return xml::saveFile(doc, file) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

}  // namespace lp::feeds
