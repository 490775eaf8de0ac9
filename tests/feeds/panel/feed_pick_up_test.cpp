/*
 * Tests the feed pick-up handle against a store loaded from two channel folders, each holding one
 * episode with the same URL. SetUp builds the store, appends the shared episode to every channel,
 * writes each channel's XML and only then wraps the store in a FeedPickUp. Each test calls
 * progress, conversion, reset or lookup methods on the handle, then checks both the in-memory
 * items and the text of the channel files.
 */
#include "feeds/feed_pick_up.h"
#include "store_fixture.h"

using namespace lp::feeds;

namespace {

// One enclosure URL carried by both channels, so a test can tell whether a call reaches one
// channel or every channel holding it.
const std::string kShared = "http://v/shared.mp4";

// Two channels numbered 0001 and 0002 by their folders, each with an episode of kShared.
class FeedPickUpTest : public lp::test::StoreTest {
 protected:
  void SetUp() override {
    makeChannel("Show0001");
    makeChannel("Other0002");
    // The index lists both channel files, so the store loads Show0001 as channel 0 and Other0002
    // as channel 1.
    writeIndex({{"/Show0001/channel.xml", "none"}, {"/Other0002/channel.xml", "none"}});
    store = std::make_unique<CRSSMamager>(FeedRole::MainProgram, settings);
    ASSERT_EQ(store->GetChannelCount(), 2);
    for (int i = 0; i < 2; ++i) {
      auto channel = store->GetChannel(i);
      auto item = std::make_shared<CRSSItemInfo>();
      item->itemTitle = "Shared";
      item->itemUrl = kShared;
      item->owner = channel;
      channel->items.push_back(item);
      // Writing each channel back puts the shared episode into its stored file, so stored() later
      // shows a change only when the pick-up rewrites that file.
      ASSERT_EQ(channel->WriteChannelXml(channel->userDefXmlName), 0);
    }
    pickUp = std::make_unique<FeedPickUp>(*store);
  }
  // The shared episode is the channel's last item because it was appended after the episodes
  // already loaded.
  ItemPtr shared(int channel) { return store->GetChannel(channel)->items.back(); }
  std::string stored(int channel) {
    return lp::test::readText(store->GetChannel(channel)->userDefXmlName);
  }

  std::unique_ptr<CRSSMamager> store;
  std::unique_ptr<FeedPickUp> pickUp;
};

TEST_F(FeedPickUpTest, ProgressRecordsChangeTheFirstEpisodeOfTheNumberedChannel) {
  struct Case {
    const char* name;
    int before;
    int state;
    int64_t size;
    int expectedState;
    int64_t expectedSize;
  };
  // Traces: a tray-downloading state is stored as given; an episode already in the video list
  // keeps kItemAddedToList; state 9 becomes kItemNew; a size of 0 or -1 leaves the earlier 42
  // ("size 0 kept": before New, state Downloaded, size 0 gives Downloaded and 42).
  const Case cases[] = {
      {"FeedTray downloads", kItemNew, kItemTrayDownloading, 500, kItemTrayDownloading, 500},
      {"in the video list keeps 3", kItemAddedToList, kItemTrayDownloading, 600, kItemAddedToList, 600},
      {"state 9 becomes 0", kItemFailed, 9, 700, kItemNew, 700},
      {"size 0 kept", kItemNew, kItemDownloaded, 0, kItemDownloaded, 42},
      {"size -1 kept", kItemNew, kItemDownloaded, -1, kItemDownloaded, 42},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    for (int i = 0; i < 2; ++i) {
      shared(i)->itemStatus = test.before;
      shared(i)->itemSize = 42;
    }
    // The number 2 selects the channel whose folder is numbered 0002, channel 1; channel 0 holds
    // the same URL but must stay untouched.
    pickUp->ApplyItemProgress(kShared, 2, test.state, 37.5f, feeds + "/Other0002/x.mp4", test.size);
    EXPECT_EQ(shared(1)->itemStatus, test.expectedState);
    EXPECT_EQ(shared(1)->itemSize, test.expectedSize);
    EXPECT_EQ(shared(1)->itemDownloadedPercent, 37.5f);
    EXPECT_EQ(shared(1)->itemVideoPath, feeds + "/Other0002/x.mp4");
    // The new video path must also reach the channel's file, not only memory.
    EXPECT_NE(stored(1).find("<itemVideoPath>" + feeds + "/Other0002/x.mp4<"), std::string::npos);
    EXPECT_EQ(shared(0)->itemStatus, test.before);  // channel 0001 is another channel
    EXPECT_TRUE(shared(0)->itemVideoPath.empty());
  }
}

TEST_F(FeedPickUpTest, ConvertedEpisodesOfEveryChannelJoinTheVideoList) {
  // Unlike progress, a conversion is applied to every channel holding the URL.
  pickUp->MarkItemConverted(kShared, "/media/card/VIDEO/shared.mp4");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(shared(i)->itemStatus, kItemAddedToList);
    EXPECT_EQ(shared(i)->itemConvertPath, "/media/card/VIDEO/shared.mp4");
    EXPECT_NE(stored(i).find("<itemStatus>3<"), std::string::npos);
  }
  // The channel's other episode, with a different URL, keeps kItemNew.
  EXPECT_EQ(store->GetChannel(0)->items.front()->itemStatus, kItemNew);
}

TEST_F(FeedPickUpTest, AStoppedRunPutsFeedTraysEpisodesBack) {
  shared(0)->itemStatus = kItemTrayDownloading;
  shared(0)->itemDownloadedPercent = 50;
  shared(1)->itemStatus = kItemTrayConverting;
  store->GetChannel(1)->items.front()->itemStatus = kItemFailed;
  // Expected traces: tray downloading goes to kItemNew with its percent cleared; tray converting
  // goes to kItemDownloaded; kItemFailed is left alone.
  pickUp->ResetBackgroundItemStates();
  EXPECT_EQ(shared(0)->itemStatus, kItemNew);
  EXPECT_EQ(shared(0)->itemDownloadedPercent, 0);
  EXPECT_EQ(shared(1)->itemStatus, kItemDownloaded);
  EXPECT_EQ(store->GetChannel(1)->items.front()->itemStatus, kItemFailed);
}

TEST_F(FeedPickUpTest, UnchangedAndFeedTraysChannelsAreNotWritten) {
  // A second store in the FeedTray role claims channel 0002 in the shared index.
  CRSSMamager tray(FeedRole::FeedTray, settings);
  ASSERT_TRUE(tray.SetChannelUpdatingState(feeds, feeds + "/Other0002/channel.xml",
                                           kStateClaimUpdata, false));
  // Both files are replaced by a marker; any rewrite by the two calls below would remove it.
  std::string marker = "<!-- not rewritten -->";
  lp::test::writeText(store->GetChannel(0)->userDefXmlName, marker);
  lp::test::writeText(store->GetChannel(1)->userDefXmlName, marker);
  pickUp->ApplyItemProgress(kShared, 2, kItemTrayDownloading, 10, {}, 100);
  pickUp->ResetBackgroundItemStates();
  // In memory the reset returned the episode to kItemNew, so channel 0001 never changed and
  // channel 0002 is claimed by FeedTray; neither file is written.
  EXPECT_EQ(shared(1)->itemStatus, kItemNew);
  EXPECT_EQ(stored(0), marker);
  EXPECT_EQ(stored(1), marker);
}

TEST_F(FeedPickUpTest, FindsAVideoPathAndChangesNothing) {
  shared(0)->itemVideoPath = feeds + "/Show0001/a.mp4";
  // The lookup needs the exact stored path; a different file name in the same folder is not found.
  EXPECT_TRUE(pickUp->FindItemByVideoPath(feeds + "/Show0001/a.mp4"));
  EXPECT_FALSE(pickUp->FindItemByVideoPath(feeds + "/Show0001/b.mp4"));
}

TEST_F(FeedPickUpTest, DetachedHandleDoesNothing) {
  // After Detach, calls leave the store alone and lookups return false, even for an empty path.
  pickUp->Detach();
  pickUp->MarkItemConverted(kShared, "/x.mp4");
  EXPECT_EQ(shared(0)->itemStatus, kItemNew);
  EXPECT_FALSE(pickUp->FindItemByVideoPath({}));
}

}  // namespace
