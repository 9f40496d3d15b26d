/*
 * Puts a speech recognition engine at the service of a page's script. Calls arrive through
 * registered members, are forwarded to the engine, and most engine exceptions become script errors
 * or are dropped. Results return as call results or, from the engine's callbacks, as page events.
 * A page has to call init first, because the page check there sets the flag that the guarded
 * members test. The options of init can also set a test mode, which makes chosen calls fail or
 * holds back chosen events.
 */
#include "orvex_api.h"

#include <json/json.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/format.hpp>
#include <cstdio>

#include "ansi_text.h"
#include "kit/json.h"
#include "kit/uri.h"
#include "orvex.h"
#include "orvex_version.h"
#include "page_check_salt.h"
#include "sha1_hex.h"

namespace {
const char* const pluginVersion = ORVEX_VERSION;
// What the members that drive the microphone, the volume, the logs or the
// machine's information answer before init has passed the page check.
const char* const pageNotChecked = "Plugin call refused: the page has not passed the page check";

std::string diagnostic(const boost::exception& e) { return boost::diagnostic_information(e); }

// One rung of an error ladder: the prefix of the diagnostic text, and
// whether the page gets it as invalid arguments.
struct Rung {
  const char* prefix;
  bool invalidArguments;
};

// Being noreturn tells the compiler that the catch blocks of ladder, which have no return of their
// own, do not run off the end of a function with a result.
[[noreturn]] void raise(const Rung& rung, const std::string& detail) {
  if (rung.invalidArguments) throw FB::invalid_arguments(rung.prefix + detail);
  throw FB::script_error(rung.prefix + detail);
}

// The common ladder: two specific engine exceptions, then any engine
// exception, any standard exception and anything else, all with the
// member's general text.
template <class First, class Second, class F>
auto ladder(F&& engineCall, const Rung& first, const Rung& second, const std::string& general)
    -> decltype(engineCall()) {
  // The handlers are tried from top to bottom, so the specific types have to stand before
  // boost::exception and std::exception. If one of First and Second derives from the other, the
  // derived one must be First, or its own prefix would never be used.
  try {
    // Also right for calls without a result, as start makes: a void function may return a void
    // expression.
    return engineCall();
  } catch (const First& e) {
    raise(first, diagnostic(e));
  } catch (const Second& e) {
    raise(second, diagnostic(e));
  } catch (const boost::exception& e) {
    throw FB::script_error(general + ": " + diagnostic(e));
  } catch (const std::exception& e) {
    throw FB::script_error(general + ": " + e.what());
  } catch (...) {
    throw FB::script_error(general);
  }
}

const Rung recorderRung{"Recorder ", false};
const Rung recognizerRung{"Recognizer ", false};

template <class F>
varlo::FinalRecordingResult stopLadder(F&& engineCall) {
  return ladder<varlo::RecorderNotInitializedException, varlo::RecognizerNotInitializedException>(
      engineCall, recorderRung, recognizerRung, "Error while trying to stop");
}

// Up to length characters right after the first occurrence of key in the
// text, whatever they are; none when the key is absent.
boost::optional<std::string> after(const std::string& text, const std::string& key, size_t length) {
  // With the key "k=" and a length of 3, "?k=abcdef" gives "abc" and "?k=ab" gives "ab": substr
  // stops at the end of the text. The start is at most the text's length, so substr does not
  // throw.
  const size_t at = text.find(key);
  if (at == std::string::npos) return boost::none;
  return text.substr(at + key.size(), length);
}

// The window's "JSON" object; null when it has none (or something else
// stands under that name).
FB::JSObjectPtr jsonOf(const FB::DOM::WindowPtr& window) {
  if (!window) return FB::JSObjectPtr();
  const FB::variant json = window->getJSObject()->GetProperty("JSON");
  // Tested before converting, because a page can put a value of any type under this name.
  return json.is_of_type<FB::JSObjectPtr>() ? json.convert_cast<FB::JSObjectPtr>() : FB::JSObjectPtr();
}

std::string jsonText(const FB::VariantMap& map) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::FastWriter writer;
#pragma GCC diagnostic pop
  return writer.write(FB::variantToJsonValue(map));
}
}  // namespace

// The plugin must not be null, since its path is read here. The host may be: window and JSON flag
// then stay empty and false. The flag is taken once, at construction, and stopResult relies on it
// later.
OrvexAPI::OrvexAPI(const std::shared_ptr<Orvex>& plugin, const FB::BrowserHostPtr& host)
    : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"),
      m_plugin(plugin),
      m_host(host),
      m_window(host ? host->getDOMWindow() : FB::DOM::WindowPtr()),
      m_windowHasJSON(m_window && m_window->getJSObject()->HasProperty("JSON")),
      m_pluginPath(plugin->getFSPath()),
      m_engine(varlo::createRecognitionSystem()),
      m_testMode(0) {
  // Scripts reach the members by these strings, so a C++ method can be renamed freely, but a
  // changed string breaks the pages that use it.
  registerMethod("init", FB::make_method(this, &OrvexAPI::init));
  registerMethod("reset", FB::make_method(this, &OrvexAPI::reset));
  registerMethod("start", FB::make_method(this, &OrvexAPI::start));
  registerMethod("stop", FB::make_method(this, &OrvexAPI::stop));
  registerMethod("stopSwitchStart", FB::make_method(this, &OrvexAPI::stopSwitchStart));
  registerMethod("startReplay", FB::make_method(this, &OrvexAPI::startReplay));
  registerMethod("stopReplay", FB::make_method(this, &OrvexAPI::stopReplay));
  registerMethod("addDictionary", FB::make_method(this, &OrvexAPI::addDictionary));
  registerMethod("addGrammar", FB::make_method(this, &OrvexAPI::addGrammar));
  registerMethod("switchGrammar", FB::make_method(this, &OrvexAPI::switchGrammar));
  registerMethod("setVolume", FB::make_method(this, &OrvexAPI::setVolume));
  registerMethod("log", FB::make_method(this, &OrvexAPI::log));
  registerMethod("restartFrom", FB::make_method(this, &OrvexAPI::restartFrom));
  registerMethod("mute", FB::make_method(this, &OrvexAPI::mute));
  registerMethod("unmute", FB::make_method(this, &OrvexAPI::unmute));
  registerMethod("enableLogs", FB::make_method(this, &OrvexAPI::enableLogs));
  registerMethod("disableLogs", FB::make_method(this, &OrvexAPI::disableLogs));
  registerMethod("enableTvLogs", FB::make_method(this, &OrvexAPI::enableTvLogs));
  registerMethod("disableTvLogs", FB::make_method(this, &OrvexAPI::disableTvLogs));
  registerProperty("systemInfo", FB::make_property(this, &OrvexAPI::systemInfo));
  registerProperty("outputDeviceStatus", FB::make_property(this, &OrvexAPI::outputDeviceStatus));
  registerAttribute("version", pluginVersion, true);
  registerMethod("startLog", FB::make_method(this, &OrvexAPI::startLog));
  registerMethod("startGetSystemInfo", FB::make_method(this, &OrvexAPI::startGetSystemInfo));

  // Plain pointers: the engine, and with it every connection, goes first.
  m_engine->ConnectPartial([this](const varlo::PartialResult& r) { onPartial(r); });
  m_engine->ConnectSegmentation([this](const varlo::FinalResult& r) { onSegmentation(r); });
  m_engine->ConnectVolume([this](short level) { onVolume(level); });
  m_engine->ConnectReplayEnd([this](const varlo::FinalResult& r) { onReplayEnd(r); });
  m_engine->ConnectInit([this](const varlo::InitResult& r) { onInit(r); });
  m_engine->ConnectDeviceError([this](const varlo::FinalResult& r) { onDeviceError(r); });
  m_engine->ConnectLog([this](const std::string& category, const std::string& level, const std::string& message) {
    onLog(category, level, message);
  });
}

OrvexAPI::~OrvexAPI() {
  // The engine's threads still find the rest of this object while they end.
  m_engine.reset();
  m_pluginPath.clear();
  m_window.reset();
  m_host.reset();
  m_plugin.reset();
}

// Unlike stop, this asks for no page check and drops every exception, for instance that of a
// recorder that was not initialized, so that shutting down can go on.
void OrvexAPI::stopOnShutdown() {
  try {
    m_engine->Stop();
  } catch (...) {
  }
}

// The page shows that it is entitled through its own URL: the 40 characters after "pluginToken="
// must equal the SHA-1, in hex, of host, session id and salt joined in that order. A missing key,
// or a token cut short by the end of the URL, fails the check.
bool OrvexAPI::checkPage() {
  // Asks the host for the window instead of using m_window, so the check sees the page's present
  // location.
  const FB::DOM::WindowPtr window = m_host ? m_host->getDOMWindow() : FB::DOM::WindowPtr();
  // Without a window there is no page that could be entitled.
  if (!window) return false;
  const std::string url = window->getLocation();
  // A URL that the parser refuses ends the call with the parser's error.
  const std::string host = FB::URI::fromString(url).domain;
  const boost::optional<std::string> sessionId = after(url, "sessionId=", 32);
  if (!sessionId) return false;
  const boost::optional<std::string> token = after(url, "pluginToken=", 40);
  if (!token) return false;
  return sha1Hex(host + *sessionId + pageCheckSalt) == *token;
}

void OrvexAPI::requirePageChecked() const {
  if (!m_pageChecked) throw FB::script_error(pageNotChecked);
}

void OrvexAPI::init(const FB::CatchAll& args) {
  if (!checkPage()) throw FB::script_error("Init failed.");
  // Set before the options are read and the engine starts, so the guarded members stay open to the
  // page even if a later step of this call throws.
  m_pageChecked = true;
  int32_t pluginLogLevel = 0;
  // The options are optional: without arguments, or with a first one that is no script object, the
  // log level stays 0 and the test mode keeps its value.
  if (!args.value.empty() && args.value[0].is_of_type<FB::JSObjectPtr>()) {
    const FB::VariantMap options = args.value[0].convert_cast<FB::VariantMap>();
    // Only the low 16 bits of the number count, so 65537 selects test mode 1. When the option is
    // absent, the mode set by an earlier init remains.
    auto testMode = options.find("testMode");
    if (testMode != options.end())
      m_testMode = static_cast<int16_t>(static_cast<uint16_t>(testMode->second.convert_cast<int32_t>()));
    auto level = options.find("AudioLogPercentage");
    if (level != options.end()) pluginLogLevel = level->second.convert_cast<int32_t>();
  }
  // Test modes 1 to 6 make a call throw before it reaches the engine: 1 init, 2 start, 3 both ways
  // of stopping, 4 addGrammar, 5 switchGrammar, 6 addDictionary. Modes 7 to 10 hold back an event
  // instead: 7 oninit, 8 onrecognitionresult, 9 onpluginerror, 10 onvolume.
  if (m_testMode == 1) throw FB::script_error("Plugin initialization failed");
  try {
    // The engine gets the folder that holds the plug-in: a path of /a/b/plugin.so passes on /a/b.
    m_engine->Init(m_pluginPath.parent_path(), pluginLogLevel);
  } catch (const boost::exception& e) {
    throw FB::script_error(diagnostic(e));
  } catch (const std::exception& e) {
    throw FB::script_error(e.what());
  } catch (...) {
    throw FB::script_error("Init failed.");
  }
}

// Has no ladder around it, so an engine exception leaves this call untranslated.
void OrvexAPI::reset() { m_engine->Reset(); }

// A page that leaves the argument out gets an ordinary start, the same as passing false.
void OrvexAPI::start(const boost::optional<bool>& isMicCheck) {
  requirePageChecked();
  if (m_testMode == 2) throw FB::script_error("Plugin call to Start() failed");
  ladder<varlo::RecorderNotInitializedException, varlo::RecognizerNotInitializedException>(
      [&] { m_engine->Start(isMicCheck ? *isMicCheck : false); }, recorderRung, recognizerRung,
      "Error while trying to start");
}

FB::variant OrvexAPI::stop() {
  requirePageChecked();
  if (m_testMode == 3) throw FB::script_error("Plugin call to Stop() failed");
  // Only the engine's part runs under the ladder; errors while building the page's object keep
  // their own text.
  return stopResult(stopLadder([this] { return m_engine->Stop(); }));
}

FB::variant OrvexAPI::stopSwitchStart(int32_t grammarId) {
  requirePageChecked();
  if (m_testMode == 3) throw FB::script_error("Plugin call to StopSwitchStart() failed");
  return stopResult(stopLadder([this, grammarId] { return m_engine->StopSwitchStart(grammarId); }));
}

// Turns a recording into an object for the page, by one of two routes: the kit's own wrapping of
// the map, or JSON text that the page's parser reads. The second yields a plain object made by the
// page's own engine. The keys are the same on both routes.
FB::variant OrvexAPI::stopResult(const varlo::FinalRecordingResult& result) {
  const FB::VariantMap map{{"encodeddata", result.encodedData},
                           {"audiotime", result.audioTime},
                           {"volume", result.volume},
                           {"snr", result.snr}};
  // Without the page's JSON the kit gives the page the map as a script object.
  if (!m_windowHasJSON) return map;
  const std::string text = jsonText(map);
  FB::JSObjectPtr json = jsonOf(m_window);
  // The window kept since construction may no longer offer JSON. The host's current window then
  // replaces it, for later calls too, and is tried once; failing that, the page still gets its
  // result as the map.
  if (!json) {
    m_window = m_host->getDOMWindow();
    json = jsonOf(m_window);
    if (!json) return map;
  }
  return json->Invoke("parse", FB::VariantList{text});
}

void OrvexAPI::startReplay() {
  requirePageChecked();
  // Errors are dropped here, as in stopReplay, setVolume and log, so the page cannot tell from the
  // call whether it worked. Only the page check in front of it reports anything.
  try {
    m_engine->Replay();
  } catch (...) {
  }
}

void OrvexAPI::stopReplay() {
  requirePageChecked();
  try {
    m_engine->ReplayStop();
  } catch (...) {
  }
}

void OrvexAPI::addDictionary(const std::vector<FB::JSObjectPtr>& entries) {
  if (m_testMode == 6) throw FB::script_error("Plugin call to AddDictionary() failed");
  // Parsing runs inside the ladder, so a page value that does not convert is also reported with
  // the member's general text, and the engine is not called with half a dictionary.
  ladder<varlo::RecognizerInvalidDictionaryException, varlo::RecognizerException>(
      [&] { m_engine->AddDictionary(parseDictionary(entries)); }, Rung{"Dictionary not valid: ", true},
      Rung{"Recognizer: ", false}, "Could not add the provided dictionary");
}

// Without a sensitivity the engine gets 50. A value of 65586 arrives as 50 too, because 65586 -
// 65536 = 50.
int32_t OrvexAPI::addGrammar(const FB::JSObjectPtr& grammar, const boost::optional<int32_t>& sensitivity) {
  if (m_testMode == 4) throw FB::script_error("Plugin call to AddGrammar() failed");
  return ladder<varlo::RecognizerInvalidGrammarException, varlo::RecognizerException>(
      [&] {
        // The engine takes 16 bits: the low 16 bits of the page's number.
        const int16_t s = sensitivity ? static_cast<int16_t>(static_cast<uint16_t>(*sensitivity)) : int16_t(50);
        return m_engine->AddGrammar(parseGrammar(grammar), s);
      },
      Rung{"Grammar not valid: ", true}, recognizerRung, "Could not add the provided grammar");
}

bool OrvexAPI::switchGrammar(int32_t grammarId) {
  if (m_testMode == 5) throw FB::script_error("Plugin call to AddGrammar() failed");
  // Written out instead of using ladder, because an unknown grammar id is an answer here, false,
  // and not an error. Its handler has to stay ahead of the one for RecognizerException, which
  // would take it over if the id exception derives from it.
  try {
    m_engine->SwitchGrammar(grammarId);
    return true;
  } catch (const varlo::RecognizerInvalidGrammarIdException&) {
    return false;
  } catch (const varlo::RecognizerException& e) {
    throw FB::script_error("Recognizer " + diagnostic(e));
  } catch (const boost::exception& e) {
    throw FB::script_error("Could not switch grammar" + diagnostic(e));
  } catch (const std::exception& e) {
    throw FB::script_error(std::string("Could not accept the provided grammar: ") + e.what());
  } catch (...) {
    throw FB::script_error("Could not accept the provided grammar");
  }
}

void OrvexAPI::setVolume(float volume) {
  requirePageChecked();
  try {
    m_engine->SetVolume(volume);
  } catch (...) {
  }
}

void OrvexAPI::log(const std::string& text) {
  requirePageChecked();
  try {
    m_engine->Log(text);
  } catch (...) {
  }
}

bool OrvexAPI::restartFrom(const std::string& word) { return m_engine->RestartFrom(word); }
void OrvexAPI::mute() { requirePageChecked(); m_engine->Mute(); }
void OrvexAPI::unmute() { requirePageChecked(); m_engine->UnMute(); }
void OrvexAPI::enableLogs() { requirePageChecked(); m_engine->EnableLogs(); }
void OrvexAPI::disableLogs() { requirePageChecked(); m_engine->DisableLogs(); }
void OrvexAPI::enableTvLogs() { requirePageChecked(); m_engine->EnablePluginLogs(); }
void OrvexAPI::disableTvLogs() { requirePageChecked(); m_engine->DisablePluginLogs(); }

// Gathers a report of several lines from the page, the plug-in and the engine. What the page or
// host cannot supply, such as a missing navigator or window, leaves its line empty instead of
// failing the call.
std::wstring OrvexAPI::systemInfo() {
  requirePageChecked();
  std::string userAgent;
  if (m_window) {
    const FB::JSObjectPtr window = m_window->getJSObject();
    if (window->HasProperty("navigator")) {
      const FB::JSObjectPtr navigator = window->GetProperty("navigator").convert_cast<FB::JSObjectPtr>();
      if (navigator) userAgent = navigator->GetProperty("userAgent").convert_cast<std::string>();
    }
  }
  // Taken anew from the host, so the URL is that of the page now shown, while the user agent above
  // comes from the window kept in m_window.
  const FB::DOM::WindowPtr current = m_host ? m_host->getDOMWindow() : FB::DOM::WindowPtr();
  const std::string url = current ? current->getLocation() : std::string();
  const std::string engineInfo = m_engine->SystemInfo();
  // As text, read as UTF-8: a byte that is not shows as "?".
  const std::string path = pathToAnsi(FB::utf8_to_wstring(m_pluginPath.string()));
  const std::string text = (boost::format("Plugin version: %s\nuserAgent: %s\nURL: %s\nPlugin path: %s\n%s") %
                            pluginVersion % userAgent % url % path % engineInfo)
                               .str();
  // The whole report is read in the ANSI code page, which is why the path was narrowed to that
  // code page before it went in. Anything after a null character in one of the parts is lost,
  // since the conversion stops there.
  return ansiToWide(text);
}

bool OrvexAPI::outputDeviceStatus() {
  // The engine reopens the sound device to answer.
  requirePageChecked();
  return m_engine->OutputDeviceStatus();
}

void OrvexAPI::startLog(const std::string& text, const FB::JSObjectPtr& callback) {
  requirePageChecked();
  try {
    m_engine->Log(text);
  } catch (...) {
  }
  // Runs even when the engine's log call threw, so a page waiting for the callback is not left
  // hanging.
  if (callback) callback->InvokeAsync("", FB::VariantList());
}

void OrvexAPI::startGetSystemInfo(const FB::JSObjectPtr& callback) {
  // The page check happens inside systemInfo. A page that has not passed it gets the error from
  // this call itself, and the callback is not invoked.
  const std::wstring text = systemInfo();
  if (callback) callback->InvokeAsync("", FB::VariantList{text});
}

varlo::Grammar OrvexAPI::parseGrammar(const FB::JSObjectPtr& grammar) {
  // Without "start" or "end" that state stays 0; the engine's grammar check
  // judges the result.
  varlo::Grammar out;
  // Properties with other names are ignored. A known one whose value does not convert throws,
  // which addGrammar turns into its general error.
  for (const auto& property : FB::variant(grammar).convert_cast<FB::VariantMap>()) {
    if (property.first == "start") {
      out.start = property.second.convert_cast<int32_t>();
    } else if (property.first == "end") {
      out.end = property.second.convert_cast<int32_t>();
    } else if (property.first == "transitions") {
      for (const FB::JSObjectPtr& element : property.second.convert_cast<std::vector<FB::JSObjectPtr>>()) {
        // A new transition for each element, so a field left out keeps the type's own default and
        // does not inherit from the element before, unlike the entries of a dictionary.
        varlo::Transition t;
        for (const auto& field : FB::variant(element).convert_cast<FB::VariantMap>()) {
          if (field.first == "word") t.word = field.second.convert_cast<std::string>();
          if (field.first == "index") t.index = field.second.convert_cast<int32_t>();
          if (field.first == "from") t.from = field.second.convert_cast<int32_t>();
          if (field.first == "to") t.to = field.second.convert_cast<int32_t>();
          if (field.first == "glue") t.glue = field.second.convert_cast<bool>();
        }
        out.transitions.push_back(t);
      }
    }
  }
  return out;
}

varlo::Dictionary OrvexAPI::parseDictionary(const std::vector<FB::JSObjectPtr>& entries) {
  varlo::Dictionary out;
  // Carried from entry to entry: an entry without "w" or "p" keeps the one before.
  std::string word, pronunciation;
  // Because of the carrying over, an entry with only "p" that follows one for "read" adds another
  // pronunciation of "read".
  for (const FB::JSObjectPtr& entry : entries) {
    // Only "w" and "p" are read as text; other properties may hold anything.
    for (const auto& field : FB::variant(entry).convert_cast<FB::VariantMap>()) {
      if (field.first == "p") pronunciation = field.second.convert_cast<std::string>();
      if (field.first == "w") word = field.second.convert_cast<std::string>();
    }
    auto existing = out.find(word);
    if (existing == out.end()) {
      out.emplace(word, pronunciation);
      continue;
    }
    // A repeat of the first pronunciation adds nothing; without this test it would get a numbered
    // slot of its own.
    if (existing->second == pronunciation) continue;
    // Further pronunciations in the first free numbered slot, each only once.
    for (int n = 2;; ++n) {
      const std::string key = word + "(" + std::to_string(n) + ")";
      auto slot = out.find(key);
      if (slot == out.end()) {
        out.emplace(key, pronunciation);
        break;
      }
      if (slot->second == pronunciation) break;
    }
  }
  return out;
}

void OrvexAPI::onPartial(const varlo::PartialResult& result) {
  if (m_testMode == 8) return;
  // A result of another type still fires the event, with its status, an empty hypothesis and a
  // score of 0, so the page gets three arguments either way.
  const auto* recognition = dynamic_cast<const varlo::PartialRecognitionResult*>(&result);
  fireEvent("onrecognitionresult",
            {result.status, recognition ? recognition->hyp : std::string(),
             // The same bits as an unsigned number: -7296 arrives as 4294960000.
             static_cast<uint32_t>(recognition ? recognition->score : 0)});
}

void OrvexAPI::onSegmentation(const varlo::FinalResult& result) {
  FB::VariantList utterances;
  // A result without segments leaves the list empty; the event is fired all the same, and the page
  // can always read "segmentation" as a list.
  if (const auto* segmentation = dynamic_cast<const varlo::FinalSegmentationResult*>(&result)) {
    for (const auto& utterance : segmentation->segments) {
      // One inner list per utterance: two utterances of three and one words arrive as a list of
      // two lists, with three objects and one. Words of different utterances are therefore never
      // mixed.
      FB::VariantList words;
      for (const varlo::Segment& s : utterance)
        words.push_back(FB::VariantMap{{"word", s.word}, {"start", s.startFrame}, {"end", s.endFrame}});
      utterances.push_back(words);
    }
  }
  fireEvent("onsegmentationresult", {FB::VariantMap{{"segmentation", utterances}}});
}

void OrvexAPI::onVolume(const short& level) {
  if (m_testMode == 10) return;
  fireEvent("onvolume", {level});
}

void OrvexAPI::onReplayEnd(const varlo::FinalResult& result) { fireEvent("onreplayend", {result.status}); }

void OrvexAPI::onInit(const varlo::InitResult& result) {
  if (m_testMode == 7) return;
  fireEvent("oninit", {result.status});
}

void OrvexAPI::onDeviceError(const varlo::FinalResult& result) {
  if (m_testMode == 9) return;
  // Only an unplugged device reaches the page; any other status is dropped here without an event.
  if (result.status == varlo::StatusDeviceUnplugged) fireEvent("onpluginerror", {std::string("micpluckoff")});
}

// Only the message goes through ansiToWide, so it ends at its first null character; level and
// category are passed on unchanged.
void OrvexAPI::onLog(const std::string& category, const std::string& level, const std::string& message) {
  // Level first, then category: the page's order.
  fireEvent("ontvlog", {level, category, ansiToWide(message)});
}
