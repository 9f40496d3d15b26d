// A recording longer than the recognizer's limit, with the microphone as
// fast as the engine takes sound: after 3270 blocks (163.5 s) the page is
// told of the time-out and the engine stops on its own.
#include "system_fixture.h"

namespace system_test {
namespace {

TEST(TimeOut, ARecordingLongerThan163Point5SecondsEndsWithStatus5) {
  const Sound sound = makeSound({{"", 0.5}, {"please open the door"}, {"", 0.5}});
  auto page = readyPage(wordsOf("please open the door"));
  useGrammar(*page, "please open the door");
  theRig().play(orvex::VirtualAudio::microphone, sound.file);
  page->start();
  auto timedOut = [&] {
    for (const Event& e : page->events())
      if (e.name == "onrecognitionresult" && e.args.at(0).convert_cast<int>() == 5) return true;
    return false;
  };
  ASSERT_TRUE(page->waitFor(timedOut, 600s));
  // The segmentation follows without a stop, and the recording ends.
  ASSERT_TRUE(page->waitFor([&] { return page->count("onsegmentationresult") > 0; }, 30s));
  page->waitFor([] { return false; }, 1s);
  const size_t levels = page->count("onvolume");
  page->waitFor([] { return false; }, 1s);
  EXPECT_EQ(page->count("onvolume"), levels);

  // One time-out, after the partial results of 3269 blocks: the 3270th has
  // none. (The engine drops a partial result while it starts.)
  const std::vector<Event> results = page->eventsNamed("onrecognitionresult");
  ASSERT_EQ(results.back().args.at(0).convert_cast<int>(), 5);
  EXPECT_LE(results.size() - 1, 3269u);
  EXPECT_GE(results.size() - 1, 3250u);
  for (size_t i = 0; i + 1 < results.size(); ++i) ASSERT_EQ(results[i].args.at(0).convert_cast<int>(), 0) << i;
  // The time-out repeats the text of the last partial result.
  EXPECT_EQ(results.back().args.at(1), results[results.size() - 2].args.at(1));
  EXPECT_EQ(orvex::joined(orvex::spokenWords(orvex::segmentationOf(page->eventsNamed("onsegmentationresult")[0]))),
            "please open the door");
  EXPECT_GE(levels, 3270u);

  // The engine dropped the recording when it stopped: stop gives an empty one.
  const orvex::StopResult result = page->stop();
  EXPECT_EQ(result.audioTimeMs, 0);
  EXPECT_EQ(page->count("onsegmentationresult"), 1u);
}

}  // namespace
}  // namespace system_test
