/*
 * Exercises NotificationCenter, where observers register a callback under a name and get back a
 * token, and post runs the callbacks for that exact name synchronously on the posting thread, in
 * the order they were registered. Tokens remove observers, and removing one twice is allowed.
 * Callbacks may re-enter the center during a post to add, remove or post. defaultCenter hands out
 * one shared instance. The last test checks that posts from several threads stay consistent while
 * this thread adds and removes observers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

namespace platform::foundation {
namespace {

// The foreground observer is registered between the two background ones. This shows that the name
// filters delivery while same-name observers keep their registration order.
TEST(NotificationCenterTest, DeliversByNameInOrderOnThePostingThread) {
  NotificationCenter center;
  std::vector<std::string> calls;
  const auto poster = std::this_thread::get_id();
  center.addObserver(kDidEnterBackgroundNotification, [&] {
    EXPECT_EQ(std::this_thread::get_id(), poster);
    calls.push_back("first");
  });
  center.addObserver(kWillEnterForegroundNotification, [&] { calls.push_back("foreground"); });
  center.addObserver(kDidEnterBackgroundNotification, [&] { calls.push_back("second"); });

  center.post(kDidEnterBackgroundNotification);
  // Both background callbacks ran before post returned, so delivery is synchronous.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  // A name nobody observes delivers nothing, which the unchanged vector confirms after the next
  // post.
  center.post("SomethingElse");
  center.post(kWillEnterForegroundNotification);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "foreground"}));
}

TEST(NotificationCenterTest, NamesTheLifecycleNotifications) {
  EXPECT_STREQ(kDidEnterBackgroundNotification, "UIApplicationDidEnterBackgroundNotification");
  EXPECT_STREQ(kWillEnterForegroundNotification, "UIApplicationWillEnterForegroundNotification");
}

TEST(NotificationCenterTest, RemovedObserverIsNotCalledAgain) {
  NotificationCenter center;
  int calls = 0;
  auto token = center.addObserver("n", [&] { ++calls; });
  center.post("n");
  // After one delivery the observer is gone, so the later post leaves calls at 1.
  center.removeObserver(token);
  center.removeObserver(token);  // twice is harmless
  center.post("n");
  EXPECT_EQ(calls, 1);
}

// The first callback removes the second before the second runs, so that post skips it. The
// observer added mid-post is not reached by the post in progress. The nested post of "other"
// completes inside the callback, putting "nested post" second.
TEST(NotificationCenterTest, CallbacksMayRemoveAddAndPostDuringAPost) {
  NotificationCenter center;
  std::vector<std::string> calls;
  // Tokens are declared before registering so the lambdas capture them by reference and read the
  // values assigned once addObserver returns.
  NotificationCenter::ObserverToken second = 0;
  NotificationCenter::ObserverToken self = 0;
  self = center.addObserver("n", [&] {
    calls.push_back("first removes itself and the second");
    center.removeObserver(self);
    center.removeObserver(second);
    center.addObserver("n", [&] { calls.push_back("added during the post"); });
    center.post("other");
  });
  second = center.addObserver("n", [&] { calls.push_back("second"); });
  center.addObserver("other", [&] { calls.push_back("nested post"); });

  center.post("n");
  EXPECT_EQ(calls,
            (std::vector<std::string>{"first removes itself and the second", "nested post"}));
  // Only the observer added during the first post is still registered for "n", so it alone runs
  // and its entry comes last.
  center.post("n");
  EXPECT_EQ(calls.back(), "added during the post");
}

// The observer is removed before the test ends so that it leaves no callback holding a dangling
// reference to calls on the shared instance.
TEST(NotificationCenterTest, DefaultCenterIsOneSharedInstance) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  EXPECT_EQ(&center, &NotificationCenter::defaultCenter());
  int calls = 0;
  auto token = center.addObserver(kWillEnterForegroundNotification, [&] { ++calls; });
  center.post(kWillEnterForegroundNotification);
  center.removeObserver(token);
  center.post(kWillEnterForegroundNotification);
  EXPECT_EQ(calls, 1);
}

// Posting threads race with adding and removing on this thread. Posts from other threads may still
// reach an observer while it is being removed; a post from this thread after removeObserver has
// returned never does.
TEST(NotificationCenterTest, StaysConsistentUnderConcurrentUse) {
  // Three poster threads post "tick" continuously while this thread adds and removes observers.
  NotificationCenter center;
  const auto testThread = std::this_thread::get_id();
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::atomic<int> lateOnTestThread{0};
  std::vector<std::thread> posters;
  for (int i = 0; i < 3; ++i) {
    posters.emplace_back([&] {
      while (!stop.load()) center.post("tick");
    });
  }
  // Each round's own post runs before its removal, so delivered reaches at least 300 even if the
  // poster threads deliver nothing. The flag is set only after removeObserver returns, so any
  // test-thread delivery that sees it counts as late.
  for (int round = 0; round < 300; ++round) {
    // The flag lives in a shared_ptr captured by value, so it stays alive as long as any copy of
    // the callback does, even after this round's locals are gone.
    auto removed = std::make_shared<std::atomic<bool>>(false);
    auto token = center.addObserver("tick", [&, removed] {
      delivered.fetch_add(1);
      if (removed->load() && std::this_thread::get_id() == testThread)
        lateOnTestThread.fetch_add(1);
    });
    center.post("tick");
    center.removeObserver(token);
    removed->store(true);
    center.post("tick");
  }
  // Posters are stopped and joined before center and the atomics leave scope, since their lambdas
  // capture them by reference.
  stop.store(true);
  for (auto& poster : posters) poster.join();
  EXPECT_GE(delivered.load(), 300);
  EXPECT_EQ(lateOnTestThread.load(), 0);
}

}  // namespace
}  // namespace platform::foundation
