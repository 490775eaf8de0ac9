// channel.xml: a channel's whole state with all its items.
#include "feed_xml.h"
#include "feeds/feed_names.h"
#include "feeds/records.h"
#include "platform/files.h"
#include "platform/private_files.h"
#include "store_paths.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace lp::feeds {

namespace {

void addText(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).text().set(text.c_str());
}

std::string number(int64_t value) { return std::to_string(value); }

// The percentage is written and read with a point whatever LC_NUMERIC says (the Qt
// application object takes the user's locale), so both programs read what either wrote.
std::string percent(float value) {
  // Fixed notation with six decimals, so 37.5 becomes "37.500000"; 64 characters hold even the
  // largest float this way, and a failed conversion writes "0.000000" rather than nothing.
  char text[64];
  auto end = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                           std::chars_format::fixed, 6);
  return end.ec == std::errc() ? std::string(text, end.ptr) : std::string("0.000000");
}

// Taken by value because the text is edited in place. from_chars accepts neither leading blanks
// nor a '+', so both are skipped first. It reads only the leading number, so " +37,5%" gives 37.5,
// and text with no number gives 0.
float readPercent(std::string text) {
  // Files written under a locale with a decimal comma hold "37,500000".
  std::replace(text.begin(), text.end(), ',', '.');
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r') ++begin;
  if (*begin == '+') ++begin;
  float value = 0;
  auto end = std::from_chars(begin, text.c_str() + text.size(), value);
  return end.ec == std::errc() ? value : 0.0f;
}

// Item elements are written in the same order as ItemFieldIndex's names, which lets the reader
// find each one on its first try. userDefXmlName is stored relative through GetRelativeXmlPath,
// and the reader rebuilds it from the folder anyway.
void buildDocument(const CRSSChannelInfo& channel, pugi::xml_document& doc) {
  xml::startDocument(doc);
  pugi::xml_node root = doc.append_child("channel");
  root.append_attribute("version") = "2.0";
  addText(root, "name", channel.name);
  addText(root, "link", channel.link);
  addText(root, "updateTime", channel.updateTime);
  addText(root, "imageUrl", channel.image.imageUrl);
  // Only a picture inside the channel folder is stored.
  addText(root, "imageName",
          storepaths::isInside(channel.image.imageName, channel.savedFolder)
              ? storepaths::normal(channel.image.imageName)
              : std::string());
  addText(root, "description", channel.description);
  addText(root, "url", channel.url);
  addText(root, "savedFolder", channel.savedFolder);
  addText(root, "rssFileName", channel.rssFileName);
  addText(root, "userDefXmlName", channel.GetRelativeXmlPath());
  // Items keep their list order, so an item's position in the file equals its index in items;
  // UpdateChannelItemXml counts positions the same way.
  for (const auto& item : channel.items) {
    pugi::xml_node node = root.append_child("item");
    addText(node, "itemTitle", item->itemTitle);
    addText(node, "itemDescription", item->itemDescription);
    addText(node, "itemStatus", number(item->itemStatus));
    addText(node, "itemPubDate", item->itemPubDate);
    addText(node, "itemSize", number(item->itemSize));
    addText(node, "itemDownloadedSize", number(item->itemDownloadedSize));
    addText(node, "itemDownloadedPercent", percent(item->itemDownloadedPercent));
    addText(node, "itemProtect", number(item->itemProtect));
    addText(node, "itemLink", item->itemLink);
    addText(node, "itemUrl", item->itemUrl);
    addText(node, "itemType", item->itemType);
    addText(node, "itemVideoPath", item->itemVideoPath);
    addText(node, "itemConvertPath", item->itemConvertPath);
    addText(node, "itemDownloadDate", item->itemDownloadDate);
  }
}

// A missing element leaves the field as it was and returns false; a present but empty element
// clears it.
bool readField(const pugi::xml_node& root, const char* name, std::string& field) {
  pugi::xml_node node = root.child(name);
  if (!node) return false;
  field = xml::allText(node);
  return true;
}

// strtoll reads the leading decimal digits, so "12abc" gives 12 and text without a number gives 0.
int64_t leadingNumber(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// Position of an item element in the stored order, -1 for any other name. Files keep that
// order, so the element after `previous` is tried first.
int ItemFieldIndex(const char* name, int previous) {
  static const char* const kNames[] = {
      "itemTitle", "itemDescription", "itemStatus", "itemPubDate", "itemSize",
      "itemDownloadedSize", "itemDownloadedPercent", "itemProtect", "itemLink", "itemUrl",
      "itemType", "itemVideoPath", "itemConvertPath", "itemDownloadDate"};
  // Must equal the number of names in kNames, and stay at most 32 because the reader keeps one bit
  // per field in an unsigned mask.
  constexpr int kCount = 14;
  for (int step = 1; step <= kCount; ++step) {
    int i = (previous + step) % kCount;
    if (std::strcmp(name, kNames[i]) == 0) return i;
  }
  return -1;
}

}  // namespace

std::string CRSSChannelInfo::Serialize() const {
  pugi::xml_document doc;
  buildDocument(*this, doc);
  // The size given is an estimate of 4096 bytes plus 1 KiB per item for the output buffer.
  return xml::toString(doc, 4096 + items.size() * 1024);
}

// Every stored field in one text, cheaper to make than the document itself.
size_t CRSSChannelInfo::Fingerprint() const {
  std::string all;
  all.reserve(1024 + items.size() * 256);
  auto add = [&all](const std::string& text) {
    all += text;
    all += '\x1f';
  };
  auto addNumber = [&all](auto value) { all.append(reinterpret_cast<const char*>(&value), sizeof value); };
  for (const std::string* field : {&name, &link, &updateTime, &image.imageUrl, &image.imageName,
                                   &description, &url, &savedFolder, &rssFileName, &userDefXmlName})
    add(*field);
  for (const auto& item : items) {
    for (const std::string* field :
         {&item->itemTitle, &item->itemDescription, &item->itemPubDate, &item->itemLink,
          &item->itemUrl, &item->itemType, &item->itemVideoPath, &item->itemConvertPath,
          &item->itemDownloadDate})
      add(*field);
    addNumber(item->itemStatus.load());
    addNumber(item->itemSize);
    addNumber(item->itemDownloadedSize);
    addNumber(item->itemDownloadedPercent.load());
    addNumber(item->itemProtect);
    all += '\x1e';
  }
  return std::hash<std::string>{}(all);
}

void CRSSChannelInfo::MarkStored() {
  storedDigest_ = Fingerprint();
  stored_ = true;
}

void CRSSChannelInfo::MarkUnread() {
  // The current state counts as stored. The unread mark then makes PrepareChannelXml refuse the
  // channel's own file until a successful read clears it.
  MarkStored();
  unread_ = true;
}

bool CRSSChannelInfo::IsChangedSinceStored() const {
  // A channel never stored counts as changed whatever its digest.
  return !stored_ || Fingerprint() != storedDigest_;
}

int CRSSChannelInfo::WriteChannelXml(const std::string& path) {
  try {
    // An empty prepared text (empty path, or own file while unread) makes StoreChannelXml return
    // -2. Any nonzero store result, including 1 for a superseded write, returns -2 here without
    // marking the channel written.
    ChannelXmlText text = PrepareChannelXml(path);
    if (StoreChannelXml(text) != 0) return -2;
    MarkWritten(text);
    return 0;
  } catch (...) {
    return -2;
  }
}

ChannelXmlText CRSSChannelInfo::PrepareChannelXml(const std::string& path) {
  ChannelXmlText text;
  if (path.empty()) return text;
  // Paths are compared after normalising, so two spellings of the channel's own channel.xml both
  // count as its own file.
  text.ownFile = storepaths::normal(path) == storepaths::normal(userDefXmlName);
  if (unread_ && text.ownFile) return text;
  text.bytes = Serialize();
  text.digest = Fingerprint();
  // Taken before any lock, so the order of preparation is what StoreChannelXml later checks writes
  // against.
  text.sequence = ++preparedSequence_;
  text.path = path;
  return text;
}

int CRSSChannelInfo::StoreChannelXml(const ChannelXmlText& text) {
  try {
    if (text.path.empty()) return -2;
    // Held for the whole write, so MarkRemoved waits for a write in progress, and once removed_ is
    // set no later write starts.
    std::lock_guard writing(fileMutex_);
    if (removed_) return -2;
    // Writers that prepared in one order may get here in the other.
    if (text.ownFile && text.sequence <= writtenSequence_) return 1;
    if (!lp::files::writeAtomically(text.path, text.bytes)) {
      lp::files::reportUnsaved("the channel file", text.path);
      return -2;
    }
    if (text.ownFile) writtenSequence_ = text.sequence;
    return 0;
  } catch (...) {
    return -2;
  }
}

void CRSSChannelInfo::MarkWritten(const ChannelXmlText& text) {
  // The digest comes from preparation time, not from the current state, so changes made between
  // Prepare and Store still count as unsaved.
  storedDigest_ = text.digest;
  stored_ = true;
}

void CRSSChannelInfo::MarkRemoved() {
  std::lock_guard writing(fileMutex_);
  removed_ = true;
}

int CRSSChannelInfo::ReadChannelXml(const std::string& path, const std::string& rssFolder, std::string* problem) {
  try {
    pugi::xml_document doc;
    if (!xml::loadFile(path, doc, problem)) return -1;
    // Set once the file has loaded, so a -1 from reading the document comes with this text.
    if (problem) *problem = "not a channel file";
    return ReadChannelDocument(doc, path, rssFolder);
  } catch (...) {
    return -1;
  }
}

int CRSSChannelInfo::ReadChannelXmlText(const ChannelXmlText& text, const std::string& rssFolder) {
  try {
    pugi::xml_document doc;
    if (text.path.empty() || !xml::loadBytes(text.bytes, doc)) return -1;
    // The prepared bytes are read back as if they lay at text.path; that path decides the channel
    // folder just as a file's location does.
    return ReadChannelDocument(doc, text.path, rssFolder);
  } catch (...) {
    return -1;
  }
}

// Fields whose element is missing keep their current values, and the file's items are appended to
// those already held.
int CRSSChannelInfo::ReadChannelDocument(const pugi::xml_document& doc, const std::string& path,
                                         const std::string& rssFolder) {
  try {
    pugi::xml_node root = doc.child("channel");
    if (!root) return -1;
    readField(root, "name", name);
    readField(root, "link", link);
    readField(root, "updateTime", updateTime);
    readField(root, "imageUrl", image.imageUrl);
    readField(root, "imageName", image.imageName);
    readField(root, "description", description);
    readField(root, "url", url);
    readField(root, "savedFolder", savedFolder);
    readField(root, "rssFileName", rssFileName);

    // Paths read from the file are kept inside the store: the channel folder is the
    // folder this file lies in when that is a direct child of the feed folder (so a copied
    // folder never writes into its original), else the stored one when that is such a
    // child; every file the feed code opens or deletes lies in the channel folder.
    std::string here = storepaths::parentOf(path);
    if (storepaths::isDirectChild(here, rssFolder))
      savedFolder = here;
    else if (storepaths::isDirectChild(savedFolder, rssFolder))
      savedFolder = storepaths::normal(savedFolder);
    else
      savedFolder.clear();
    // The stored userDefXmlName (relative, or absolute in files without a version) can only
    // name the channel folder's own store file.
    userDefXmlName = savedFolder.empty() ? std::string() : savedFolder + "/channel.xml";
    image.imageName = storepaths::resolveInside(image.imageName, savedFolder);
    rssFileName = storepaths::resolveInside(rssFileName, savedFolder);
    std::string ownName = storepaths::fileNameOf(rssFileName);
    // The feed file name is kept only when it lies directly in the channel folder and
    // RssFileNameFromUrl, applied to it, yields its own file name; otherwise it is rebuilt from
    // the feed's url.
    if (!savedFolder.empty() &&
        (rssFileName.empty() || storepaths::parentOf(rssFileName) != savedFolder ||
         RssFileNameFromUrl(rssFileName, storepaths::fileNameOf(image.imageName)) != ownName))
      rssFileName = savedFolder + "/" +
                    RssFileNameFromUrl(url, storepaths::fileNameOf(image.imageName));

    // Empty when the channel is not owned by a shared_ptr, and then every item's owner stays
    // empty.
    auto self = weak_from_this();
    for (pugi::xml_node node = root.child("item"); node; node = node.next_sibling("item")) {
      auto item = std::make_shared<CRSSItemInfo>();
      // One pass over the item's elements; a repeated element counts by its first.
      unsigned seen = 0;
      int previous = -1;
      for (pugi::xml_node field = node.first_child(); field; field = field.next_sibling()) {
        if (field.type() != pugi::node_element) continue;
        int index = ItemFieldIndex(field.name(), previous);
        // Unknown names and repeats are skipped without moving previous, so the next lookup still
        // starts after the last accepted field.
        if (index < 0 || (seen & (1u << index))) continue;
        previous = index;
        seen |= 1u << index;
        std::string text = xml::allText(field);
        switch (index) {
          case 0: item->itemTitle = std::move(text); break;
          case 1: item->itemDescription = std::move(text); break;
          case 2: {
            int64_t status = leadingNumber(text);
            // Statuses outside 0 to 8 become kItemNew, so "12" gives kItemNew and "3x" gives 3.
            item->itemStatus = status >= 0 && status <= 8 ? static_cast<int>(status) : kItemNew;
            break;
          }
          case 3: item->itemPubDate = std::move(text); break;
          case 4: item->itemSize = leadingNumber(text); break;
          case 5: item->itemDownloadedSize = leadingNumber(text); break;
          case 6: item->itemDownloadedPercent = readPercent(std::move(text)); break;
          case 7: item->itemProtect = static_cast<int>(leadingNumber(text)); break;
          case 8: item->itemLink = std::move(text); break;
          case 9: item->itemUrl = std::move(text); break;
          case 10: item->itemType = std::move(text); break;
          // Only the video path is held inside the channel folder like the channel's own paths;
          // the convert path is kept as stored.
          case 11: item->itemVideoPath = storepaths::resolveInside(text, savedFolder); break;
          case 12: item->itemConvertPath = std::move(text); break;
          case 13: item->itemDownloadDate = std::move(text); break;
        }
      }
      item->channelFolder = savedFolder;
      item->owner = self;
      items.push_back(std::move(item));
    }
    // Clearing unread_ before MarkStored lets the channel write its own file again. The state just
    // read counts as stored, so WriteChangedChannels skips it until something changes.
    unread_ = false;
    MarkStored();
    return 0;
  } catch (...) {
    return -1;
  }
}

// Edits the file on disk, not the items in memory. position counts item elements from 0; only an
// element already present in that item is replaced, with all its children. The file is saved again
// whether or not anything matched, and every failure is silently ignored.
void CRSSChannelInfo::UpdateChannelItemXml(int position, const std::string& element,
                                           const std::string& text) {
  try {
    pugi::xml_document doc;
    if (!xml::loadFile(userDefXmlName, doc)) return;
    pugi::xml_node root = doc.child("channel");
    if (!root) return;
    int index = 0;
    for (pugi::xml_node node = root.child("item"); node; node = node.next_sibling("item"), ++index) {
      if (index != position) continue;
      if (pugi::xml_node field = node.child(element.c_str())) {
        while (field.first_child()) field.remove_child(field.first_child());
        field.text().set(text.c_str());
      }
      break;
    }
    xml::saveFile(doc, userDefXmlName);
  } catch (...) {
  }
}

}  // namespace lp::feeds
