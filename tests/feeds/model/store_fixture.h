// A feed store in a temporary folder, with helpers to write and inspect its files.
#pragma once

#include "fake_feed_settings.h"
#include "feed_fixtures.h"
#include "feeds/rss_manager.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lp::test {

class StoreTest : public testing::Test {
 protected:
  StoreTest() {
    std::filesystem::create_directories(feeds);
    settings.folder = feeds;
  }

  // A channel folder with its channel.xml (one video item).
  std::string makeChannel(const std::string& name, const std::string& url = {}) {
    std::filesystem::create_directories(feeds + "/" + name);
    auto channel = std::make_shared<feeds::CRSSChannelInfo>(url.empty() ? "http://f/" + name + ".xml" : url);
    channel->name = name;
    channel->savedFolder = feeds + "/" + name;
    channel->userDefXmlName = channel->savedFolder + "/channel.xml";
    auto item = std::make_shared<feeds::CRSSItemInfo>();
    item->itemTitle = name + " one";
    item->itemUrl = "http://v/" + name + "/one.mp4";
    channel->items.push_back(item);
    EXPECT_EQ(channel->WriteChannelXml(channel->userDefXmlName), 0);
    return channel->userDefXmlName;
  }

  // channelInfo.xml with the given (channelSavedXml, IsUpDataing) pairs; a null version
  // writes a root without attributes.
  void writeIndex(const std::vector<std::pair<std::string, std::string>>& channels,
                  const char* version = "2.0") {
    std::string text = "<?xml version=\"1.0\"?><rssInfo";
    if (version) text += std::string(" version=\"") + version + "\"";
    text += ">";
    for (const auto& [path, state] : channels)
      text += "<channel><channelSavedXml>" + path + "</channelSavedXml><IsUpDataing>" + state +
              "</IsUpDataing></channel>";
    writeText(feeds + "/channelInfo.xml", text + "</rssInfo>");
  }

  // The index as (channelSavedXml, IsUpDataing) pairs, and its root's version.
  std::vector<std::pair<std::string, std::string>> index(std::string* version = nullptr) {
    pugi::xml_document doc;
    doc.load_file((feeds + "/channelInfo.xml").c_str());
    if (version) *version = doc.child("rssInfo").attribute("version").value();
    std::vector<std::pair<std::string, std::string>> out;
    for (auto node : doc.child("rssInfo").children("channel"))
      out.emplace_back(node.child_value("channelSavedXml"), node.child_value("IsUpDataing"));
    return out;
  }

  std::vector<std::string> names(feeds::CRSSMamager& manager) {
    std::vector<std::string> out;
    for (int i = 0; i < manager.GetChannelCount(); ++i) out.push_back(manager.GetChannel(i)->name);
    return out;
  }

  ScopedRoot root;
  TempFolder folder;
  ScopedProxyEnvironment environment;
  std::string feeds = (folder.path() / "RSS").string();
  FakeFeedSettings settings;
};

}  // namespace lp::test
