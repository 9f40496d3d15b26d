// The encoder when memory runs out on its thread: this program replaces the
// global allocation functions by ones that fail once on request, on the
// encoder thread only (the thread that makes the FLV tags).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <new>
#include <vector>

#include "encoder/encoder_impl.h"
#include "encoder/encoder_support.h"
#include "flv-writer/flv_writer.h"
#include "support/log_lines.h"

namespace {

// Tag makes the nothrow allocation of an FlvTag return null; TagList makes an ordinary allocation
// throw once enough tags are made.
enum class Failure { None, Tag, TagList };
std::atomic<Failure> failure{Failure::None};
std::atomic<int> tagsLeft{0};  // tags that are still made before the failure
// Set on a thread when it allocates a tag while a failure is armed, so that ordinary allocations
// on other threads are left alone.
thread_local bool makesTags = false;

// Out of line, so that the compiler does not pair the operators' malloc and free.
[[gnu::noinline]] void* allocate(std::size_t size) { return std::malloc(size ? size : 1); }
[[gnu::noinline]] void release(void* p) { std::free(p); }

}  // namespace

void* operator new(std::size_t size) {
  if (makesTags && failure == Failure::TagList && tagsLeft <= 0) {
    // Disarmed before the throw, so that allocations made while the failure is being handled
    // succeed again.
    failure = Failure::None;
    throw std::bad_alloc();
  }
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // A tag is recognised by its size alone, since operator new is not told the type; another
  // nothrow request of the same size would count too.
  if (size == sizeof(varlo::FlvTag) && failure != Failure::None) {
    makesTags = true;
    // The count goes down for both kinds of failure because it is tested first. With tagsLeft at
    // 3, the calls see 3, 2 and 1 and pass; the fourth sees 0 and fails.
    if (tagsLeft-- <= 0 && failure == Failure::Tag) {
      failure = Failure::None;
      return nullptr;
    }
  }
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

using namespace varlo;
using namespace testsupport;

namespace {

// Ten frames wait in the buffer; the run must end by itself at the failure.
ParsedFlv RunUntilTheFailure(Failure kind, int tagsMade, int* duration) {
  // 3200 samples are ten frames of 320, pushed in four parts before Start, so the encoder has more
  // work waiting than it can finish before the failure.
  std::vector<short> audio(3200);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<short>(9000 * std::sin(i * 0.05));
  auto encoder = createEncoder(320);
  for (size_t i = 0; i < audio.size(); i += 800) encoder->Push(&audio[i]);
  // The count is set before the failure is armed, and both before Start, so the first tag is
  // already counted.
  tagsLeft = tagsMade;
  failure = kind;
  encoder->Start();
  // Stop is not called first, since the failure itself has to end the run. Waiting on another
  // thread with a limit lets a run that goes on be stopped and reported instead of hanging the
  // test.
  auto result = std::async(std::launch::async, [&] { return encoder->GetResult(duration); });
  const bool endedByItself = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!endedByItself) encoder->Stop();
  const std::string text = result.get();
  failure = Failure::None;
  EXPECT_TRUE(endedByItself) << "the encoder thread went on after the failure";
  return parseFlv(base64Decode(text));
}

void ExpectTagsOfTheFramesSoFar(const ParsedFlv& flv, int duration) {
  ASSERT_TRUE(flv.ok);
  // Each tag stands for 20 ms, but the stream's own duration is the last timestamp: three tags at
  // 0, 20 and 40 give 60 here and 0.04 s below.
  EXPECT_EQ(duration, 20 * static_cast<int>(flv.tags.size()));
  double filesize = 0;
  for (size_t k = 0; k < flv.tags.size(); ++k) {
    EXPECT_EQ(flv.tags[k].timestamp, 20u * k);
    filesize += flv.tags[k].payload.size() + 12;
  }
  EXPECT_EQ(flv.filesize, filesize);
  // With no tags, the unsigned size less 1 would wrap to a huge number.
  if (!flv.tags.empty()) {
    EXPECT_DOUBLE_EQ(flv.duration, (flv.tags.size() - 1) * 0.02);
  }
}

}  // namespace

TEST(EncoderOutOfMemory, TagThatCannotBeMadeEndsTheRunWithTheFramesSoFar) {
  LogLines log;
  int duration = -1;
  const ParsedFlv flv = RunUntilTheFailure(Failure::Tag, 3, &duration);
  EXPECT_EQ(flv.tags.size(), 3u);
  ExpectTagsOfTheFramesSoFar(flv, duration);
  EXPECT_EQ(log.Count("encoding out of memory"), 1);
}

TEST(EncoderOutOfMemory, TagListThatCannotGrowEndsTheRunWithTheFramesSoFar) {
  LogLines log;
  int duration = -1;
  const ParsedFlv flv = RunUntilTheFailure(Failure::TagList, 5, &duration);
  // After the fifth tag the next ordinary allocation on that thread fails. If that is the list
  // growing for this very tag, four remain; if the list still had room, more get in before it
  // grows.
  EXPECT_GE(flv.tags.size(), 4u);
  EXPECT_LT(flv.tags.size(), 10u);
  ExpectTagsOfTheFramesSoFar(flv, duration);
  EXPECT_EQ(log.Count("encoding out of memory"), 1);
}

TEST(FlvWriterOutOfMemory, TagListThatCannotGrowChangesNothing) {
  // One number serves as payload length, fill byte and, times 20, timestamp, so each tag can be
  // told from the others in the totals.
  auto makeTag = [](unsigned char size) {
    std::unique_ptr<FlvTag> t(new FlvTag());
    const std::vector<unsigned char> payload(size, size);
    EXPECT_TRUE(t->Fill(size, 20u * size, payload.data()));
    return t;
  };
  FlvWriter writer;
  writer.Clear();
  // The tags are made before the failure is armed, because making them allocates too and would use
  // it up.
  auto first = makeTag(3), refused = makeTag(50), third = makeTag(7);
  writer.AddTag(std::move(first));
  makesTags = true;  // the next growth of the list, on this thread, fails
  tagsLeft = 0;
  failure = Failure::TagList;
  EXPECT_THROW(writer.AddTag(std::move(refused)), std::bad_alloc);
  makesTags = false;
  failure = Failure::None;
  writer.AddTag(std::move(third));

  std::vector<unsigned char> bytes(writer.GetSize());
  writer.Write(bytes.data(), static_cast<int>(bytes.size()));
  const ParsedFlv flv = parseFlv(bytes);
  ASSERT_TRUE(flv.ok);
  ASSERT_EQ(flv.tags.size(), 2u);
  // Only the tags of 3 and 7 bytes count, 15 + 19 = 34, and the duration is the third tag's 140
  // ms. A trace of the refused tag would change one of them.
  EXPECT_EQ(flv.filesize, (3 + 12) + (7 + 12));
  EXPECT_DOUBLE_EQ(flv.duration, 0.14);
}
