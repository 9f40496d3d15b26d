// The plug-in's script object driven by a page through the host, around a
// facade that records the calls and fails on request.
#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "probe_fixture.h"

namespace {

using namespace probe_test;

// The expected list is compared as a sequence, so adding a member, removing one or moving its
// registration fails here even if each method still works.
TEST_F(ProbeTest, MemberTableInRegistrationOrder) {
  // A fresh element, not yet touched.
  embedIn(page_check::entitledPage());
  // Drops what has been recorded so far, so that the last check of this test sees just the calls
  // made from the first touch onwards.
  control.takeCalls();
  const Calls expected{"toString",      "getAttribute",   "setAttribute",       "init",        "reset",
                       "start",         "stop",           "stopSwitchStart",    "startReplay", "stopReplay",
                       "addDictionary", "addGrammar",     "switchGrammar",      "setVolume",   "log",
                       "restartFrom",   "mute",           "unmute",             "enableLogs",  "disableLogs",
                       "enableTvLogs",  "disableTvLogs",  "systemInfo",         "outputDeviceStatus",
                       "version",       "startLog",       "startGetSystemInfo"};
  // Asking for the names is the first touch of the element. It makes the script object and its
  // engine, and the Connect calls checked at the end come from that.
  EXPECT_EQ(element->memberNames(), expected);
  for (const std::string& name : expected) {
    // Three of the names are properties and the rest are methods. Checking both tables for each
    // name makes sure that no name is registered as both.
    const bool property = name == "systemInfo" || name == "outputDeviceStatus" || name == "version";
    EXPECT_EQ(element->hasMethod(name), !property) << name;
    EXPECT_EQ(element->hasProperty(name), property) << name;
  }
  EXPECT_EQ(element->call("toString").convert_cast<std::string>(), "<JSAPI-Auto Javascript Object>");
  EXPECT_EQ(element->get("version").convert_cast<std::string>(), "2.3.1.1");
  // The constructor connects the seven handlers in order and calls nothing else.
  EXPECT_EQ(control.takeCalls(), (Calls{"ConnectPartial()", "ConnectSegmentation()", "ConnectVolume()",
                                        "ConnectReplayEnd()", "ConnectInit()", "ConnectDeviceError()",
                                        "ConnectLog()"}));
}

TEST_F(ProbeTest, WritesToPropertiesAreIgnoredAndToTheAttributeRefused) {
  // Setting these two raises no error, and the reads below still give the engine's values. The
  // write to version, in contrast, throws.
  element->set("systemInfo", "changed");
  element->set("outputDeviceStatus", false);
  EXPECT_EQ(element->get("systemInfo").convert_cast<std::wstring>(), systemInfoText());
  EXPECT_TRUE(element->get("outputDeviceStatus").convert_cast<bool>());
  EXPECT_EQ(errorOf([&] { element->set("version", "9.9"); }), "Cannot set read-only attribute version");
  EXPECT_EQ(element->get("version").convert_cast<std::string>(), "2.3.1.1");
  // Reads of the two properties go to the engine anew, one call for each read. The ignored writes
  // and the reads of version leave no call.
  EXPECT_EQ(engineCalls(), (Calls{"SystemInfo()", "OutputDeviceStatus()"}));
}

TEST_F(ProbeTest, TheKitRefusesBadArgumentsBeforeTheBody) {
  struct Case {
    const char* member;
    FB::VariantList args;
    const char* error;
  };
  // Covers too many arguments, missing ones and wrong types. The argument positions in the
  // messages count from 1, and a plain int given by the page is reported as int64.
  const Case cases[] = {
      {"start", {true, false}, "Too many arguments: expected at most 1, got 2"},
      {"switchGrammar", {}, "Missing argument 1"},
      {"switchGrammar", {"first"}, "Invalid argument 1: Cannot convert from string to int32"},
      {"addGrammar", {}, "Missing argument 1"},
      {"addGrammar", {3}, "Invalid argument 1: Cannot convert from int64 to object"},
      {"addDictionary", {"a"}, "Invalid argument 1: Cannot convert from string to list"},
      {"setVolume", {"loud"}, "Invalid argument 1: Cannot convert from string to double"},
      {"stop", {1}, "Too many arguments: expected at most 0, got 1"},
      {"startLog", {"text"}, "Missing argument 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf([&] { element->call(c.member, c.args); }), c.error) << c.member;
  // None of the refused calls got as far as the facade, so the checks on count and type come
  // before any code of the member runs.
  EXPECT_EQ(engineCalls(), Calls{});
  // init takes whatever it is given.
  element->call("init", {1, "two", FB::FBNull()});
  const std::string folder = boost::filesystem::path(PROBE_MODULE).parent_path().string();
  // The engine gets the library's folder without a trailing separator. None of the three arguments
  // is an object with options, so the log percentage stays 0.
  EXPECT_EQ(engineCalls(), Calls{"Init(" + folder + ",0)"});
}

TEST_F(ProbeTest, OptionalArgumentsAndTheLow16BitsOfTheSensitivity) {
  element->call("start");
  element->call("start", {true});
  element->call("start", {false});
  // An empty value gives the default of 50. The others keep their low 16 bits, read as signed:
  // 65606 - 65536 = 70, 40000 - 65536 = -25536, and -1 stays -1. A floating-point number is
  // accepted like an integer.
  for (const FB::variant& s : {FB::variant(), FB::variant(70), FB::variant(65606.0), FB::variant(40000),
                               FB::variant(-1)})
    EXPECT_EQ(element->call("addGrammar", {grammar(), s}).convert_cast<int>(), 7);
  // A start without its argument reaches the engine exactly as start(false) does.
  EXPECT_EQ(engineCalls(), (Calls{"Start(false)", "Start(true)", "Start(false)", "AddGrammar(0-1 hello:0:0>1,50)",
                                  "AddGrammar(0-1 hello:0:0>1,70)", "AddGrammar(0-1 hello:0:0>1,70)",
                                  "AddGrammar(0-1 hello:0:0>1,-25536)", "AddGrammar(0-1 hello:0:0>1,-1)"}));
}

TEST_F(ProbeTest, ResultsReachThePage) {
  // The facade hands these values back from both stop calls, so the loop below can expect the same
  // map twice.
  control.stopResult.encodedData = "RkxWAQ==";
  control.stopResult.audioTime = "1250";
  control.stopResult.volume = "50";
  control.stopResult.snr = "12.500000";
  for (const char* member : {"stop", "stopSwitchStart"}) {
    FB::VariantList args;
    // stop accepts no argument at all and would be refused with one, while stopSwitchStart needs
    // the number of the grammar to go on with.
    if (std::string(member) == "stopSwitchStart") args.push_back(4);
    const FB::VariantMap result = element->call(member, args).convert_cast<FB::VariantMap>();
    // The whole map is compared, so an extra key or a different spelling fails too. The keys the
    // page sees are in lower case, unlike the field names.
    EXPECT_EQ(result, (FB::VariantMap{{"encodeddata", "RkxWAQ=="},
                                      {"audiotime", "1250"},
                                      {"volume", "50"},
                                      {"snr", "12.500000"}}))
        << member;
  }
  EXPECT_TRUE(element->call("switchGrammar", {3}).convert_cast<bool>());
  control.restartResult = false;
  EXPECT_FALSE(element->call("restartFrom", {"word"}).convert_cast<bool>());
  element->call("setVolume", {0.25});
  element->call("log", {"a line"});
  element->call("addDictionary", {page->array({page->object({{"w", "a"}, {"p", "AH"}})})});
  for (const char* member : {"reset", "mute", "unmute", "enableLogs", "disableLogs", "enableTvLogs", "disableTvLogs",
                             "startReplay", "stopReplay"})
    element->call(member);
  // Several page names differ from the engine operation they lead to: enableTvLogs becomes
  // EnablePluginLogs, startReplay becomes Replay and stopReplay becomes ReplayStop. Failures are
  // keyed by the engine's names, so the later tests rely on this mapping.
  EXPECT_EQ(engineCalls(), (Calls{"Stop()", "StopSwitchStart(4)", "SwitchGrammar(3)", "RestartFrom(word)",
                                  "SetVolume(0.25)", "Log(a line)", "AddDictionary(a=AH;)", "Reset()", "Mute()",
                                  "UnMute()", "EnableLogs()", "DisableLogs()", "EnablePluginLogs()",
                                  "DisablePluginLogs()", "Replay()", "ReplayStop()"}));
}

TEST_F(ProbeTest, EveryLadderRowWithItsText) {
  // One row makes one engine operation throw and gives the text the page must get. The operation
  // is the key into the control's failures, while member is the name the page calls.
  struct Row {
    const char* member;
    const char* operation;
    std::function<void()> thrower;
    std::string prefix;  // followed by the diagnostic text, if withDiagnostic
    bool withDiagnostic;
  };
  using namespace varlo;
  // Within a member the rows go from particular engine exceptions through a standard exception to
  // a thrown value of another kind. The same exception can be treated differently by member:
  // RecognizerNotReadyException reads "Error while trying to start: " from start but "Recognizer "
  // from addGrammar. The texts are compared exactly, spaces and colons included.
  const Row rows[] = {
      {"start", "Start", engineThrows<RecorderNotInitializedException>(), "Recorder ", true},
      {"start", "Start", engineThrows<RecognizerNotInitializedException>(), "Recognizer ", true},
      {"start", "Start", engineThrows<RecognizerNotReadyException>(), "Error while trying to start: ", true},
      {"start", "Start", stdThrows, "Error while trying to start: plain failure", false},
      {"start", "Start", otherThrows, "Error while trying to start", false},
      {"stop", "Stop", engineThrows<RecorderNotInitializedException>(), "Recorder ", true},
      {"stop", "Stop", engineThrows<RecognizerNotInitializedException>(), "Recognizer ", true},
      {"stop", "Stop", engineThrows<BoundedBufferFullException>(), "Error while trying to stop: ", true},
      {"stop", "Stop", stdThrows, "Error while trying to stop: plain failure", false},
      {"stop", "Stop", otherThrows, "Error while trying to stop", false},
      {"stopSwitchStart", "StopSwitchStart", engineThrows<RecorderNotInitializedException>(), "Recorder ", true},
      {"stopSwitchStart", "StopSwitchStart", engineThrows<RecognizerNotInitializedException>(), "Recognizer ", true},
      {"stopSwitchStart", "StopSwitchStart", engineThrows<PlayerException>(), "Error while trying to stop: ", true},
      {"stopSwitchStart", "StopSwitchStart", stdThrows, "Error while trying to stop: plain failure", false},
      {"stopSwitchStart", "StopSwitchStart", otherThrows, "Error while trying to stop", false},
      {"addGrammar", "AddGrammar", engineThrows<RecognizerInvalidGrammarException>(), "Grammar not valid: ", true},
      {"addGrammar", "AddGrammar", engineThrows<RecognizerNotReadyException>(), "Recognizer ", true},
      {"addGrammar", "AddGrammar", engineThrows<RecorderException>(), "Could not add the provided grammar: ", true},
      {"addGrammar", "AddGrammar", stdThrows, "Could not add the provided grammar: plain failure", false},
      {"addGrammar", "AddGrammar", otherThrows, "Could not add the provided grammar", false},
      {"switchGrammar", "SwitchGrammar", engineThrows<RecognizerDefectException>(), "Recognizer ", true},
      {"switchGrammar", "SwitchGrammar", engineThrows<PlayerException>(), "Could not switch grammar", true},
      {"switchGrammar", "SwitchGrammar", stdThrows, "Could not accept the provided grammar: plain failure", false},
      {"switchGrammar", "SwitchGrammar", otherThrows, "Could not accept the provided grammar", false},
      {"addDictionary", "AddDictionary", engineThrows<RecognizerInvalidDictionaryException>(),
       "Dictionary not valid: ", true},
      {"addDictionary", "AddDictionary", engineThrows<RecognizerNotReadyException>(), "Recognizer: ", true},
      {"addDictionary", "AddDictionary", engineThrows<BoundedBufferException>(),
       "Could not add the provided dictionary: ", true},
      {"addDictionary", "AddDictionary", stdThrows, "Could not add the provided dictionary: plain failure", false},
      {"addDictionary", "AddDictionary", otherThrows, "Could not add the provided dictionary", false},
      {"init", "Init", engineThrows<RecognizerInitThreadException>(), "", true},
      {"init", "Init", stdThrows, "plain failure", false},
      {"init", "Init", otherThrows, "Init failed.", false},
  };
  for (const Row& row : rows) {
    control.reset();
    control.failures[row.operation] = row.thrower;
    FB::VariantList args;
    const std::string member = row.member;
    // These members need an argument that passes the kit's check and the parsing; otherwise the
    // error would arise before the engine call that is meant to throw.
    if (member == "stopSwitchStart" || member == "switchGrammar") args = {5};
    if (member == "addGrammar") args = {grammar()};
    if (member == "addDictionary") args = {page->array({})};
    // The diagnostic part is worked out from the same thrower instead of being written into the
    // table, so the rows stay valid if its wording changes. For standard and other exceptions the
    // prefix is already the whole text.
    const std::string expected = row.prefix + (row.withDiagnostic ? diagnostic(row.thrower) : "");
    EXPECT_EQ(errorOf([&] { element->call(member, args); }), expected) << member << " / " << row.prefix;
  }
  // An id that names no grammar is no error.
  control.failures["SwitchGrammar"] = engineThrows<varlo::RecognizerInvalidGrammarIdException>();
  // The page gets false instead of an exception, unlike the other engine failures of switchGrammar
  // in the table.
  EXPECT_FALSE(element->call("switchGrammar", {99}).convert_cast<bool>());
}

TEST_F(ProbeTest, ParseFailuresGoThroughTheLadderAndTheEngineIsNotCalled) {
  // The argument is an object, so it passes the kit's check, and the conversion fails inside the
  // body. The text therefore has the member's own prefix instead of "Invalid argument 1: ".
  EXPECT_EQ(errorOf([&] { element->call("addGrammar", {page->object({{"start", "zero"}})}); }),
            "Could not add the provided grammar: Cannot convert from string to int32");
  EXPECT_EQ(errorOf([&] {
              element->call("addGrammar", {page->object({{"transitions", page->array({page->object({{"glue", "x"}})})}})});
            }),
            "Could not add the provided grammar: Cannot convert from string to bool");
  EXPECT_EQ(errorOf([&] {
              // The bad value sits two levels down, in an entry of the array. The error names the
              // types but not the entry.
              element->call("addDictionary", {page->array({page->object({{"w", page->object()}, {"p", "AH"}})})});
            }),
            "Could not add the provided dictionary: Cannot convert from object to string");
  EXPECT_EQ(engineCalls(), Calls{});
}

TEST_F(ProbeTest, SwallowingMembersNeverFail) {
  // Makes these four operations fail. The calls that follow are not wrapped in errorOf, so an
  // exception that got out of a member would fail the test.
  for (const char* operation : {"Replay", "ReplayStop", "SetVolume", "Log"}) {
    control.failures[operation] = engineThrows<varlo::PlayerException>();
  }
  element->call("startReplay");
  element->call("stopReplay");
  element->call("setVolume", {0.5});
  element->call("log", {"text"});
  control.failures["Log"] = otherThrows;
  bool called = false;
  // The callback has to come even though Log throws, here with something that is not a standard
  // exception.
  element->call("startLog", {"text", page->function([&](const FB::VariantList&) {
                               called = true;
                               return FB::variant();
                             })});
  // The callback is not run by startLog itself but by the browser's loop, which has to be pumped;
  // five seconds is the limit for a run in which it never comes.
  EXPECT_TRUE(browser.loop()->runUntil([&] { return called; }, 5s));
  // The facade records a call before it throws, so failed operations show up here. Log appears
  // twice, once for log and once for startLog.
  EXPECT_EQ(engineCalls(), (Calls{"Replay()", "ReplayStop()", "SetVolume(0.5)", "Log(text)", "Log(text)"}));
}

TEST_F(ProbeTest, ForwardingMembersFailAsScriptExceptionsWhateverTheEngineThrows) {
  struct Member {
    const char* name;
    const char* operation;
    bool property;
  };
  // Unlike the members in the ladder test, these add no prefix of their own: the page gets the
  // bare diagnostic or the bare exception text.
  const Member members[] = {
      {"reset", "Reset", false},         {"restartFrom", "RestartFrom", false},
      {"mute", "Mute", false},           {"unmute", "UnMute", false},
      {"enableLogs", "EnableLogs", false}, {"disableLogs", "DisableLogs", false},
      {"enableTvLogs", "EnablePluginLogs", false}, {"disableTvLogs", "DisablePluginLogs", false},
      {"systemInfo", "SystemInfo", true}, {"outputDeviceStatus", "OutputDeviceStatus", true},
  };
  for (const Member& m : members) {
    // The thrower is looked up when the call runs, so one lambda serves for the three failures set
    // in turn below.
    auto call = [&] {
      if (m.property)
        element->get(m.name);
      else if (std::string(m.name) == "restartFrom")
        element->call(m.name, {"word"});
      else
        element->call(m.name);
    };
    control.failures[m.operation] = engineThrows<varlo::RecorderException>();
    EXPECT_EQ(errorOf(call), diagnostic(engineThrows<varlo::RecorderException>())) << m.name;
    control.failures[m.operation] = stdThrows;
    EXPECT_EQ(errorOf(call), "plain failure") << m.name;
    control.failures[m.operation] = otherThrows;
    // A thrown value that is not a standard exception has no text to pass on, so a fixed one
    // stands in for it.
    EXPECT_EQ(errorOf(call), "Unknown exception") << m.name;
  }
  // A failed startGetSystemInfo calls nobody back.
  control.failures["SystemInfo"] = stdThrows;
  bool called = false;
  auto callback = page->function([&](const FB::VariantList&) {
    called = true;
    return FB::variant();
  });
  EXPECT_EQ(errorOf([&] { element->call("startGetSystemInfo", {callback}); }), "plain failure");
  // Runs whatever is waiting before the flag is checked. Without this a callback wrongly queued by
  // the failed call would go unnoticed.
  browser.loop()->runPending();
  EXPECT_FALSE(called);
}

TEST_F(ProbeTest, CallbacksRunLaterOnTheBrowserThread) {
  std::vector<FB::VariantList> calls;
  auto callback = page->function([&](const FB::VariantList& args) {
    EXPECT_TRUE(browser.loop()->isBrowserThread());
    calls.push_back(args);
    return FB::variant();
  });
  element->call("startLog", {"line", callback});
  element->call("startGetSystemInfo", {callback});
  // Both members have returned, yet neither callback has run. A page can therefore count on its
  // own code finishing before it is called back.
  EXPECT_TRUE(calls.empty());
  browser.loop()->runPending();
  // Stops the test here if a callback is missing, since the lines below index into the list.
  ASSERT_EQ(calls.size(), 2u);
  // startLog calls back without arguments and startGetSystemInfo with one, the text. The order of
  // the callbacks is that of the calls.
  EXPECT_TRUE(calls[0].empty());
  ASSERT_EQ(calls[1].size(), 1u);
  EXPECT_EQ(calls[1][0].convert_cast<std::wstring>(), systemInfoText());
  // Without a function there is nobody to call.
  element->call("startLog", {"line", FB::FBNull()});
  element->call("startGetSystemInfo", {FB::FBNull()});
  // Null counts as a given argument, whereas leaving the callback out is refused as missing. The
  // engine operation is carried out in either case with a callback or null.
  EXPECT_EQ(engineCalls(), (Calls{"Log(line)", "SystemInfo()", "Log(line)", "SystemInfo()"}));
}

TEST_F(ProbeTest, TestModes) {
  struct Guarded {
    const char* member;
    FB::VariantList args;
    int mode;
    const char* text;
  };
  // Outside its test mode addGrammar fails on this object with a parse error. Getting the test
  // mode's text in mode 4 shows that the mode is checked before the argument is parsed; the
  // addDictionary row does the same for mode 6.
  auto malformed = page->object({{"start", "not a number"}});
  const Guarded guarded[] = {
      {"start", {}, 2, "Plugin call to Start() failed"},
      {"stop", {}, 3, "Plugin call to Stop() failed"},
      {"stopSwitchStart", {1}, 3, "Plugin call to StopSwitchStart() failed"},
      {"addGrammar", {malformed}, 4, "Plugin call to AddGrammar() failed"},
      {"switchGrammar", {1}, 5, "Plugin call to AddGrammar() failed"},
      {"addDictionary", {page->array({page->object({{"w", page->object()}})})}, 6,
       "Plugin call to AddDictionary() failed"},
  };
  // Mode 1 is left out because init itself fails in it, which is tested further down. Modes
  // without a row, such as 0, 7 and -1, must not trigger any of the guarded texts.
  for (int mode : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1}) {
    element->call("init", {page->object({{"testMode", mode}})});
    // Drops the Init call just recorded, so that the check after the inner loop looks at the
    // guarded members alone.
    control.takeCalls();
    for (const Guarded& g : guarded) {
      const std::string error = errorOf([&] { element->call(g.member, g.args); });
      if (g.mode == mode) {
        EXPECT_EQ(error, g.text) << "test mode " << mode << ", " << g.member;
      } else {
        // Compares with the one text instead of expecting success, because the rows with malformed
        // arguments fail in the other modes as well.
        EXPECT_NE(error, g.text) << "test mode " << mode << ", " << g.member;
      }
    }
    // A failing member never reached the engine.
    for (const std::string& c : engineCalls()) {
      for (const Guarded& g : guarded) {
        if (g.mode != mode) continue;
        std::string op = g.member;
        op[0] = static_cast<char>(std::toupper(op[0]));
        // The operation name is the member with a capital first letter. The bracket is part of the
        // comparison so that a short name does not match a longer one: "Stop(" differs from the
        // first five characters of "StopSwitchStart(1)", which are "StopS".
        EXPECT_NE(c.substr(0, op.size() + 1), op + "(") << "test mode " << mode;
      }
    }
  }
  // The low 16 bits count: 65536 + 2 is test mode 2.
  element->call("init", {page->object({{"testMode", 65538}})});
  EXPECT_EQ(errorOf([&] { element->call("start"); }), "Plugin call to Start() failed");
  // Test mode 1: init itself fails, also the call that sets it, and the
  // mode stays until cleared.
  control.takeCalls();
  EXPECT_EQ(errorOf([&] { element->call("init", {page->object({{"testMode", 1}})}); }),
            "Plugin initialization failed");
  EXPECT_EQ(errorOf([&] { element->call("init"); }), "Plugin initialization failed");
  EXPECT_EQ(engineCalls(), Calls{});
  // Setting the mode to 0 must work while mode 1 is in force, so init reads the option before it
  // decides whether to fail. This same call then goes on to the engine.
  element->call("init", {page->object({{"testMode", 0}})});
  EXPECT_EQ(engineCalls().size(), 1u);
}

TEST_F(ProbeTest, InitOptions) {
  const std::string folder = boost::filesystem::path(PROBE_MODULE).parent_path().string();
  element->call("init", {page->object({{"AudioLogPercentage", 37}, {"other", "ignored"}})});
  element->call("init", {42});
  element->call("init");
  // The percentage does not carry over: after 37, an init without that option passes 0 again. The
  // test mode behaves differently and outlives the call that set it.
  EXPECT_EQ(engineCalls(), (Calls{"Init(" + folder + ",37)", "Init(" + folder + ",0)", "Init(" + folder + ",0)"}));
  // A test mode read before a failing option stays set.
  EXPECT_EQ(errorOf([&] { element->call("init", {page->object({{"testMode", 2}, {"AudioLogPercentage", "x"}})}); }),
            "Cannot convert from string to int32");
  // The init above threw, but mode 2 was already stored, so start is refused and the engine sees
  // neither call.
  EXPECT_EQ(errorOf([&] { element->call("start"); }), "Plugin call to Start() failed");
  EXPECT_EQ(engineCalls(), Calls{});
}

TEST_F(ProbeTest, HandlersFireEventsThatArriveOnTheBrowserThread) {
  std::vector<FB::VariantList> received;
  auto listener = page->function([&](const FB::VariantList& args) {
    EXPECT_TRUE(browser.loop()->isBrowserThread());
    received.push_back(args);
    return FB::variant();
  });
  element->addEventListener("onvolume", listener);
  element->addEventListener("onpluginerror", listener);
  // Reports from a thread other than the browser's, as an engine might make them. The listeners
  // touch the received list without a lock, which works because they run when the loop is pumped
  // on the browser thread.
  std::thread worker([&] {
    control.volume(short(-120));
    // A result of 0 fires no event, which is why three reports lead to two events.
    control.deviceError(varlo::FinalResult(0));
    control.deviceError(varlo::FinalResult(varlo::StatusDeviceUnplugged));
  });
  worker.join();
  // After the join all three reports have been made, so an empty list shows that they were queued
  // and not delivered straight from the worker.
  EXPECT_TRUE(received.empty());
  ASSERT_TRUE(browser.loop()->runUntil([&] { return received.size() == 2; }, 5s));
  EXPECT_EQ(received[0][0].convert_cast<int>(), -120);
  EXPECT_EQ(received[1][0].convert_cast<std::string>(), "micpluckoff");
}

TEST_F(ProbeTest, AFailedConstructionLeavesNoScriptObjectAndTheNextTouchTriesAgain) {
  // The fixture's element goes before the counters are cleared, so that its destruction is not
  // counted below.
  element.reset();
  control.reset();
  control.constructions = control.destructions = 0;
  control.failConstructions = 1;
  element = page->embed(library, "application/x-orvex2");
  EXPECT_EQ(errorOf([&] { element->memberNames(); }), "engine construction failed");
  // The failed attempt leaves nothing held by the host, so the next touch starts afresh.
  EXPECT_EQ(element->host()->retained(), nullptr);
  EXPECT_EQ(element->get("version").convert_cast<std::string>(), "2.3.1.1");
  // Two attempts were made but one is counted, since a construction that throws does not add to
  // the count. No destruction follows it either.
  EXPECT_EQ(control.constructions, 1);
  EXPECT_EQ(control.destructions, 0);
}

TEST_F(ProbeTest, ShutDownOfAPageThatNeverTouchedThePlugin) {
  element.reset();
  control.reset();
  control.constructions = control.destructions = 0;
  control.failures["Stop"] = engineThrows<varlo::RecorderNotInitializedException>();
  element = page->embed(library, "application/x-orvex2");
  EXPECT_EQ(control.constructions, 0);
  // An element keeps the library in use as soon as it is embedded, even before there is a script
  // object or an engine.
  EXPECT_EQ(library->canUnloadNow(), FB::HResultFalse);
  element->destroy();
  // Script object and engine are made, stopped (the failure swallowed) and destroyed.
  EXPECT_EQ(control.constructions, 1);
  EXPECT_EQ(control.destructions, 1);
  // The construction also connects the handlers, but engineCalls leaves the Connect calls out of
  // what it returns.
  EXPECT_EQ(engineCalls(), (Calls{"Stop()", "~RecognitionSystem"}));
  EXPECT_EQ(element->host()->freeCount(), 1u);
  EXPECT_EQ(library->canUnloadNow(), FB::HResultOk);
  EXPECT_EQ(errorOf([&] { element->call("start"); }), "The plug-in element has been destroyed");
}

TEST_F(ProbeTest, DestructionDeletesTheEngineFirstWhileTheObjectIsWhole) {
  std::vector<FB::VariantList> received;
  auto listener = page->function([&](const FB::VariantList& args) {
    received.push_back(args);
    return FB::variant();
  });
  element->addEventListener("onvolume", listener);
  element->call("start");
  // A worker thread that reports while the engine goes.
  control.onDestroy = [&] { std::thread([&] { control.volume(short(5)); }).join(); };
  element->destroy();
  // The engine is stopped before it is deleted, and the report made during the deletion does not
  // disturb that order.
  EXPECT_EQ(engineCalls(), (Calls{"Start(false)", "Stop()", "~RecognitionSystem"}));
  browser.loop()->runPending();
  // The worker was joined inside the destruction, so its report was queued while the engine was
  // going. It still reaches the listener after destroy has returned.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0][0].convert_cast<int>(), 5);
}

TEST_F(ProbeTest, EachElementHasItsOwnScriptObjectAndEngine) {
  embedIn(page_check::entitledPage());
  // Cleared after the first element is embedded, so the two engines counted below are those of
  // this test.
  control.constructions = control.destructions = 0;
  passPageCheck();
  auto second = page->embed(library, "application/x-orvex2");
  second->call("init");
  control.takeCalls();
  element->call("mute");
  second->call("unmute");
  EXPECT_EQ(control.constructions, 2);
  // Takes down the second element with its engine alone; the mute that follows shows the first is
  // still working.
  second.reset();
  EXPECT_EQ(control.destructions, 1);
  element->call("mute");
  // Both engines record into the one control, which gives a single list in the order of the calls
  // across the two elements.
  EXPECT_EQ(engineCalls(), (Calls{"Mute()", "UnMute()", "Stop()", "~RecognitionSystem", "Mute()"}));
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The probe's library copied into a folder of the given name, loaded and
// embedded in an entitled page; the folder goes with it.
struct CopiedProbe {
  // The process id in the folder name keeps test runs going on at the same time apart. The given
  // name is a folder below that, so it can hold any bytes a file name allows.
  explicit CopiedProbe(const std::string& name)
      : dir(fs::temp_directory_path() / ("orvex-probe-" + std::to_string(::getpid())) / name) {
    fs::create_directories(dir);
    fs::copy_file(PROBE_MODULE, dir / "npOrvexProbe.so", fs::copy_options::overwrite_existing);
    library = browser.load((dir / "npOrvexProbe.so").string());
    // The control is fetched through a symbol of the copy just loaded, so it is the one this
    // copy's facade records into.
    control = reinterpret_cast<ProbeControl* (*)()>(library->symbol("probeControl"))();
    page = std::make_unique<host::Page>(browser, page_check::entitledPage());
    element = page->embed(library, "application/x-orvex2");
  }
  // The order matters: the element and the page go while the plug-in's code is still loaded, then
  // the library is let go, and its files are removed last. Removing the parent takes the process's
  // own folder along with the named one.
  ~CopiedProbe() {
    element.reset();
    page.reset();
    library.reset();
    fs::remove_all(dir.parent_path());
  }
  // The path's line of the system information.
  std::wstring pathLine() {
    const std::wstring info = element->get("systemInfo").convert_cast<std::wstring>();
    const size_t at = info.find(L"Plugin path: ");
    // Cuts from the label up to the end of its line, or to the end of the text if no line break
    // follows. If the label is missing, substr throws std::out_of_range and the test fails.
    return info.substr(at, info.find(L'\n', at) - at);
  }
  fs::path dir;
  host::Browser browser;
  host::PluginLibraryPtr library;
  ProbeControl* control;
  std::unique_ptr<host::Page> page;
  std::unique_ptr<host::Element> element;
};

TEST(ProbePath, TheEngineGetsTheFolderOfALibraryOutsideAscii) {
  CopiedProbe probe("\xC3\xA9t\xC3\xA9 \xE5\xAE\xB6");
  probe.element->call("init");
  // The last call is taken because the handlers connected during construction are recorded before
  // Init. The folder arrives with its original bytes and does not go through the code page.
  EXPECT_EQ(probe.control->takeCalls().back(), "Init(" + probe.dir.string() + ",0)");
  // The system information narrows the path through the ANSI code page:
  // 1252 has the accents but not the last character, 936 has all.
  const std::wstring parent = FB::utf8_to_wstring(probe.dir.parent_path().string());
  EXPECT_EQ(probe.pathLine(), L"Plugin path: " + parent + L"/\u00E9t\u00E9 ?/npOrvexProbe.so");
  probe.control->setAnsiCodePage(936);
  EXPECT_EQ(probe.pathLine(), L"Plugin path: " + parent + L"/\u00E9t\u00E9 \u5BB6/npOrvexProbe.so");
  probe.control->setAnsiCodePage(0);
}

TEST(ProbePath, TheEngineGetsTheFolderAsTheFileSystemNamesIt) {
  // Not UTF-8: a Latin-1 "\xE9" and a lone "\xFF". The folder's bytes
  // reach the engine unchanged; the text shows what it cannot read as "?".
  CopiedProbe probe("caf\xE9 \xFF");
  ASSERT_TRUE(fs::exists(probe.dir / "npOrvexProbe.so"));
  probe.element->call("init");
  EXPECT_EQ(probe.control->takeCalls().back(), "Init(" + probe.dir.string() + ",0)");
  const std::wstring parent = FB::utf8_to_wstring(probe.dir.parent_path().string());
  // Each of the two bytes that are not valid UTF-8 becomes one "?", and the characters around them
  // are kept.
  EXPECT_EQ(probe.pathLine(), L"Plugin path: " + parent + L"/caf? ?/npOrvexProbe.so");
}

}  // namespace
