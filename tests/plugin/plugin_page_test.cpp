// What a page sees of the script object around the probe: the page check,
// the stop result, the parsers, the system information and the events.
#include <json/json.h>

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <thread>

#include "kit/script_error.h"
#include "probe_fixture.h"

namespace {

using namespace probe_test;

// A page value as compact text: objects with their names sorted, arrays,
// strings quoted, numbers as integers where they are.
std::string shape(const FB::variant& value) {
  // Objects come first because arrays are objects too. The pointer inside can still be null, so
  // the type alone is not enough.
  if (value.is_of_type<FB::JSObjectPtr>()) {
    const FB::JSObjectPtr object = value.convert_cast<FB::JSObjectPtr>();
    if (!object) return "null";
    std::string text;
    // Whatever has a "length" is printed as a list, in element order; an object with a property of
    // that name would be too.
    if (object->HasProperty("length")) {
      for (const FB::variant& e : value.convert_cast<FB::VariantList>()) text += (text.empty() ? "" : ",") + shape(e);
      return "[" + text + "]";
    }
    // Sorting makes the text independent of the order in which the object lists its names: w "a"
    // and p "x" print as {p:"x",w:"a"}. The recursion requires values without cycles.
    std::vector<std::string> names = object->getMemberNames();
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) text += (text.empty() ? "" : ",") + n + ":" + shape(object->GetProperty(n));
    return "{" + text + "}";
  }
  // Wide and narrow strings print alike, so a test that cares about the difference must check the
  // type itself. Quotes inside a string are not escaped.
  if (value.is_of_type<std::string>() || value.is_of_type<std::wstring>())
    return "\"" + value.convert_cast<std::string>() + "\"";
  // Only a double with a fraction is printed by the platform's conversion. 3.0 equals its
  // truncated value, falls through and prints as 3, so expected texts need not know how a whole
  // number was stored.
  if (value.is_of_type<double>() && value.convert_cast<double>() != std::trunc(value.convert_cast<double>()))
    return value.convert_cast<std::string>();
  // Undefined and null are told apart, and both are dealt with before the last line would try to
  // convert them to a number.
  if (value.empty()) return "undefined";
  if (value.is_null()) return "null";
  // Must come before the integer conversion, or true would print as a number.
  if (value.is_of_type<bool>()) return value.convert_cast<bool>() ? "true" : "false";
  // 64 bits are needed: a score of 4294960000 does not fit a signed 32-bit integer.
  return std::to_string(value.convert_cast<int64_t>());
}

// ---------------------------------------------------------------- page check

class PageCheck : public ProbeTest {
 protected:
  // The text of init's failure on a page at this URL; "" when it passed.
  std::string initAt(const std::string& url, const FB::VariantList& args = {}) {
    // The check reads the page's URL at the time of the call, so the URL has to be in place before
    // init.
    page->setURL(url);
    // errorOf turns a thrown error into its text and reports "(no error)" when nothing was thrown.
    const std::string error = errorOf([&] { element->call("init", args); });
    return error == "(no error)" ? "" : error;
  }
};

TEST_F(PageCheck, TheTestsDigestIsSha1) {
  // FIPS 180 example: the tests' tokens are real SHA-1 in lower-case hex.
  EXPECT_EQ(page_check::sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(PageCheck, Cases) {
  using page_check::token;
  // The check takes 32 characters after "sessionId=", so this id must have that length for the
  // token over it to match.
  const std::string sid = page_check::sessionId;
  const std::string host = "lessons.quillane.example";
  // The right token for this host and session; the rows below reuse it in wrong places, cut short
  // or in another case.
  const std::string good = token(host, sid);
  std::string upper = good;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // A session id shorter than 32 characters takes what follows it.
  const std::string shortRest = "abc&lang=en-GB&course=intermediate&pluginToken=";
  // The first 32 characters are "abc&lang=en-GB&course=intermedia". The cut falls before
  // "&pluginToken=", so the token parameter can still be found after it.
  const std::string swallowed = shortRest.substr(0, 32);
  // A session id whose digest has words with leading zeros ("%08x").
  std::string zeroSid;
  // Tries session-0, session-1 and so on until a digest has a zero at the start of one of its five
  // groups of eight digits, at offsets 0, 8, 16, 24 and 32. Printed without padding, such a group
  // would lose a digit and the token would be shorter than 40 characters. The search has no random
  // part, so each run finds the same id.
  for (int n = 0; zeroSid.empty(); ++n) {
    std::string candidate = "session-" + std::to_string(n);
    // Pads to the length the check reads; "session-0" has 9 characters and gets 23 more.
    candidate.resize(32, 'x');
    const std::string hex = token(host, candidate);
    for (size_t word = 0; word < 40; word += 8)
      if (hex[word] == '0') zeroSid = candidate;
  }
  struct Case {
    const char* what;
    std::string url;
    std::string error;  // "" : passes
  };
  const std::string base = "https://" + host + "/lesson";
  // Together the rows fix how the URL is read. The parameters are searched as text, also in the
  // fragment, and the first occurrence counts. The token is 40 characters, and what follows is
  // ignored. The host is lower-cased and loses port and user information; it ends at the "?", so
  // an "@" after that does not move it. A URL the parser refuses gives the parser's own message,
  // not "Init failed.".
  const Case cases[] = {
      {"valid", base + "?sessionId=" + sid + "&pluginToken=" + good, ""},
      {"parameters in the other order", base + "?pluginToken=" + good + "&sessionId=" + sid, ""},
      {"token in upper case", base + "?sessionId=" + sid + "&pluginToken=" + upper, "Init failed."},
      {"token of another salt", base + "?sessionId=" + sid + "&pluginToken=" + page_check::sha1Hex(host + sid + "x"),
       "Init failed."},
      {"short session id, token over it alone", base + "?sessionId=" + shortRest + token(host, "abc"),
       "Init failed."},
      {"short session id, token over the 32 characters", base + "?sessionId=" + shortRest + token(host, swallowed),
       ""},
      {"session id cut off by the end of the URL", base + "?pluginToken=" + token(host, "abc") + "&sessionId=abc", ""},
      {"token cut off by the end of the URL", base + "?sessionId=" + sid + "&pluginToken=" + good.substr(0, 39),
       "Init failed."},
      {"characters after the token", base + "?sessionId=" + sid + "&pluginToken=" + good + "&next=1", ""},
      {"host in capitals with a port", "https://Lessons.QUILLANE.example:8443/lesson?sessionId=" + sid +
                                           "&pluginToken=" + good, ""},
      {"token over the host as written", "https://Lessons.QUILLANE.example:8443/lesson?sessionId=" + sid +
                                             "&pluginToken=" + token("Lessons.QUILLANE.example:8443", sid),
       "Init failed."},
      {"user information", "https://pupil:secret@" + host + "/lesson?sessionId=" + sid + "&pluginToken=" + good, ""},
      {"an \"@\" in the query is no user information",
       "https://evil.example?x=@" + host + "/lesson?sessionId=" + sid + "&pluginToken=" + good, "Init failed."},
      {"the host before the query counts", "https://evil.example?x=@" + host + "/lesson?sessionId=" + sid +
                                               "&pluginToken=" + token("evil.example", sid), ""},
      {"parameters in the fragment", base + "#sessionId=" + sid + "&pluginToken=" + good, ""},
      {"the first occurrence counts", base + "?sessionId=" + sid + "&pluginToken=" + good + "#sessionId=" +
                                          std::string(32, 'z') + "&pluginToken=" + token(host, std::string(32, 'z')),
       ""},
      {"a later right pair does not count", base + "?sessionId=" + std::string(32, 'z') + "&pluginToken=" + good +
                                                "#sessionId=" + sid + "&pluginToken=" + good,
       "Init failed."},
      {"no token", base + "?sessionId=" + sid, "Init failed."},
      {"no session id", base + "?pluginToken=" + token(host, ""), "Init failed."},
      {"a file URL has no host", "file:///C:/lessons/lesson.html?sessionId=" + sid + "&pluginToken=" + token("", sid),
       ""},
      {"digest words with leading zeros", base + "?sessionId=" + zeroSid + "&pluginToken=" + token(host, zeroSid), ""},
      {"a scheme the URL parser refuses", "ht+tp://" + host + "/?sessionId=" + sid + "&pluginToken=" + good,
       "URL scheme with characters other than letters and digits: ht+tp://" + host + "/?sessionId=" + sid +
           "&pluginToken=" + good},
      {"no scheme", "lesson.html?sessionId=" + sid, "URL without a scheme: lesson.html?sessionId=" + sid},
  };
  for (const Case& c : cases) {
    // Drops calls recorded earlier, so the count below belongs to this URL alone.
    control.takeCalls();
    EXPECT_EQ(initAt(c.url), c.error) << c.what;
    // Only a page that passes reaches the engine.
    EXPECT_EQ(engineCalls().size(), c.error.empty() ? 1u : 0u) << c.what;
  }
}

TEST_F(PageCheck, EachInitChecksTheCurrentURL) {
  // Pass, fail and pass again on one element: neither outcome of init is remembered for the next
  // one.
  EXPECT_EQ(initAt(page_check::entitledURL()), "");
  EXPECT_EQ(initAt("https://www.quillane.example/other"), "Init failed.");
  EXPECT_EQ(initAt(page_check::entitledURL()), "");
}

TEST_F(PageCheck, AFailedCheckComesBeforeTheOptions) {
  // A session id without a token, so the check fails whatever the options are.
  const std::string bad = "https://www.quillane.example/?sessionId=" + std::string(page_check::sessionId);
  // Neither test mode 1 nor an option that does not convert is looked at.
  EXPECT_EQ(initAt(bad, {page->object({{"testMode", 1}})}), "Init failed.");
  EXPECT_EQ(initAt(bad, {page->object({{"testMode", 2}, {"AudioLogPercentage", "x"}})}), "Init failed.");
  // An init without options after the refused ones: the false that start then gives the engine
  // shows that their test modes left no trace.
  EXPECT_EQ(initAt(page_check::entitledURL()), "");
  element->call("start");
  // Only the last call is of interest, because the init that passed is recorded too.
  EXPECT_EQ(engineCalls().back(), "Start(false)");
}

TEST_F(PageCheck, APageWithoutAWindowIsNotEntitled) {
  host::PageOptions options = page_check::entitledPage();
  // Without a window there is no location to read, and that counts as a failed check, not as an
  // exemption.
  options.hasWindow = false;
  // Replaces the fixture's element, which was embedded in a page with a window.
  embedIn(options);
  control.takeCalls();
  EXPECT_EQ(errorOf([&] { element->call("init"); }), "Init failed.");
  EXPECT_EQ(engineCalls(), Calls{});
}

// A page that has not passed the check may hand over data, but nothing that
// reaches the microphone, the volume, the logs or the machine's information.
TEST_F(PageCheck, UntilACheckPassesTheMembersOfTheDevicesLogsAndMachineAreRefused) {
  // The fixture's element stays on its entitled page, in the same process.
  host::Page other(browser, host::PageOptions{"https://www.quillane.example/lesson"});
  // Shares browser and library with the fixture's entitled element, so the test shows that passing
  // the check belongs to an element and not to the process.
  auto unchecked = other.embed(library, "application/x-orvex2");
  // Stays false as long as the refused start... members queue nothing; the queue is run before it
  // is checked.
  bool calledBack = false;
  auto callback = other.function([&](const FB::VariantList&) {
    calledBack = true;
    return FB::variant();
  });
  // engineCall has three forms: empty means refused, "(none)" means allowed without reaching the
  // engine, and anything else is the exact call the engine must record.
  struct Member {
    const char* name;
    FB::VariantList args;
    std::string engineCall;  // "": refused
  };
  // The order matters: the entitled element later runs through the same table, and its engine
  // calls are compared as one sequence.
  const Member members[] = {
      {"reset", {}, "Reset()"},
      {"start", {}, ""},
      {"stop", {}, ""},
      {"stopSwitchStart", {1}, ""},
      {"startReplay", {}, ""},
      {"stopReplay", {}, ""},
      {"addDictionary", {other.array({other.object({{"w", "a"}, {"p", "AH"}})})}, "AddDictionary(a=AH;)"},
      {"addGrammar",
       {other.object({{"start", 0}, {"end", 1}, {"transitions", other.array({})}})},
       "AddGrammar(0-1,50)"},
      {"switchGrammar", {3}, "SwitchGrammar(3)"},
      {"setVolume", {0.5}, ""},
      {"log", {"a line"}, ""},
      {"restartFrom", {"word"}, "RestartFrom(word)"},
      {"mute", {}, ""},
      {"unmute", {}, ""},
      {"enableLogs", {}, ""},
      {"disableLogs", {}, ""},
      {"enableTvLogs", {}, ""},
      {"disableTvLogs", {}, ""},
      {"systemInfo", {}, ""},
      {"outputDeviceStatus", {}, ""},
      {"version", {}, "(none)"},
      {"startLog", {"a line", callback}, ""},
      {"startGetSystemInfo", {callback}, ""},
  };
  // Every member but init and the kit's own is in the table.
  Calls names{"toString", "getAttribute", "setAttribute", "init"};
  // A member added to the script object without a row here fails the comparison, so somebody has
  // to decide whether it is refused before the check.
  for (const Member& m : members) names.push_back(m.name);
  std::sort(names.begin(), names.end());
  Calls registered = unchecked->memberNames();
  std::sort(registered.begin(), registered.end());
  EXPECT_EQ(registered, names);

  // Properties are read and methods are called; asking the element keeps that distinction out of
  // the table.
  auto callOn = [](host::Element& e, const Member& m) {
    if (e.hasProperty(m.name)) return e.get(m.name);
    return e.call(m.name, m.args);
  };
  // Before any check, after a failed one, and after a check that a URL the
  // parser refuses ended.
  for (const char* url : {"", "https://www.quillane.example/lesson?sessionId=x&pluginToken=y", "ht+tp://x/"}) {
    // The empty text marks the first round, in which no init is made at all.
    if (*url) {
      other.setURL(url);
      // Any error will do, because the two URLs fail differently: one in the check, the other in
      // the parser.
      EXPECT_NE(errorOf([&] { unchecked->call("init"); }), "(no error)") << url;
    }
    // Clears the record so that each comparison below sees the call of a single member.
    control.takeCalls();
    for (const Member& m : members) {
      const std::string error = errorOf([&] { callOn(*unchecked, m); });
      if (m.engineCall.empty()) {
        // The exact text tells a refusal from a failure for another reason, and the empty record
        // shows that it came before the engine was touched.
        EXPECT_EQ(error, page_check::refused) << m.name << " at " << url;
        EXPECT_EQ(engineCalls(), Calls{}) << m.name << " at " << url;
      } else {
        // Only the refusal text is excluded here; the recorded engine call is what proves that the
        // member worked.
        EXPECT_NE(error, page_check::refused) << m.name << " at " << url;
        EXPECT_EQ(engineCalls(), m.engineCall == "(none)" ? Calls{} : Calls{m.engineCall}) << m.name;
      }
    }
  }
  // Runs what is queued, so a callback that was scheduled despite the refusal would show up now.
  browser.loop()->runPending();
  EXPECT_FALSE(calledBack);
  // The version is readable although this element has not passed a check.
  EXPECT_EQ(unchecked->get("version").convert_cast<std::string>(), "2.3.1.1");

  // The entitled element in the same process reaches its engine meanwhile.
  for (const Member& m : members) callOn(*element, m);
  // The start... members deliver their results through the browser's queue, so the callback has
  // not run until this line.
  browser.loop()->runPending();
  EXPECT_TRUE(calledBack);
  // 23 rows give 22 calls, because version is answered without the engine. The last two entries
  // come from startLog and startGetSystemInfo, which use the same engine calls as log and
  // systemInfo.
  EXPECT_EQ(engineCalls(),
            (Calls{"Reset()", "Start(false)", "Stop()", "StopSwitchStart(1)", "Replay()", "ReplayStop()",
                   "AddDictionary(a=AH;)", "AddGrammar(0-1,50)", "SwitchGrammar(3)", "SetVolume(0.5)", "Log(a line)",
                   "RestartFrom(word)", "Mute()", "UnMute()", "EnableLogs()", "DisableLogs()", "EnablePluginLogs()",
                   "DisablePluginLogs()", "SystemInfo()", "OutputDeviceStatus()", "Log(a line)", "SystemInfo()"}));

  // Once the check has passed, the unchecked element is entitled too, and
  // stays so when a later check fails: what it started can still be stopped.
  other.setURL(page_check::entitledURL());
  // Called without errorOf, so an error here ends the test as a failure.
  unchecked->call("init");
  unchecked->call("start");
  other.setURL("https://www.quillane.example/lesson");
  // The page hears of the failure, but the permission gained before is kept; otherwise a page that
  // moved on could not stop its own recording.
  EXPECT_EQ(errorOf([&] { unchecked->call("init"); }), "Init failed.");
  unchecked->call("stop");
  // One Init for two calls: the failed one did not get as far as the engine. The folder handed
  // over is the one the library file lies in.
  EXPECT_EQ(engineCalls(), (Calls{"Init(" + boost::filesystem::path(PROBE_MODULE).parent_path().string() + ",0)",
                                  "Start(false)", "Stop()"}));
}

// --------------------------------------------------------------- stop result

class StopResult : public ProbeTest {
 protected:
  // The base class makes the probe's page and element first; the result is then filled with values
  // that are easy to recognise. They are all texts, also the numeric ones, and must reach the page
  // as texts.
  void SetUp() override {
    ProbeTest::SetUp();
    control.stopResult.encodedData = "RkxWAQUAAAAJ";
    control.stopResult.audioTime = "1250";
    control.stopResult.volume = "64";
    control.stopResult.snr = "17.250000";
  }
  // A "JSON" whose parse records its texts and hands them to the host's own.
  host::PageObjectPtr recordingJSON() {
    // The function below keeps a copy of this pointer, so the real parser lives as long as the
    // page object that uses it.
    auto real = host::makeJSON(page->host());
    return page->object({{"parse", page->function([this, real](const FB::VariantList& args) {
                            // Recorded before parsing, so the text is kept even if the parser
                            // fails.
                            parsed.push_back(args.at(0).convert_cast<std::string>());
                            return real->Invoke("parse", args);
                          })}});
  }
  // In the form shape gives: names sorted, every value in quotes because it is a string.
  const std::string expected = "{audiotime:\"1250\",encodeddata:\"RkxWAQUAAAAJ\",snr:\"17.250000\",volume:\"64\"}";
  // Grows by one text per parse, so its size tells whether and how often the page's JSON was used.
  std::vector<std::string> parsed;
};

TEST_F(StopResult, ThePagesJSONParsesOneLineOfJSON) {
  // The window had a "JSON" when the script object was made, so the result goes through parse.
  // Replacing it afterwards works because the function is looked up at the time of the call.
  page->window()->SetProperty("JSON", recordingJSON());
  for (const char* member : {"stop", "stopSwitchStart"}) {
    parsed.clear();
    // stopSwitchStart needs an argument and stop takes none; the results must be alike.
    const FB::VariantList args = std::string(member) == "stop" ? FB::VariantList{} : FB::VariantList{2};
    EXPECT_EQ(shape(element->call(member, args)), expected) << member;
    ASSERT_EQ(parsed.size(), 1u) << member;
    // Compact: one line, nothing indented.
    EXPECT_EQ(parsed[0].find('\n'), parsed[0].size() - 1) << parsed[0];
    // Holds because none of the four values contains a space.
    EXPECT_EQ(parsed[0].find(' '), std::string::npos) << parsed[0];
    Json::Value value;
    // Read by an independent parser, so the text has to be real JSON and not merely something the
    // host's parse accepts.
    ASSERT_TRUE(Json::Reader().parse(parsed[0], value)) << parsed[0];
    // Exactly four members, so an additional one fails too.
    EXPECT_EQ(value.size(), 4u);
    // Json::Value("1250") is a string, so a number 1250 in the text would not compare equal.
    EXPECT_EQ(value["audiotime"], Json::Value("1250"));
    EXPECT_EQ(value["encodeddata"], Json::Value("RkxWAQUAAAAJ"));
  }
}

TEST_F(StopResult, WithoutJSONWhenTheObjectWasMadeTheMapItself) {
  host::PageOptions options = page_check::entitledPage();
  // Has to be set before embedding, since the script object settles on its form when it is made.
  options.hasJSON = false;
  embedIn(options);
  // The new element has not passed a check yet, and stop would be refused.
  passPageCheck();
  // "JSON" that comes later is not used: the form is fixed when the object is made.
  page->window()->SetProperty("JSON", recordingJSON());
  // The page sees the same names and values as with parse, so it need not know which way was
  // taken.
  EXPECT_EQ(shape(element->call("stop")), expected);
  EXPECT_TRUE(parsed.empty());
}

TEST_F(StopResult, AWindowThatLostItsJSONGivesWayToTheCurrentWindow) {
  // Listing the members makes sure the script object exists while its window still has a "JSON";
  // made later, it would settle on the plain map.
  element->memberNames();
  // An empty variant reads as undefined, so the window no longer offers a parser.
  page->window()->SetProperty("JSON", FB::variant());
  // The current window of the host, with a "JSON" and a navigator of its own.
  auto current = page->object({{"location", page->object({{"href", "https://www.quillane.example/next"}})},
                               {"navigator", page->object({{"userAgent", "Next/2.0"}})},
                               {"JSON", recordingJSON()}});
  // Changes the host's current window only; the script object still holds the one it was made
  // with.
  element->host()->setWindow(current);
  EXPECT_EQ(shape(element->call("stop")), expected);
  // One parse shows that the current window's JSON was used and not the plain map.
  EXPECT_EQ(parsed.size(), 1u);
  // The replaced window stays: the user agent comes from it from now on.
  const std::wstring info = element->get("systemInfo").convert_cast<std::wstring>();
  EXPECT_NE(info.find(L"userAgent: Next/2.0\nURL: https://www.quillane.example/next\n"), std::wstring::npos);
  // Neither window has "JSON" (something else stands under the name): the map itself.
  current->SetProperty("JSON", 5);
  // A number and a text are no objects and count as no "JSON" at all.
  page->window()->SetProperty("JSON", "text");
  EXPECT_EQ(shape(element->call("stop")), expected);
  // Still the one parse from before, so this result came without a parser.
  EXPECT_EQ(parsed.size(), 1u);
}

TEST_F(StopResult, AFailingParseFailsTheCallAfterTheEngineStopped) {
  // The return type is written out because the body only throws, and a deduced one would be void.
  page->window()->SetProperty("JSON", page->object({{"parse", page->function([](const FB::VariantList&) -> FB::variant {
                                                       throw FB::script_error("SyntaxError: refused");
                                                     })}}));
  control.takeCalls();
  // The page's own error text arrives unchanged.
  EXPECT_EQ(errorOf([&] { element->call("stop"); }), "SyntaxError: refused");
  // The engine has already stopped by the time parse fails: the page gets an error, but a second
  // stop is not needed to end the recording.
  EXPECT_EQ(engineCalls(), Calls{"Stop()"});
}

// ------------------------------------------------------------------- parsers

TEST_F(ProbeTest, DictionaryEntriesCarryWordAndPronunciation) {
  // A null pointer leaves the property out altogether, which differs from giving it an empty text.
  auto entry = [&](const char* w, const char* p) {
    std::vector<std::pair<std::string, FB::variant>> properties;
    if (w) properties.emplace_back("w", w);
    if (p) properties.emplace_back("p", p);
    return FB::variant(page->object(properties));
  };
  struct Case {
    const char* what;
    FB::VariantList entries;
    std::string dictionary;
  };
  // An entry starts from the word and pronunciation of the one before it, the first from empty
  // texts. So (a, x) followed by y alone stores y for "a" as a(2). Numbers count stored
  // pronunciations: in a x, a y, a x, a z the repeat is skipped and z becomes a(3). A null entry
  // repeats a=x, which adds nothing, and the following b still takes x. Names are case-sensitive,
  // so "W" is not a word.
  const Case cases[] = {
      {"a repeated pronunciation is stored once", {entry("a", "x"), entry("a", "y"), entry("a", "x")}, "a=x;a(2)=y;"},
      {"a fourth pronunciation takes the next number",
       {entry("a", "x"), entry("a", "y"), entry("a", "x"), entry("a", "z")}, "a=x;a(2)=y;a(3)=z;"},
      {"a known pronunciation adds nothing",
       {entry("a", "x"), entry("a", "y"), entry("a", "x"), entry("a", "z"), entry("a", "y")}, "a=x;a(2)=y;a(3)=z;"},
      {"only a pronunciation: one more for the word before", {entry("a", "x"), entry(nullptr, "y")}, "a=x;a(2)=y;"},
      {"only a word: the pronunciation before", {entry("a", "x"), entry("b", nullptr)}, "a=x;b=x;"},
      {"a first entry without a word", {entry(nullptr, "x")}, "=x;"},
      {"an entry with neither repeats the one before", {entry("a", "x"), entry(nullptr, nullptr)}, "a=x;"},
      {"a null entry is an empty one", {entry("a", "x"), FB::FBNull(), entry("b", nullptr)}, "a=x;b=x;"},
      {"other names are not read as words", {page->object({{"word", "a"}, {"p", "x"}, {"W", "b"}})}, "=x;"},
      {"other names are ignored whatever their values",
       {page->object(
           {{"w", "a"}, {"p", "x"}, {"note", page->object()}, {"list", page->array({1})}, {"n", FB::FBNull()}})},
       "a=x;"},
      {"texts are the platform's conversion", {page->object({{"w", 7}, {"p", true}})}, "7=true;"},
      {"an empty list is still handed over", {}, ""},
  };
  for (const Case& c : cases) {
    // Nothing carries over from one call to the next: the row without a word gives "=x;" although
    // earlier calls had words.
    element->call("addDictionary", {page->array(c.entries)});
    EXPECT_EQ(engineCalls(), Calls{"AddDictionary(" + c.dictionary + ")"}) << c.what;
  }
  // A word or a pronunciation that is not text fails the call.
  EXPECT_EQ(errorOf([&] {
              // Numbers and booleans convert to text, as a row above shows, while an array does
              // not. The message puts the member's own words before the platform's reason.
              element->call("addDictionary", {page->array({page->object({{"w", "a"}, {"p", page->array({})}})})});
            }),
            "Could not add the provided dictionary: Cannot convert from object to string");
  // The bad list is dropped as a whole; no part of it gets to the engine.
  EXPECT_EQ(engineCalls(), Calls{});
}

TEST_F(ProbeTest, GrammarObjects) {
  // Properties that a row leaves out are not set, so the defaults come into play.
  auto arc = [&](std::vector<std::pair<std::string, FB::variant>> properties) {
    return FB::variant(page->object(properties));
  };
  struct Case {
    const char* what;
    host::PageObjectPtr grammar;
    std::string engineSees;
  };
  // The expected text is start-end, then word:index:from>to for each transition, with ":glue"
  // added when that is set. {word "one", index 4, to 1} gives one:4:0>1, because a missing from is
  // 0. Unlike dictionary entries, transitions take nothing from the one before, so an empty one
  // reads :0:0>0. Conversion turns the text "2" into 2, cuts 3.7 down to 3 and reads the text
  // "true" as glue.
  const Case cases[] = {
      {"three transitions in order, probability 1",
       page->object({{"start", 0},
                     {"end", 3},
                     {"transitions", page->array({arc({{"word", "one"}, {"index", 4}, {"to", 1}}),
                                                  arc({{"word", "two"}, {"from", 1}, {"to", 2}, {"glue", true}}),
                                                  arc({{"word", "three"}, {"from", 2}, {"to", 3}})})}}),
       "0-3 one:4:0>1 two:0:1>2:glue three:0:2>3"},
      {"nothing carries over between transitions; no word is a null transition",
       page->object({{"start", 1},
                     {"end", 2},
                     {"transitions", page->array({arc({{"word", "a"}, {"index", 9}, {"from", 1}, {"to", 2},
                                                       {"glue", true}}),
                                                  arc({})})}}),
       "1-2 a:9:1>2:glue :0:0>0"},
      {"no transitions", page->object({{"start", 0}, {"end", 1}}), "0-1"},
      {"other names are ignored, the page cannot set a probability",
       page->object({{"end", 1},
                     {"weight", 3},
                     {"Start", 7},
                     {"transitions", page->array({arc({{"word", "a"}, {"to", 1}, {"probability", 0.5}, {"x", 1}})})}}),
       "0-1 a:0:0>1"},
      {"without start and end both are 0",
       page->object({{"transitions", page->array({arc({{"word", "a"}, {"to", 1}})})}}), "0-0 a:0:0>1"},
      {"numbers are the platform's conversion",
       page->object({{"start", "2"}, {"end", 3.7}, {"transitions", page->array({arc({{"glue", "true"}, {"to", "3"}})})}}),
       "2-3 :0:0>3:glue"},
  };
  for (const Case& c : cases) {
    element->call("addGrammar", {c.grammar});
    // The 50 is the same for all rows and does not come from the page's object.
    EXPECT_EQ(engineCalls(), Calls{"AddGrammar(" + c.engineSees + ",50)"}) << c.what;
  }
  // A null grammar reads as an empty object.
  element->call("addGrammar", {FB::FBNull()});
  EXPECT_EQ(engineCalls(), Calls{"AddGrammar(0-0,50)"});
  // Null is accepted as an empty grammar, but transitions of the wrong type are an error.
  EXPECT_EQ(errorOf([&] { element->call("addGrammar", {page->object({{"transitions", 3}})}); }),
            "Could not add the provided grammar: Cannot convert from int64 to list");
  // The conversion fails before the engine is called, so no half-read grammar is added.
  EXPECT_EQ(engineCalls(), Calls{});
}

// -------------------------------------------------------- system information

TEST_F(ProbeTest, SystemInformationLines) {
  // The helper builds the whole expected text, so lines, order and line breaks are all compared.
  EXPECT_EQ(element->get("systemInfo").convert_cast<std::wstring>(), systemInfoText());
  // The engine's text follows the path's line directly, unchanged.
  control.systemInfo = "Machine Name: probe\nUser Name: pupil";
  EXPECT_EQ(element->get("systemInfo").convert_cast<std::wstring>(),
            systemInfoText("Machine Name: probe\nUser Name: pupil"));
  // The URL is read afresh from the current window.
  page->setURL("https://www.quillane.example/elsewhere");
  const std::wstring moved = element->get("systemInfo").convert_cast<std::wstring>();
  // The new URL carries no token, yet the text is served: no init has run since, so the earlier
  // pass still holds.
  EXPECT_NE(moved.find(L"\nURL: https://www.quillane.example/elsewhere\n"), std::wstring::npos);
}

TEST_F(ProbeTest, SystemInformationWithoutNavigatorOrWindow) {
  // The module path is UTF-8 and the page's text is wide, so the expected line is converted before
  // comparing.
  const std::wstring path = std::wstring(L"\nPlugin path: ") + FB::utf8_to_wstring(PROBE_MODULE) + L"\n";
  struct Case {
    bool hasWindow, hasNavigator;
    std::wstring text;
  };
  // With no engine text, the expected result ends right after the line break of the path.
  control.systemInfo = "";
  const std::wstring url = FB::utf8_to_wstring(page_check::entitledURL());
  // Without a navigator the userAgent line stays, with nothing after the colon, so the line
  // positions do not shift. An empty text in a row stands for a refusal.
  const Case cases[] = {
      {true, false, L"Plugin version: 2.3.1.1\nuserAgent: \nURL: " + url + path},
      // Without a window no page passes the check: the text is refused.
      {false, false, L""},
  };
  for (const Case& c : cases) {
    host::PageOptions options = page_check::entitledPage();
    options.hasWindow = c.hasWindow;
    options.hasNavigator = c.hasNavigator;
    embedIn(options);
    // The outcome is ignored on purpose: init passes in the first row and fails in the second, and
    // only the effect on systemInfo is compared.
    errorOf([&] { element->call("init"); });
    if (c.text.empty())
      EXPECT_EQ(errorOf([&] { element->get("systemInfo"); }), page_check::refused);
    else
      EXPECT_EQ(element->get("systemInfo").convert_cast<std::wstring>(), c.text) << c.hasWindow;
  }
}

TEST_F(ProbeTest, SystemInformationInTheAnsiCodePage) {
  control.systemInfo = "User Name: caf\xE9";
  // The engine's single byte E9 is read in the ANSI code page and becomes one wide character. The
  // helper takes UTF-8, hence the two bytes for the same letter here.
  EXPECT_EQ(element->get("systemInfo").convert_cast<std::wstring>(), systemInfoText("User Name: caf\xC3\xA9"));
  // In this code page a character can take two bytes, so the four bytes below become two
  // characters.
  control.setAnsiCodePage(936);
  control.systemInfo = "User Name: \xC4\xE3\xBA\xC3";
  const std::wstring info = element->get("systemInfo").convert_cast<std::wstring>();
  // "User Name: " has 11 characters and the name 2, which gives the 13 cut from the end.
  EXPECT_EQ(info.substr(info.size() - 13), L"User Name: \u4F60\u597D");
}

// -------------------------------------------------------------------- events

class Events : public ProbeTest {
 protected:
  // The base class has to run first, since it makes the element and page used here. One listener
  // per name records into the same list, so the order across different events is kept as well.
  void SetUp() override {
    ProbeTest::SetUp();
    for (const char* name : names) {
      element->addEventListener(name, page->function([this, name](const FB::VariantList& args) {
        // The engine fires from another thread, and script may only run on the browser's. Because
        // of that the list needs no lock.
        EXPECT_TRUE(browser.loop()->isBrowserThread()) << name;
        received.emplace_back(name, args);
        return FB::variant();
      }));
    }
  }
  // Runs the firing on a thread of its own, as the engine does; nothing
  // arrives before the browser thread runs its queue.
  void fromWorker(const std::function<void()>& fire) {
    // Joining first means that all events are queued before any is delivered, which makes the
    // order of arrival repeatable.
    std::thread(fire).join();
    // Events must be queued and not delivered directly. It also means that a test calling this
    // twice has to clear the list in between.
    EXPECT_TRUE(received.empty());
    browser.loop()->runPending();
  }
  // Fires each of the seven events once, in the order of the names list, because the test modes'
  // expected lists are built from that order.
  void fireAll() {
    varlo::PartialRecognitionResult partial;
    partial.hyp = "hello world";
    partial.score = -7296;
    varlo::FinalSegmentationResult segmentation;
    control.init(varlo::InitResult(varlo::StatusOk));
    control.partial(partial);
    control.segmentation(segmentation);
    control.volume(short(42));
    // This status is chosen because it does lead to an event; StatusOk and StatusTimeout do not.
    control.deviceError(varlo::FinalResult(varlo::StatusDeviceUnplugged));
    control.replayEnd(varlo::FinalResult(varlo::StatusOk));
    control.log("PLUGIN", "INFO", "line");
  }
  std::vector<std::string> receivedNames() {
    std::vector<std::string> out;
    for (const auto& r : received) out.push_back(r.first);
    return out;
  }
  // Kept in the order in which fireAll fires. The pointers refer to literals, so the listeners can
  // hold on to them.
  const std::vector<const char*> names{"oninit",        "onrecognitionresult", "onsegmentationresult", "onvolume",
                                       "onpluginerror", "onreplayend",         "ontvlog"};
  // Event name and arguments in order of arrival, written on the browser thread.
  std::vector<std::pair<std::string, FB::VariantList>> received;
};

TEST_F(Events, ArgumentsOfEachEvent) {
  varlo::PartialRecognitionResult partial;
  partial.hyp = "hello world";
  // Negative on purpose, to show how a score below zero reaches the page.
  partial.score = -7296;
  varlo::PartialRecognitionResult timeout;
  timeout.status = varlo::StatusTimeout;
  timeout.hyp = "hello";
  timeout.score = 1500;
  varlo::FinalSegmentationResult segmentation;
  // The middle group is empty and must arrive as an empty list: dropping it would move the third
  // group to the second place.
  segmentation.segments = {{{10, 42, "hello"}, {43, 80, "world"}}, {}, {{5, 9, "again"}}};
  // Thirteen calls lead to eleven events, because the device errors with StatusOk and
  // StatusTimeout are not passed on.
  fromWorker([&] {
    control.init(varlo::InitResult(varlo::StatusDecoderFailed));
    control.init(varlo::InitResult(varlo::StatusConfigFailed));
    control.partial(partial);
    control.partial(timeout);
    control.segmentation(segmentation);
    control.segmentation(varlo::FinalSegmentationResult());
    // The smallest value of a short, to show that the sign survives the way to the page.
    control.volume(short(-32768));
    control.deviceError(varlo::FinalResult(varlo::StatusOk));
    control.deviceError(varlo::FinalResult(varlo::StatusTimeout));
    control.deviceError(varlo::FinalResult(varlo::StatusDeviceUnplugged));
    control.replayEnd(varlo::FinalResult(varlo::StatusOk));
    control.log("PLUGIN", "DEBUG", "Recognizer::Start caf\xE9");
    control.log("PLUGIN_FLAC", "INFO", "ZkxhQw==");
  });
  std::vector<std::string> texts;
  for (const auto& r : received) {
    std::string args;
    // Joins all arguments of an event, so one too many or too few changes the text.
    for (const FB::variant& a : r.second) args += (args.empty() ? "" : " ") + shape(a);
    texts.push_back(r.first + " " + args);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "oninit 3",
                       "oninit 4",
                       // The score's bits as an unsigned number: 2^32 - 7296.
                       "onrecognitionresult 0 \"hello world\" 4294960000",
                       "onrecognitionresult 5 \"hello\" 1500",
                       "onsegmentationresult {segmentation:[[{end:42,start:10,word:\"hello\"},"
                       "{end:80,start:43,word:\"world\"}],[],[{end:9,start:5,word:\"again\"}]]}",
                       "onsegmentationresult {segmentation:[]}",
                       "onvolume -32768",
                       "onpluginerror \"micpluckoff\"",
                       "onreplayend 0",
                       // Level before category; the message widened from the ANSI code page.
                       "ontvlog \"DEBUG\" \"PLUGIN\" \"Recognizer::Start caf\xC3\xA9\"",
                       "ontvlog \"INFO\" \"PLUGIN_FLAC\" \"ZkxhQw==\"",
                   }));
  // Guards the indexes below. Two init, two recognition and two segmentation events, then volume,
  // error and replay end take places 0 to 8, so the first log event is at 9.
  ASSERT_EQ(received.size(), 11u);
  // The message is wide text; the other strings are narrow.
  EXPECT_TRUE(received[9].second[2].is_of_type<std::wstring>());
  // shape prints both kinds of string alike, so the types are checked separately.
  EXPECT_TRUE(received[9].second[0].is_of_type<std::string>());
  EXPECT_TRUE(received[2].second[1].is_of_type<std::string>());
}

TEST_F(Events, LogMessagesThroughTheAnsiCodePage) {
  struct Case {
    unsigned int codePage;
    std::string message;
    std::wstring wide;
  };
  // The length 12 is given because a string made from the bare literal would end at the null byte;
  // the page still gets only what stands before it. An empty message is a case of its own: the
  // event must come, with an empty text.
  const Case cases[] = {
      {1252, "", L""},
      {1252, "plain text", L"plain text"},
      {1252, "\x80 5", L"\u20AC 5"},
      {1252, std::string("before\0after", 12), L"before"},
      {936, "\xC4\xE3\xBA\xC3", L"\u4F60\u597D"},
  };
  for (const Case& c : cases) {
    // Set before the message is fired, so the conversion uses this row's code page.
    control.setAnsiCodePage(c.codePage);
    // fromWorker requires an empty list, and the count below is meant for this message alone.
    received.clear();
    fromWorker([&] { control.log("PLUGIN", "INFO", c.message); });
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].second[2].convert_cast<std::wstring>(), c.wide) << c.message;
  }
}

TEST_F(Events, EachSuppressingTestModeMissesOnlyItsEvent) {
  struct Case {
    int mode;
    const char* missing;
  };
  // Modes 7 to 10 each silence one event. The rows with an empty name, 0, 2 and 11, are the
  // contrast: nothing may be missing there.
  const Case cases[] = {{0, ""},  {7, "oninit"},         {8, "onrecognitionresult"}, {9, "onpluginerror"},
                        {10, "onvolume"}, {2, ""}, {11, ""}};
  for (const Case& c : cases) {
    // One element goes through all the modes, so the test also shows that a new init replaces the
    // mode before it and that suppressed events do not add up.
    element->call("init", {page->object({{"testMode", c.mode}})});
    // Comes after init, so anything that arrived before the firing is not counted.
    received.clear();
    fromWorker([&] { fireAll(); });
    std::vector<std::string> expected;
    // Compared as strings, not as pointers. An empty "missing" equals no name, so all seven are
    // expected then.
    for (const char* name : names)
      if (std::string(name) != c.missing) expected.push_back(name);
    EXPECT_EQ(receivedNames(), expected) << "test mode " << c.mode;
  }
}

}  // namespace
