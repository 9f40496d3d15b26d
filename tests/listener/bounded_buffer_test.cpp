#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "listener/bounded_buffer.h"
#include "listener/listener.h"

using namespace varlo;

namespace {
std::vector<short> ramp(short first, size_t count) {
  std::vector<short> v(count);
  std::iota(v.begin(), v.end(), first);
  return v;
}
}  // namespace

TEST(BoundedBuffer, CapacityMustHoldBothBlocks) {
  EXPECT_NO_THROW(BoundedBufferWait<short>(800, 800, 800));
  EXPECT_THROW(BoundedBufferWait<short>(799, 800, 320), BoundedBufferBadInitException);
  EXPECT_THROW(BoundedBufferThrow<short>(799, 320, 800), BoundedBufferBadInitException);
}

TEST(BoundedBuffer, EncoderBlocksComeOutInOrderAcrossPushes) {
  BoundedBufferWait<short> buffer(400000, 800, 320);
  auto first = ramp(0, 800);
  buffer.Push(first.data());
  std::vector<short> out(320);
  ASSERT_TRUE(buffer.Pop(out.data()));
  EXPECT_EQ(out, ramp(0, 320));
  ASSERT_TRUE(buffer.Pop(out.data()));
  EXPECT_EQ(out, ramp(320, 320));

  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto second = ramp(800, 800);
    buffer.Push(second.data());
  });
  ASSERT_TRUE(buffer.Pop(out.data()));  // waits for the next push
  later.join();
  EXPECT_EQ(out, ramp(640, 320));
}
