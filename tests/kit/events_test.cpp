/*
 * Checks how events fired by a script object reach page listeners through the browser's event
 * loop. fireEvent only queues a call for a registered listener, and the listener runs when the
 * test's thread, acting as the browser thread, runs the loop. The listener records the thread it
 * ran on and its two arguments, from which the tests judge order and delivery.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/browser.h"
#include "kit/jsapi_auto.h"

namespace {

using namespace std::chrono_literals;

// One delivery: the thread the listener ran on, then the event's two arguments, the sender's
// number and its running count.
struct Fired {
  std::thread::id thread;
  int source;
  int n;
};

class EventsTest : public ::testing::Test {
 protected:
  std::shared_ptr<host::EventLoop> loop = std::make_shared<host::EventLoop>();
  std::shared_ptr<host::InstanceHost> pageHost = std::make_shared<host::InstanceHost>(loop, nullptr);
  std::shared_ptr<FB::JSAPIAuto> api = std::make_shared<FB::JSAPIAuto>();
  std::vector<Fired> fired;
  // Initialised after pageHost, which it needs, so the order of these members matters. It expects
  // two arguments that convert to int, since at() throws when one is absent.
  host::PageObjectPtr listener = host::makeFunction(pageHost, [this](const FB::VariantList& args) {
    fired.push_back({std::this_thread::get_id(), args.at(0).convert_cast<int>(), args.at(1).convert_cast<int>()});
    return FB::variant();
  });
};

TEST_F(EventsTest, DeliveryWaitsForTheBrowserThreadEvenWhenFiredThere) {
  api->registerEventMethod("onvolume", listener);
  api->fireEvent("onvolume", {0, 1});
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(loop->runPending(), 1u);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].thread, std::this_thread::get_id());
  // Events nobody listens to go nowhere; a removed listener hears nothing.
  api->fireEvent("oninit", {0, 2});
  api->unregisterEventMethod("onvolume", listener);
  api->fireEvent("onvolume", {0, 3});
  EXPECT_EQ(loop->runPending(), 0u);
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(EventsTest, EventsFromManyThreadsAllArriveInOrderPerThread) {
  api->registerEventMethod("onvolume", listener);
  constexpr int threads = 8, perThread = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([this, t] {
      for (int n = 0; n < perThread; ++n) api->fireEvent("onvolume", {t, n});
    });
  }
  // Listeners come and go on the browser thread meanwhile.
  auto other = host::makeFunction(pageHost, [](const FB::VariantList&) { return FB::variant(); });
  // The second listener records nothing, so it cannot disturb the expected total. The point is
  // that the listener list changes while eight threads are reading it.
  for (int i = 0; i < 100; ++i) {
    api->registerEventMethod("onvolume", other);
    api->unregisterEventMethod("onvolume", other);
  }
  for (auto& w : workers) w.join();
  // 8 threads times 200 events is 1600. fired needs no lock because listeners run only inside the
  // loop, on this thread.
  ASSERT_TRUE(loop->runUntil([&] { return fired.size() == size_t(threads * perThread); }, 20s));
  std::vector<int> next(threads, 0);
  for (const Fired& f : fired) {
    EXPECT_EQ(f.thread, std::this_thread::get_id());
    // Events of different threads may interleave, so each sender has its own counter, and its
    // events must come as 0, 1, 2 and so on.
    EXPECT_EQ(f.n, next[f.source]++);
  }
}

TEST_F(EventsTest, AClosedBrowserDropsEvents) {
  api->registerEventMethod("onvolume", listener);
  api->fireEvent("onvolume", {0, 1});
  loop->close();
  api->fireEvent("onvolume", {0, 2});
  // Closing drops the event queued before it as well as the one fired after it, so nothing is left
  // to run.
  EXPECT_EQ(loop->runPending(), 0u);
  EXPECT_TRUE(fired.empty());
}

TEST_F(EventsTest, AFailingListenerIsReportedAndTheRestStillRun) {
  auto throwing = host::makeFunction(pageHost, [](const FB::VariantList&) -> FB::variant {
    throw FB::script_error("listener failed");
  });
  api->registerEventMethod("onvolume", throwing);
  api->registerEventMethod("onvolume", listener);
  api->fireEvent("onvolume", {0, 1});
  loop->runPending();
  EXPECT_EQ(fired.size(), 1u);
  // The listener's exception does not leave runPending; the loop keeps its message until
  // takeErrors collects it.
  EXPECT_EQ(loop->takeErrors(), std::vector<std::string>{"listener failed"});
}

}  // namespace
