/*
 * Tests CRSSMamager's queue list, CMutexList: the order in which Insert places items, how GetNext
 * and Remove drain the list, and the Insert result that tells a caller to start a worker. The
 * local Queue helper makes items whose owner channel is picked by the first character of a name.
 * It also records each item's name, so order() can print the queue as a string of names. The last
 * test runs producers and workers on threads and checks that following Insert's result leaves no
 * entry behind.
 */
#include "feeds/mutex_list.h"
#include "feeds/records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

using namespace lp::feeds;

namespace {

// Items named with the same first letter share one channel, and names maps each item back to its
// name for order().
struct Queue {
  std::map<char, ChannelPtr> channels;
  CMutexList<ItemPtr> list;
  std::map<ItemPtr, std::string> names;

  ItemPtr item(const std::string& name) {
    // operator[] stores a null pointer the first time a letter is used, so each letter's channel
    // is made once and reused by every later name with that letter.
    auto& channel = channels[name[0]];
    if (!channel) channel = std::make_shared<CRSSChannelInfo>();
    auto entry = std::make_shared<CRSSItemInfo>();
    // Every item starts as downloading; the GetNext test later marks some of them downloaded.
    entry->itemStatus = kItemDownloading;
    entry->owner = channel;
    channel->items.push_back(entry);
    names[entry] = name;
    return entry;
  }
  std::string order() {
    // The guard from lock() lives until the return, so the whole walk over entries() runs while it
    // is held.
    auto lock = list.lock();
    std::string out;
    for (const auto& entry : list.entries()) out += names[entry] + " ";
    return out;
  }
};

}  // namespace

TEST(MutexList, KeepsEachChannelsItemsTogether) {
  struct Case {
    std::vector<std::string> queued;
    std::string expected;
  };
  // Each case appends its queued names, then Inserts A3. Insert places A3 after the last A already
  // queued, or at the end when no A is queued: {"B1"} gives "B1 A3 ".
  const Case cases[] = {
      {{"A1", "A2", "B1"}, "A1 A2 A3 B1 "},
      {{"A1", "B1", "A2"}, "A1 A3 B1 A2 "},
      {{"B1", "A1", "A2"}, "B1 A1 A2 A3 "},
      {{"B1"}, "B1 A3 "},
      {{}, "A3 "},
  };
  for (const Case& test : cases) {
    Queue queue;
    for (const auto& name : test.queued) queue.list.Append(queue.item(name));
    queue.list.Insert(queue.item("A3"));
    EXPECT_EQ(queue.order(), test.expected);
  }
}

TEST(MutexList, NextSkipsOneDownloadedHeadAndLeavesTheEntry) {
  Queue queue;
  auto a1 = queue.item("A1");
  auto a2 = queue.item("A2");
  auto a3 = queue.item("A3");
  for (const auto& entry : {a1, a2, a3}) queue.list.Insert(entry);
  a1->itemStatus = kItemDownloaded;
  a2->itemStatus = kItemDownloaded;
  // A1 and A2 are both downloaded, yet GetNext drops only the head A1. It returns A2 and leaves it
  // queued, as order() then shows.
  EXPECT_EQ(queue.list.GetNext(), a2);
  EXPECT_EQ(queue.order(), "A2 A3 ");
  queue.list.Remove(a1);  // not queued any more: nothing happens
  queue.list.Remove(a2);
  EXPECT_EQ(queue.list.GetNext(), a3);
  // Once RemoveAll has emptied the list, GetNext returns nullptr, which is what ends the worker
  // loops below.
  queue.list.RemoveAll();
  EXPECT_EQ(queue.list.GetNext(), nullptr);
}

TEST(MutexList, StartsAWorkerExactlyWhenNoneRuns) {
  CMutexList<ItemPtr> list;
  auto channel = std::make_shared<CRSSChannelInfo>();
  auto make = [&] {
    auto entry = std::make_shared<CRSSItemInfo>();
    entry->owner = channel;
    return entry;
  };
  // The first Insert into an idle list returns true, meaning start a worker; the second returns
  // false because one is then taken as running.
  EXPECT_TRUE(list.Insert(make()));
  EXPECT_FALSE(list.Insert(make()));
  while (auto next = list.GetNext()) list.Remove(next);
  // Draining until GetNext gives null marks the worker as stopped, so the next Insert returns true
  // again.
  EXPECT_FALSE(list.IsWorkerRunning());
  EXPECT_TRUE(list.Insert(make()));
}

// Producers queue while workers drain; every producer starts a worker when Insert says so.
// Whatever the interleaving, nothing is left in the queue once all workers ended.
TEST(MutexList, NoItemIsLeftWithoutAWorker) {
  CMutexList<ItemPtr> list;
  auto channel = std::make_shared<CRSSChannelInfo>();
  std::atomic<int> downloaded{0};
  std::vector<std::thread> workers;
  // workersMutex guards workers, which producers append to from their own threads.
  std::mutex workersMutex;
  auto worker = [&] {
    while (auto next = list.GetNext()) {
      list.Remove(next);
      ++downloaded;
    }
  };
  std::vector<std::thread> producers;
  constexpr int kPerProducer = 2000;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kPerProducer; ++i) {
        auto entry = std::make_shared<CRSSItemInfo>();
        entry->owner = channel;
        if (list.Insert(entry)) {
          std::lock_guard lock(workersMutex);
          workers.emplace_back(worker);
        }
      }
    });
  }
  for (auto& producer : producers) producer.join();
  // Each worker thread is moved out under the mutex and joined after the lock is released.
  for (size_t i = 0;; ++i) {
    std::thread next;
    {
      std::lock_guard lock(workersMutex);
      if (i >= workers.size()) break;
      next = std::move(workers[i]);
    }
    next.join();
  }
  // Together the two checks show every inserted entry was taken by some worker: 4 producers times
  // 2000 gives 8000 removals.
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(downloaded, 4 * kPerProducer);
}
