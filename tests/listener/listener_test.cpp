#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "listener/listener.h"

using namespace varlo;

namespace {

// A consumer as the components are: it pops from its own buffer and emits
// its own signals.
class TestListener : public Listener {
 public:
  using Listener::Listener;
  bool hasBuffer() const { return buffer != nullptr; }
  bool pop(short* out) { return buffer->Pop(out); }
  void emitAll() {
    initSignal(InitResult());
    partialSignal(PartialResult());
    finalSignal(FinalResult());
    secondPartialSignal(PartialResult());
  }
};

TEST(Listener, BufferTypeChoosesTheKind) {
  TestListener waiting(800, 800, 800, Wait);
  TestListener throwing(800, 800, 800, Throw);
  TestListener none(800, 800, 800, 2);
  EXPECT_TRUE(waiting.hasBuffer());
  EXPECT_TRUE(throwing.hasBuffer());
  EXPECT_FALSE(none.hasBuffer());

  std::vector<short> block(800, 3);
  throwing.Push(block.data());
  EXPECT_THROW(throwing.Push(block.data()), BoundedBufferFullException);
  EXPECT_THROW(TestListener(799, 800, 800, Wait), BoundedBufferBadInitException);
}

TEST(Listener, PushFeedsTheBuffer) {
  TestListener listener(400000, 800, 320, Wait);
  std::vector<short> block(800);
  std::iota(block.begin(), block.end(), 0);
  listener.Push(block.data());
  std::vector<short> out(320);
  ASSERT_TRUE(listener.pop(out.data()));
  EXPECT_EQ(out, std::vector<short>(block.begin(), block.begin() + 320));
}

TEST(Listener, EachConnectReplacesTheSlotBefore) {
  TestListener listener(800, 800, 800, Wait);
  std::string calls;
  listener.ConnectInit([&](const InitResult&) { calls += "i1 "; });
  listener.ConnectInit([&](const InitResult&) { calls += "i2 "; });
  listener.ConnectPartial([&](const PartialResult&) { calls += "p1 "; });
  listener.ConnectPartial([&](const PartialResult&) { calls += "p2 "; });
  listener.ConnectFinal([&](const FinalResult&) { calls += "f1 "; });
  listener.ConnectFinal([&](const FinalResult&) { calls += "f2 "; });
  listener.ConnectSecondPartial([&](const PartialResult&) { calls += "s1 "; });
  listener.ConnectSecondPartial([&](const PartialResult&) { calls += "s2 "; });
  listener.emitAll();
  EXPECT_EQ(calls, "i2 p2 f2 s2 ");
}

}  // namespace
