#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "listener/bounded_buffer.h"

using namespace varlo;
using namespace std::chrono_literals;

namespace {

std::vector<short> ramp(short first, size_t count) {
  std::vector<short> v(count);
  std::iota(v.begin(), v.end(), first);
  return v;
}

template <typename F>
auto inThread(F f) {
  return std::async(std::launch::async, f);
}

TEST(BoundedBuffer, CapacityMustHoldBothBlocks) {
  struct Case {
    uint32_t capacity, pushSize, popSize;
    bool valid;
  } cases[] = {
      {800, 800, 800, true}, {799, 800, 800, false}, {799, 800, 320, false},
      {799, 320, 800, false}, {400000, 800, 320, true}, {1, 1, 1, true},
  };
  for (const Case& c : cases) {
    bool waitValid = true;
    bool throwValid = true;
    try {
      BoundedBufferWait<short> b(c.capacity, c.pushSize, c.popSize);
    } catch (const BoundedBufferBadInitException&) {
      waitValid = false;
    }
    try {
      BoundedBufferThrow<short> b(c.capacity, c.pushSize, c.popSize);
    } catch (const BoundedBufferBadInitException&) {
      throwValid = false;
    }
    EXPECT_EQ(waitValid, c.valid) << c.capacity << "/" << c.pushSize << "/" << c.popSize;
    EXPECT_EQ(throwValid, c.valid) << c.capacity << "/" << c.pushSize << "/" << c.popSize;
  }
}

TEST(BoundedBuffer, EncoderBlocksSplitAcrossPushes) {
  BoundedBufferWait<short> buffer(400000, 800, 320);
  auto first = ramp(0, 800);
  buffer.Push(first.data());
  std::vector<short> out(320);
  ASSERT_TRUE(buffer.Pop(out.data()));
  EXPECT_EQ(out, ramp(0, 320));
  ASSERT_TRUE(buffer.Pop(out.data()));
  EXPECT_EQ(out, ramp(320, 320));

  std::atomic<bool> popped{false};
  auto third = inThread([&] {
    std::vector<short> block(320);
    const bool got = buffer.Pop(block.data());  // 160 unread: waits for the next push
    popped = true;
    return got ? block : std::vector<short>();
  });
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(popped);
  auto second = ramp(800, 800);
  buffer.Push(second.data());
  EXPECT_EQ(third.get(), ramp(640, 320));  // the remaining 160, then 160 new ones
  EXPECT_EQ(buffer.Unread(), 800u + 800 - 3 * 320);
}

TEST(BoundedBuffer, OrderSurvivesTheRingWrapping) {
  // 1000 is no multiple of either block, so blocks straddle the ring's end.
  BoundedBufferWait<short> buffer(1000, 300, 70);
  short next = 0;
  short expected = 0;
  std::vector<short> out(70);
  for (int round = 0; round < 200; ++round) {
    while (buffer.Unread() + 300 <= 1000) {
      auto block = ramp(next, 300);
      buffer.Push(block.data());
      next = static_cast<short>(next + 300);
    }
    while (buffer.Unread() >= static_cast<uint32_t>(70 + round % 5 * 100)) {
      ASSERT_TRUE(buffer.Pop(out.data()));
      ASSERT_EQ(out, ramp(expected, 70)) << "round " << round;
      expected = static_cast<short>(expected + 70);
    }
  }
}

TEST(BoundedBuffer, PopGivesUpAfterTwoSecondsAndConsumesNothing) {
  // Both cases at once: an empty buffer, and 799 unread for a block of 800.
  BoundedBufferWait<short> empty(800, 800, 800);
  BoundedBufferWait<short> partial(1598, 799, 800);
  auto first = ramp(1, 799);
  partial.Push(first.data());

  auto emptyPop = inThread([&] {
    std::vector<short> out(800, -7);
    const auto begin = std::chrono::steady_clock::now();
    const bool got = empty.Pop(out.data());
    return std::make_tuple(got, std::chrono::steady_clock::now() - begin, out);
  });
  std::vector<short> out(800, -7);
  EXPECT_FALSE(partial.Pop(out.data()));
  EXPECT_EQ(out, std::vector<short>(800, -7));  // nothing copied
  EXPECT_EQ(partial.Unread(), 799u);

  auto [got, waited, emptyOut] = emptyPop.get();
  EXPECT_FALSE(got);
  EXPECT_GE(waited, 2s);
  EXPECT_EQ(emptyOut, std::vector<short>(800, -7));

  auto second = ramp(800, 799);
  partial.Push(second.data());
  ASSERT_TRUE(partial.Pop(out.data()));
  EXPECT_EQ(out, ramp(1, 800));  // the 799 kept, oldest first, then the next one
}

TEST(BoundedBuffer, PopDeadlineIsFixedAtEntry) {
  // Pushes keep waking the popper without completing its block: it still
  // gives up two seconds after it began, not two seconds after a wake-up.
  BoundedBufferWait<short> buffer(4000, 100, 4000);
  std::atomic<bool> done{false};
  auto pusher = inThread([&] {
    auto block = ramp(0, 100);
    for (int i = 0; i < 30 && !done; ++i) {
      buffer.Push(block.data());
      std::this_thread::sleep_for(200ms);
    }
  });
  std::vector<short> out(4000);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(buffer.Pop(out.data()));
  const auto waited = std::chrono::steady_clock::now() - begin;
  done = true;
  pusher.get();
  EXPECT_GE(waited, 2s);
  EXPECT_LT(waited, 5s);  // a deadline renewed at every wake-up would take at least 6 s
}

TEST(BoundedBuffer, ThrowingKindRejectsAPushWithoutRoomAndKeepsItsContent) {
  BoundedBufferThrow<short> buffer(1000, 100, 1);
  for (short i = 0; i < 10; ++i) {
    auto block = ramp(static_cast<short>(i * 100), 100);
    buffer.Push(block.data());
  }
  short value = 0;
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(buffer.Pop(&value));
  ASSERT_EQ(buffer.Unread(), 1000u - 100 + 1);
  auto extra = ramp(5000, 100);
  EXPECT_THROW(buffer.Push(extra.data()), BoundedBufferFullException);
  EXPECT_EQ(buffer.Unread(), 901u);

  ASSERT_TRUE(buffer.Pop(&value));
  EXPECT_EQ(value, 99);
  buffer.Push(extra.data());  // exactly room for one block now
  for (short expected = 100; expected < 1000; ++expected) {
    ASSERT_TRUE(buffer.Pop(&value));
    ASSERT_EQ(value, expected);
  }
  ASSERT_TRUE(buffer.Pop(&value));
  EXPECT_EQ(value, 5000);
}

TEST(BoundedBuffer, ClearReleasesAWaitingPushAndDropsTheOldSamples) {
  BoundedBufferWait<short> buffer(800, 800, 800);
  auto first = ramp(0, 800);
  auto second = ramp(1000, 800);
  buffer.Push(first.data());
  auto waitingPush = inThread([&] { buffer.Push(second.data()); });
  EXPECT_EQ(waitingPush.wait_for(100ms), std::future_status::timeout);  // full: it waits
  buffer.Clear();
  ASSERT_EQ(waitingPush.wait_for(10s), std::future_status::ready);
  std::vector<short> out(800);
  ASSERT_TRUE(buffer.Pop(out.data()));
  EXPECT_EQ(out, second);
}

TEST(BoundedBuffer, AFullBufferThatNobodyDrainsDropsPushesInsteadOfHoldingThePusher) {
  BoundedBufferWait<short> buffer(1600, 800, 800);
  auto first = ramp(0, 800);
  auto second = ramp(1000, 800);
  auto third = ramp(2000, 800);
  buffer.Push(first.data());
  buffer.Push(second.data());
  auto waitingPush = inThread([&] { buffer.Push(third.data()); });
  EXPECT_EQ(waitingPush.wait_for(100ms), std::future_status::timeout);  // full, consumer running: it waits
  buffer.SetConsuming(false);  // e.g. the consumer's loop has ended
  ASSERT_EQ(waitingPush.wait_for(10s), std::future_status::ready);
  buffer.Push(third.data());  // returns at once as well
  EXPECT_EQ(buffer.Unread(), 1600u);

  // The content is untouched; with room again, pushes are kept as before,
  // for the consumer's next run.
  std::vector<short> out(800);
  ASSERT_TRUE(buffer.Pop(out.data()));
  EXPECT_EQ(out, first);
  buffer.Push(third.data());
  ASSERT_TRUE(buffer.Pop(out.data()));
  EXPECT_EQ(out, second);
  EXPECT_EQ(buffer.Unread(), 800u);
  buffer.SetConsuming(true);
  ASSERT_TRUE(buffer.Pop(out.data()));
  EXPECT_EQ(out, third);

  buffer.Push(first.data());
  buffer.Push(second.data());
  auto waitsAgain = inThread([&] { buffer.Push(third.data()); });
  EXPECT_EQ(waitsAgain.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(buffer.Pop(out.data()));
  ASSERT_EQ(waitsAgain.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(buffer.Pop(out.data()));
  ASSERT_TRUE(buffer.Pop(out.data()));
  EXPECT_EQ(out, third);
}

TEST(BoundedBuffer, AStoppingConsumersWaitingPopReturnsAtOnceWithoutConsuming) {
  // The encoder's case after the stream stopped: 160 samples that can never
  // make a 320-sample frame.
  BoundedBufferWait<short> buffer(4000, 800, 320);
  auto block = ramp(0, 800);
  buffer.Push(block.data());
  std::vector<short> out(320);
  ASSERT_TRUE(buffer.Pop(out.data()));
  ASSERT_TRUE(buffer.Pop(out.data()));
  auto timedPop = [&] {
    std::vector<short> rest(320, -7);
    const auto begin = std::chrono::steady_clock::now();
    const bool got = buffer.Pop(rest.data());
    return std::make_tuple(got, std::chrono::steady_clock::now() - begin, rest);
  };
  auto waiting = inThread(timedPop);
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);  // consuming: it waits
  buffer.SetConsuming(false);  // the consumer's Stop
  auto [got, waited, rest] = waiting.get();
  EXPECT_FALSE(got);
  EXPECT_LT(waited, 2s);  // woken, not given up at its deadline
  EXPECT_EQ(rest, std::vector<short>(320, -7));
  EXPECT_EQ(buffer.Unread(), 160u);

  // Nor does it take a block pushed after its stop: the recorder may go on
  // pushing (a failed grammar switch), and the recording being finished
  // ends where the stop came.
  buffer.Push(block.data());
  auto [gotLate, waitedLate, late] = timedPop();
  EXPECT_FALSE(gotLate);
  EXPECT_LT(waitedLate, 2s);
  EXPECT_EQ(buffer.Unread(), 960u);

  // What was pushed before the stop it takes whole, however far behind it is.
  buffer.Clear();
  buffer.SetConsuming(true);
  buffer.Push(block.data());
  buffer.Push(block.data());
  buffer.SetConsuming(false);
  buffer.Push(ramp(5000, 800).data());
  for (short first : {0, 320, 640, 160, 480}) {
    ASSERT_TRUE(buffer.Pop(out.data()));
    EXPECT_EQ(out[0], first);
  }
  auto [gotMore, waitedMore, none] = timedPop();
  EXPECT_FALSE(gotMore);
  EXPECT_LT(waitedMore, 2s);
  EXPECT_EQ(buffer.Unread(), 800u);

  // Running again, a consumer whose producer went quiet waits out the deadline.
  buffer.Clear();
  buffer.SetConsuming(true);
  auto [gotQuiet, waitedQuiet, quiet] = timedPop();
  EXPECT_FALSE(gotQuiet);
  EXPECT_GE(waitedQuiet, 2s);
}

TEST(BoundedBuffer, PopAfterClearWaitsForNewSamples) {
  BoundedBufferWait<short> buffer(1600, 800, 800);
  auto old = ramp(0, 800);
  buffer.Push(old.data());
  buffer.Clear();
  auto pop = inThread([&] {
    std::vector<short> out(800);
    return buffer.Pop(out.data()) ? out : std::vector<short>();
  });
  EXPECT_EQ(pop.wait_for(100ms), std::future_status::timeout);
  auto fresh = ramp(3000, 800);
  buffer.Push(fresh.data());
  EXPECT_EQ(pop.get(), fresh);
}

TEST(BoundedBuffer, WaitEmptyWaitsForTheLastPopOrAClear) {
  BoundedBufferWait<short> buffer(1600, 800, 800);
  buffer.WaitEmpty();  // nothing unread: returns at once

  auto block = ramp(0, 800);
  buffer.Push(block.data());
  buffer.Push(block.data());
  auto waiter = inThread([&] { buffer.WaitEmpty(); });
  std::vector<short> out(800);
  ASSERT_TRUE(buffer.Pop(out.data()));
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);  // 800 still unread
  ASSERT_TRUE(buffer.Pop(out.data()));
  EXPECT_EQ(waiter.wait_for(10s), std::future_status::ready);

  buffer.Push(block.data());
  auto cleared = inThread([&] { buffer.WaitEmpty(); });
  EXPECT_EQ(cleared.wait_for(100ms), std::future_status::timeout);
  buffer.Clear();
  EXPECT_EQ(cleared.wait_for(10s), std::future_status::ready);
}

TEST(BoundedBuffer, OnePusherOnePopperKeepEveryBlockInOrder) {
  // The audio callback's 800-sample blocks against the encoder's 320-sample
  // frames, with a buffer small enough that the pusher has to wait.
  BoundedBufferWait<short> buffer(2000, 800, 320);
  const int pushes = 2000;
  auto pusher = inThread([&] {
    std::vector<short> block(800);
    for (int i = 0; i < pushes; ++i) {
      for (int j = 0; j < 800; ++j) block[j] = static_cast<short>((i * 800 + j) % 30011);
      buffer.Push(block.data());
    }
  });
  std::vector<short> out(320);
  for (int n = 0; n < pushes * 800 / 320; ++n) {
    ASSERT_TRUE(buffer.Pop(out.data()));
    for (int j = 0; j < 320; ++j) ASSERT_EQ(out[j], static_cast<short>((n * 320 + j) % 30011));
  }
  pusher.get();
  EXPECT_EQ(buffer.Unread(), 0u);
}

}  // namespace
