/*
 * Runs the plug-in inside a simulated page and offers its script methods as C++ calls. The
 * constructor checks the folder, loads the library, embeds the plug-in and registers a listener
 * for each event name; the listeners append to m_events, which waitFor conditions, count and
 * eventsNamed then look at. Arguments go in as objects made by the page's own JSON.parse, and stop
 * results come back as text fields that are decoded here. The free functions at the end turn
 * recorded events into words and segments.
 */
#include "session.h"

#include <boost/algorithm/string.hpp>
#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/transform_width.hpp>
#include <filesystem>
#include <sstream>

#include "orvex_version.h"
#include "page_objects.h"
#include "page_token.h"

namespace orvex {

const char* const pluginMimeType = "application/x-orvex2";
const char* const pluginFileName = ORVEX_PLUGIN_FILE_NAME;

namespace {
// Events outside this list are not recorded, so waiting for another name would run into the
// timeout.
const char* const eventNames[] = {
    "oninit", "onrecognitionresult", "onsegmentationresult", "onvolume", "onpluginerror", "onreplayend", "ontvlog"};

}  // namespace

// Stops at the first missing piece and names it. It tests for existence and does not look into the
// files.
void checkInstallation(const std::string& folder) {
  const struct {
    const char* path;
    const char* what;
  } pieces[] = {{pluginFileName, "the plug-in library"},
                {"resources/am/tovk2.cd_semi_8000/mdef", "the acoustic model"},
                {"resources/am/tovk2.cd_semi_8000/means", "the acoustic model"},
                {"resources/am/tovk2.cd_semi_8000/noisedict", "the acoustic model's noise dictionary"},
                {"resources/lm/init/init.dic", "the initial dictionary"},
                {"resources/lm/init/init.fsg", "the initial grammar"}};
  for (const auto& piece : pieces) {
    const std::string path = folder + "/" + piece.path;
    if (!std::filesystem::exists(path))
      throw input_error("Installation folder " + folder + " lacks " + piece.what + " (" + piece.path +
                        "); build the target npOrvex2 or give the folder with --plugin-folder");
  }
}

Session::Session(const SessionOptions& options) {
  // Comes before the library is loaded, so an incomplete folder is reported by the piece it lacks.
  checkInstallation(options.pluginFolder);
  const std::string sessionId = options.sessionId.empty() ? newSessionId() : options.sessionId;
  // A given url is used whole; page host and session id then play no part in it.
  m_url = options.url.empty() ? entitledURL(options.pageHost, sessionId) : options.url;
  host::PluginLibraryPtr library = m_browser.load(options.pluginFolder + "/" + pluginFileName);
  host::PageOptions page;
  page.url = m_url;
  m_page = std::make_unique<host::Page>(m_browser, page);
  m_element = m_page->embed(library, pluginMimeType);
  for (const char* name : eventNames) {
    const std::string eventName = name;
    // The listener holds this, so the Session must stay where it is while the page can still call
    // it. The name is captured as a copy.
    host::PageObjectPtr listener = m_page->function([this, eventName](const FB::VariantList& args) {
      // Stored before onEvent is called, so a callback that asks count() finds this event
      // included.
      m_events.push_back(Event{Clock::now(), eventName, args});
      if (onEvent) onEvent(m_events.back());
      return FB::variant();
    });
    m_element->addEventListener(eventName, listener);
    m_listeners.push_back(listener);
  }
}

Session::~Session() {
  // Shut-down stops a recording that still runs; its events are dropped.
  onEvent = nullptr;
  // The element goes before the page it was embedded in.
  m_element.reset();
  m_page.reset();
}

bool Session::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return m_browser.loop()->runUntil(done, timeout);
}

void Session::runPending() { m_browser.loop()->runPending(); }

std::vector<Event> Session::eventsNamed(const std::string& name) const {
  std::vector<Event> out;
  for (const Event& e : m_events)
    if (e.name == name) out.push_back(e);
  return out;
}

size_t Session::count(const std::string& name) const {
  size_t n = 0;
  for (const Event& e : m_events) n += e.name == name;
  return n;
}

FB::variant Session::call(const std::string& member, const FB::VariantList& args) {
  return m_element->call(member, args);
}

// Returns the first argument of the oninit event, or -1 when none arrives in time.
int Session::init(const Json::Value& options, std::chrono::milliseconds timeout) {
  // Earlier oninit events must not be taken for the answer: with one already recorded, the wait is
  // for a second, and index 1 is read.
  const size_t before = count("oninit");
  call("init", {pageObject(options)});
  if (!waitFor([&] { return count("oninit") > before; }, timeout)) return -1;
  return eventsNamed("oninit")[before].args.at(0).convert_cast<int>();
}

// Writes the value as compact JSON text and has the page parse it, so the plug-in receives an
// object of the page, as it would from a script.
FB::variant Session::pageObject(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const FB::JSObjectPtr json = m_page->window()->GetProperty("JSON").convert_cast<FB::JSObjectPtr>();
  return json->Invoke("parse", {Json::writeString(writer, value)});
}

void Session::addDictionary(const Json::Value& entries) { call("addDictionary", {pageObject(entries)}); }

int Session::addGrammar(const Json::Value& grammar, boost::optional<int> sensitivity) {
  FB::VariantList args{pageObject(grammar)};
  // When unset, the argument is left out altogether, which leaves the choice to the plug-in.
  if (sensitivity) args.push_back(*sensitivity);
  return call("addGrammar", args).convert_cast<int>();
}

bool Session::switchGrammar(int id) { return call("switchGrammar", {id}).convert_cast<bool>(); }

void Session::start() { call("start"); }

bool Session::restartFrom(const std::string& word) { return call("restartFrom", {word}).convert_cast<bool>(); }

StopResult Session::stop() { return stopResult(call("stop")); }

StopResult Session::stopSwitchStart(int id) { return stopResult(call("stopSwitchStart", {id})); }

// Shared by stop and stopSwitchStart. A missing field throws a ScriptException that names it, and
// audiotime arrives as text and is converted to a number.
StopResult Session::stopResult(const FB::variant& value) {
  const FB::VariantMap fields = value.convert_cast<FB::VariantMap>();
  auto text = [&](const char* key) {
    auto it = fields.find(key);
    if (it == fields.end()) throw host::ScriptException(std::string("The stop result has no \"") + key + "\"");
    return it->second.convert_cast<std::string>();
  };
  StopResult result;
  result.flv = base64Decode(text("encodeddata"));
  result.audioTimeMs = std::stoi(text("audiotime"));
  result.volume = text("volume");
  result.snr = text("snr");
  return result;
}

// Expects an event whose first argument has a "segmentation" member: a list of utterances, each a
// list of words with start and end. A missing member makes at() throw.
std::vector<Utterance> segmentationOf(const Event& event) {
  std::vector<Utterance> utterances;
  const FB::VariantMap object = event.args.at(0).convert_cast<FB::VariantMap>();
  for (const FB::variant& list : object.at("segmentation").convert_cast<FB::VariantList>()) {
    Utterance utterance;
    for (const FB::variant& word : list.convert_cast<FB::VariantList>()) {
      const FB::VariantMap fields = word.convert_cast<FB::VariantMap>();
      utterance.push_back(Segment{fields.at("word").convert_cast<std::string>(), fields.at("start").convert_cast<int>(),
                                  fields.at("end").convert_cast<int>()});
    }
    utterances.push_back(utterance);
  }
  return utterances;
}

// The parenthesis is tested at the front alone, so a further pronunciation such as "door(2)" still
// counts as spoken, while "door_" does not.
bool isSpokenWord(const std::string& decoderWord) {
  // Not silences and sentence marks (<sil>, <s>), null arcs ((NULL)), the
  // garbage word or its twins (word_).
  return !decoderWord.empty() && decoderWord[0] != '<' && decoderWord[0] != '(' &&
         decoderWord.find("CIFILLER") == std::string::npos && decoderWord.find('_') == std::string::npos &&
         decoderWord.find('+') == std::string::npos;
}

// "door(2)" becomes "door"; without a parenthesis find gives npos and the word stays whole.
std::string readableWord(const std::string& decoderWord) { return decoderWord.substr(0, decoderWord.find('(')); }

std::vector<std::string> spokenWords(const std::vector<Utterance>& utterances) {
  std::vector<std::string> words;
  for (const Utterance& u : utterances)
    for (const Segment& s : u)
      if (isSpokenWord(s.word)) words.push_back(readableWord(s.word));
  return words;
}

// Uses the results whose first argument is 0 and skips a text equal to the last one used. Texts
// are not compared word by word: "the", "the", "the door" gives "the", "the", "door".
std::vector<std::string> partialWords(const std::vector<Event>& events) {
  std::vector<std::string> words;
  std::string last;
  for (const Event& e : events) {
    if (e.name != "onrecognitionresult" || e.args.at(0).convert_cast<int>() != 0) continue;
    const std::string text = e.args.at(1).convert_cast<std::string>();
    if (text.empty() || text == last) continue;
    last = text;
    std::istringstream split(text);
    for (std::string w; split >> w;) words.push_back(w);
  }
  return words;
}

std::string joined(const std::vector<std::string>& words) { return boost::algorithm::join(words, " "); }

std::vector<unsigned char> base64Decode(const std::string& text) {
  using namespace boost::archive::iterators;
  typedef transform_width<binary_from_base64<std::string::const_iterator>, 8, 6> Decoder;
  std::string padded = text;
  // Counts the '=' at the end. For an empty text npos + 1 wraps to 0, so the padding is 0 and the
  // result is empty.
  const size_t padding = padded.size() - std::min(padded.size(), padded.find_last_not_of('=') + 1);
  // Four characters make three bytes, so the decoder needs whole groups of four; a valid group
  // ends in at most two '='.
  if (padded.size() % 4 != 0 || padding > 2) throw host::ScriptException("The recording is not base64");
  // 'A' stands for six zero bits. "QQ==" becomes "QQAA", which decodes to 0x41 and two zero bytes,
  // and the resize below cuts those two off again.
  std::fill(padded.end() - padding, padded.end(), 'A');
  std::vector<unsigned char> bytes;
  // The Boost iterators throw on a character outside the alphabet while assign runs; callers get
  // the same ScriptException as for a wrong length.
  try {
    bytes.assign(Decoder(padded.cbegin()), Decoder(padded.cend()));
  } catch (const std::exception&) {
    throw host::ScriptException("The recording is not base64");
  }
  bytes.resize(bytes.size() - padding);
  return bytes;
}

}  // namespace orvex
