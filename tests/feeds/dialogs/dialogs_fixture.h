// A feed store in a temporary folder with the program's texts loaded, a recording message
// sink and a feed server on 127.0.0.1, for the feed dialogs' tests.
#pragma once

#include "feed_server.h"
#include "platform/resources.h"
#include "recording_message_sink.h"
#include "store_fixture.h"

#include <QString>

#include <cstdlib>
#include <set>

namespace lp::test {

class FeedDialogsTest : public StoreTest {
 protected:
  FeedDialogsTest() {
    lp::setAppResources(lp::ResourceBundle::load("LumaportRes", std::getenv("LP_TEST_BIN_DIR")));
  }
  ~FeedDialogsTest() override { lp::setAppResources(nullptr); }

  // A resource string with its "%s" filled, as a message shows it.
  static QString message(int id, const std::string& argument) {
    return lp::resString(id).replace(QLatin1String("%s"), QString::fromStdString(argument));
  }
  std::vector<QString> shownTexts() const {
    std::vector<QString> out;
    for (const auto& request : sink.shown()) out.push_back(request.text);
    return out;
  }
  // Names of the files lying directly in the feed folder.
  std::set<std::string> feedFolderFiles() const {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(feeds))
      if (entry.is_regular_file()) out.insert(entry.path().filename().string());
    return out;
  }

  RecordingMessageSink sink;
  ScopedMessageSink installed{sink};
  FeedServer server;
};

}  // namespace lp::test
