/*
 * Pins down two contracts of the varlo headers: which catch clauses take which exception, and
 * which result records can be recovered from a reference to their base. A table pairs a function
 * that throws with a string of letters, and that function is run again for every handler type to
 * rebuild the string. The result tests check default and literal status values, then cast from
 * base to derived and expect null for a wrong type. The tests share no state, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>
#include <functional>
#include <string>
#include <vector>

#include "varlo/exceptions.h"
#include "varlo/results.h"

using namespace varlo;

namespace {

// Tries a single handler type per call. One try block listing all the handlers would stop at the
// first match and hide the others. The catch-all turns a mismatch into false, so the exception
// does not end the test.
template <typename Catch>
bool caughtAs(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const Catch&) {
    return true;
  } catch (...) {
  }
  return false;
}

// Constructs and throws a new E on each call, so one row can be raised nine times. It is a plain
// throw, without boost::throw_exception.
template <typename E>
std::function<void()> thrower() {
  return [] { throw E(); };
}

// Which handler takes which exception: B base, L listener, R recognizer,
// C recorder, N recorder-not-initialised, P player, F buffer, S standard, X boost.
TEST(Exceptions, CatchHierarchy) {
  // The letters in caughtBy must stand in the order of the checks in the loop below, because the
  // strings are compared whole.
  struct Row {
    const char* name;
    std::function<void()> raise;
    const char* caughtBy;
  } rows[] = {
      {"BaseException", thrower<BaseException>(), "BSX"},
      {"ListenerException", thrower<ListenerException>(), "BLSX"},
      {"RecognizerException", thrower<RecognizerException>(), "BLRSX"},
      {"RecognizerInitThreadException", thrower<RecognizerInitThreadException>(), "BLRSX"},
      {"RecognizerInvalidGrammarException", thrower<RecognizerInvalidGrammarException>(), "BLRSX"},
      {"RecognizerDefectException", thrower<RecognizerDefectException>(), "BLRSX"},
      {"RecognizerNotInitializedException", thrower<RecognizerNotInitializedException>(), "BLRSX"},
      {"RecognizerInvalidGrammarIdException", thrower<RecognizerInvalidGrammarIdException>(), "BLRSX"},
      {"RecognizerNotReadyException", thrower<RecognizerNotReadyException>(), "BLRSX"},
      {"RecognizerInvalidDictionaryException", thrower<RecognizerInvalidDictionaryException>(), "BLRSX"},
      {"RecognizerBadInitValuesException", thrower<RecognizerBadInitValuesException>(), "BLRSX"},
      {"RecorderException", thrower<RecorderException>(), "BCSX"},
      {"RecorderNotInitializedException", thrower<RecorderNotInitializedException>(), "BCNSX"},
      {"PlayerException", thrower<PlayerException>(), "BPSX"},
      {"BoundedBufferException", thrower<BoundedBufferException>(), "BFSX"},
      {"BoundedBufferBadInitException", thrower<BoundedBufferBadInitException>(), "BFSX"},
      {"BoundedBufferFullException", thrower<BoundedBufferFullException>(), "BFSX"},
  };
  // For RecorderNotInitializedException the checks append B, C, N, S and X, giving "BCNSX". A
  // plain RecorderException misses N and gives "BCSX".
  for (const Row& row : rows) {
    std::string caught;
    if (caughtAs<BaseException>(row.raise)) caught += 'B';
    if (caughtAs<ListenerException>(row.raise)) caught += 'L';
    if (caughtAs<RecognizerException>(row.raise)) caught += 'R';
    if (caughtAs<RecorderException>(row.raise)) caught += 'C';
    if (caughtAs<RecorderNotInitializedException>(row.raise)) caught += 'N';
    if (caughtAs<PlayerException>(row.raise)) caught += 'P';
    if (caughtAs<BoundedBufferException>(row.raise)) caught += 'F';
    // A handler for a base class matches only if that base is public and unambiguous. S and X
    // would therefore vanish from a row whose class inherited std::exception or boost::exception
    // twice without virtual inheritance.
    if (caughtAs<std::exception>(row.raise)) caught += 'S';
    if (caughtAs<boost::exception>(row.raise)) caught += 'X';
    EXPECT_EQ(caught, row.caughtBy) << row.name;
  }
}

TEST(Exceptions, CarryNoTextAndNoErrorInformation) {
  try {
    throw RecognizerDefectException();
  } catch (const BaseException& e) {
    // The default text differs between standard libraries, so it is compared with a fresh
    // std::exception and not with a literal.
    EXPECT_STREQ(e.what(), std::exception().what());
    EXPECT_EQ(boost::get_error_info<boost::throw_file>(e), nullptr);
    EXPECT_EQ(boost::get_error_info<boost::throw_line>(e), nullptr);
    EXPECT_EQ(boost::get_error_info<boost::throw_function>(e), nullptr);
  }
}

TEST(Results, StatusIsZeroUnlessSet) {
  EXPECT_EQ(InitResult().status, StatusOk);
  EXPECT_EQ(FinalSegmentationResult().status, StatusOk);
  EXPECT_EQ(FinalRecordingResult().status, StatusOk);
  EXPECT_EQ(PartialRecognitionResult().status, StatusOk);
  // The literals 3 to 6 fix the numeric values: renumbering the constants fails here, while code
  // that uses the names would still compile.
  EXPECT_EQ(FinalResult(StatusDeviceUnplugged).status, 6);
  EXPECT_EQ(StatusDecoderFailed, 3);
  EXPECT_EQ(StatusConfigFailed, 4);
  EXPECT_EQ(StatusTimeout, 5);
}

TEST(Results, DerivedRecordsSurviveTheBaseReference) {
  PartialRecognitionResult partial;
  partial.hyp = "yes no";
  partial.score = -42;
  const PartialResult& asPartial = partial;
  const auto* back = dynamic_cast<const PartialRecognitionResult*>(&asPartial);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->hyp, "yes no");
  EXPECT_EQ(back->score, -42);
  // A plain base object must give null. The temporary lives until the end of the full expression,
  // so its address is still valid during the cast.
  EXPECT_EQ(dynamic_cast<const PartialRecognitionResult*>(&static_cast<const PartialResult&>(PartialResult())),
            nullptr);

  FinalSegmentationResult segmentation;
  segmentation.segments = {{}, {{0, 10, "<sil>"}, {11, 40, "yes"}}};
  const FinalResult& asFinal = segmentation;
  const auto* copy = dynamic_cast<const FinalSegmentationResult*>(&asFinal);
  ASSERT_NE(copy, nullptr);
  FinalSegmentationResult kept = *copy;  // receivers copy what they keep
  ASSERT_EQ(kept.segments.size(), 2u);
  EXPECT_TRUE(kept.segments[0].empty());
  EXPECT_EQ(kept.segments[1][1].word, "yes");
  EXPECT_EQ(kept.segments[1][1].endFrame, 40);
  // A sibling derived from the same base must give null too, so a receiver can tell the two kinds
  // of final result apart.
  EXPECT_EQ(dynamic_cast<const FinalSegmentationResult*>(&static_cast<const FinalResult&>(FinalRecordingResult())),
            nullptr);
}

}  // namespace
