/*
 * Tests the base class through which a plug-in offers methods, properties and attributes to page
 * script. Sample registers C++ members under script names, and the tests reach them with Invoke,
 * GetProperty and SetProperty, as a page would. Arguments are converted to the parameter types
 * before the member runs, and whatever goes wrong comes back as a kind of FB::script_error. The
 * calls counter and the public fields show what actually reached the members.
 */
#include <gtest/gtest.h>

#include <boost/exception/all.hpp>
#include <boost/throw_exception.hpp>
#include <stdexcept>

#include "kit/jsapi_auto.h"

namespace {

// Carries no message of its own, so the error text has to come from Boost's diagnostic
// information.
struct EngineFailure : virtual std::exception, virtual boost::exception {};

class Sample : public FB::JSAPIAuto {
 public:
  // The order of these registrations is the order in which getMemberNames lists them. The last
  // argument of the first attribute makes it read-only; the second leaves it out and can be
  // written.
  Sample() : FB::JSAPIAuto("<Sample>") {
    registerMethod("add", FB::make_method(this, &Sample::add));
    registerMethod("start", FB::make_method(this, &Sample::start));
    registerMethod("all", FB::make_method(this, &Sample::all));
    registerMethod("fail", FB::make_method(this, &Sample::fail));
    registerMethod("objects", FB::make_method(this, &Sample::objects));
    registerProperty("info", FB::make_property(this, &Sample::info));
    registerProperty("level", FB::make_property(this, &Sample::getLevel, &Sample::setLevel));
    registerAttribute("version", "2.3.1.1", true);
    registerAttribute("note", "free");
  }
  int calls = 0;
  boost::optional<bool> lastFlag;
  int level = 5;

 private:
  int add(int a, const boost::optional<int>& b) {
    ++calls;
    // 50 stands in for an omitted b, so a test can tell an absent argument from any number it
    // passes itself.
    return a + (b ? *b : 50);
  }
  void start(const boost::optional<bool>& flag) {
    ++calls;
    lastFlag = flag;
  }
  size_t all(const FB::CatchAll& args) {
    ++calls;
    return args.value.size();
  }
  // One case for each way a member can fail: a standard exception, a Boost exception, a thrown
  // value that is no exception class, and a script error that should pass through unchanged.
  void fail(int kind) {
    switch (kind) {
      case 0: throw std::runtime_error("plain failure");
      case 1: BOOST_THROW_EXCEPTION(EngineFailure());
      case 2: throw 42;
      default: throw FB::script_error("on purpose");
    }
  }
  size_t objects(const std::vector<FB::JSObjectPtr>& list) { return list.size(); }
  std::wstring info() { return L"info"; }
  int getLevel() { return level; }
  void setLevel(int l) { level = l; }
};

// Catches script_error only. Any other type escapes and fails the test, which is how the tests
// notice an exception that was not translated.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const FB::script_error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(JSAPIAuto, MembersInRegistrationOrderAfterTheBuiltIns) {
  Sample s;
  const std::vector<std::string> expected{"toString", "getAttribute", "setAttribute", "add",   "start", "all",
                                          "fail",     "objects",      "info",         "level", "version", "note"};
  EXPECT_EQ(s.getMemberNames(), expected);
  EXPECT_TRUE(s.HasMethod("add"));
  EXPECT_FALSE(s.HasMethod("info"));
  EXPECT_TRUE(s.HasProperty("info"));
  EXPECT_TRUE(s.HasProperty("version"));
  EXPECT_FALSE(s.HasProperty("add"));
  EXPECT_EQ(s.Invoke("toString", {}).convert_cast<std::string>(), "<Sample>");
}

TEST(JSAPIAuto, ArgumentChecksRunBeforeTheBody) {
  Sample s;
  struct Case {
    const char* method;
    FB::VariantList args;
    const char* error;
  };
  // Positions in the messages count from 1. Too many arguments is an error too, and not cut short:
  // add takes at most 2, so 3 are refused although each would convert.
  const Case cases[] = {
      {"add", {}, "Missing argument 1"},
      {"add", {1, 2, 3}, "Too many arguments: expected at most 2, got 3"},
      {"add", {"one"}, "Invalid argument 1: Cannot convert from string to int32"},
      {"add", {1, FB::VariantList{}}, "Invalid argument 2: Cannot convert from list to int32"},
      {"start", {true, false}, "Too many arguments: expected at most 1, got 2"},
      {"objects", {FB::VariantList{1}}, "Invalid argument 1: Cannot convert from int64 to object"},
  };
  for (const Case& c : cases) {
    try {
      s.Invoke(c.method, c.args);
      ADD_FAILURE() << c.method << " accepted its arguments";
    } catch (const FB::invalid_arguments& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.method;
    }
  }
  // add and start count their calls before doing anything else, so 0 shows that the refused calls
  // never entered them.
  EXPECT_EQ(s.calls, 0);
}

TEST(JSAPIAuto, OptionalArgumentsArriveEmptyAndCatchAllTakesEverything) {
  Sample s;
  EXPECT_EQ(s.Invoke("add", {1}).convert_cast<int>(), 51);
  EXPECT_EQ(s.Invoke("add", {1, 2}).convert_cast<int>(), 3);
  EXPECT_EQ(s.Invoke("add", {1, FB::variant()}).convert_cast<int>(), 51);
  s.Invoke("start", {});
  EXPECT_FALSE(s.lastFlag.has_value());
  s.Invoke("start", {true});
  ASSERT_TRUE(s.lastFlag.has_value());
  EXPECT_TRUE(*s.lastFlag);
  EXPECT_EQ(s.Invoke("all", {}).convert_cast<int>(), 0);
  // CatchAll takes the values as they are, so four unrelated types, null among them, need no
  // conversion.
  EXPECT_EQ(s.Invoke("all", {1, "two", FB::VariantMap{}, FB::FBNull()}).convert_cast<int>(), 4);
}

TEST(JSAPIAuto, PropertiesAndAttributes) {
  Sample s;
  EXPECT_EQ(s.GetProperty("info").convert_cast<std::wstring>(), L"info");
  // A getter-only property ignores writes; a read-only attribute refuses them.
  s.SetProperty("info", "changed");
  EXPECT_EQ(s.GetProperty("info").convert_cast<std::string>(), "info");
  EXPECT_EQ(errorOf([&] { s.SetProperty("version", "9"); }), "Cannot set read-only attribute version");
  // The built-in setAttribute must refuse just as plain assignment does, or it would be a way
  // around the read-only mark.
  EXPECT_EQ(errorOf([&] { s.Invoke("setAttribute", {"version", "9"}); }), "Cannot set read-only attribute version");
  EXPECT_EQ(s.GetProperty("version").convert_cast<std::string>(), "2.3.1.1");
  EXPECT_EQ(s.Invoke("getAttribute", {"version"}).convert_cast<std::string>(), "2.3.1.1");
  // The text "7" is converted to the setter's int, while "high" below cannot be and is refused as
  // an invalid argument.
  s.SetProperty("level", "7");
  EXPECT_EQ(s.level, 7);
  EXPECT_THROW(s.SetProperty("level", "high"), FB::invalid_arguments);
  s.SetProperty("note", 3);
  EXPECT_EQ(s.GetProperty("note").convert_cast<int>(), 3);
  // Unknown names differ by operation: reading gives an empty value, but writing or calling throws
  // invalid_member. A property such as info cannot be called either.
  EXPECT_TRUE(s.GetProperty("nothing").empty());
  EXPECT_THROW(s.SetProperty("nothing", 1), FB::invalid_member);
  EXPECT_THROW(s.Invoke("info", {}), FB::invalid_member);
  EXPECT_THROW(s.Invoke("nothing", {}), FB::invalid_member);
}

TEST(JSAPIAuto, EveryExceptionLeavesAMemberAsAScriptError) {
  Sample s;
  EXPECT_EQ(errorOf([&] { s.Invoke("fail", {0}); }), "plain failure");
  const std::string diagnostic = errorOf([&] { s.Invoke("fail", {1}); });
  // BOOST_THROW_EXCEPTION records the source file, and the diagnostic text holds both the
  // exception's type and that file, so renaming this file or the struct breaks these checks.
  EXPECT_NE(diagnostic.find("EngineFailure"), std::string::npos) << diagnostic;
  EXPECT_NE(diagnostic.find("jsapi_auto_test.cpp"), std::string::npos) << diagnostic;
  // A thrown int carries no text to pass on, so a fixed message takes its place.
  EXPECT_EQ(errorOf([&] { s.Invoke("fail", {2}); }), "Unknown exception");
  EXPECT_EQ(errorOf([&] { s.Invoke("fail", {3}); }), "on purpose");
}

}  // namespace
