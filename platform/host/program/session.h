#pragma once
// One page with the recognition plug-in in it, as a browser runs it: the
// plug-in library from its installation folder, an entitled page URL, the
// seven script events recorded as the page receives them, and the script
// members the page calls. Everything runs on the thread that made the
// Session (the browser thread); events arrive while waitFor runs the loop.
#include <json/json.h>

#include <boost/optional.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/browser.h"

namespace orvex {

typedef std::chrono::steady_clock Clock;

extern const char* const pluginMimeType;
extern const char* const pluginFileName;

// The installation folder as the plug-in expects it; input_error naming
// the first missing piece.
void checkInstallation(const std::string& folder);

struct Event {
  Clock::time_point at;  // when the page received it
  std::string name;
  FB::VariantList args;
};

struct Segment {
  std::string word;
  int start = 0;  // first and last 10 ms frame of the utterance
  int end = 0;
};
typedef std::vector<Segment> Utterance;

struct StopResult {
  std::vector<unsigned char> flv;  // the decoded "encodeddata"
  int audioTimeMs = 0;
  std::string volume;
  std::string snr;
};

struct SessionOptions {
  std::string pluginFolder;
  std::string pageHost = "www.quillane.example";
  std::string sessionId;  // empty: a fresh one
  std::string url;        // empty: the entitled URL of pageHost and the session id
};

class Session {
 public:
  explicit Session(const SessionOptions& options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // init with the options object, then the decoder's readiness: the status
  // of "oninit", or -1 when none came in time. Script errors are thrown as
  // host::ScriptException.
  int init(const Json::Value& options = Json::Value(Json::objectValue),
           std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // The objects reach the plug-in as the page's own, through its JSON.parse.
  void addDictionary(const Json::Value& entries);
  int addGrammar(const Json::Value& grammar, boost::optional<int> sensitivity = boost::none);
  bool switchGrammar(int id);
  // micCheck: the page's microphone check (the speech-to-noise estimate is computed).
  void start(bool micCheck = false);
  StopResult stop();
  StopResult stopSwitchStart(int id);
  bool restartFrom(const std::string& word);
  FB::variant call(const std::string& member, const FB::VariantList& args = {});

  // Runs the browser thread's loop until done() holds or the time is up.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Delivers what is queued.
  void runPending();

  // What the page has received, in order.
  const std::vector<Event>& events() const { return m_events; }
  std::vector<Event> eventsNamed(const std::string& name) const;
  size_t count(const std::string& name) const;
  // Called for every event as it arrives.
  std::function<void(const Event&)> onEvent;

  host::Browser& browser() { return m_browser; }
  host::Page& page() { return *m_page; }
  host::Element& element() { return *m_element; }
  const std::string& url() const { return m_url; }

 private:
  FB::variant pageObject(const Json::Value& value);
  StopResult stopResult(const FB::variant& value);

  host::Browser m_browser;
  std::string m_url;
  std::unique_ptr<host::Page> m_page;
  std::unique_ptr<host::Element> m_element;
  std::vector<host::PageObjectPtr> m_listeners;
  std::vector<Event> m_events;
};

// The utterances of an "onsegmentationresult".
std::vector<Utterance> segmentationOf(const Event& event);
// The words of utterances as a reader would give them: no silences, garbage
// or sentence marks, and "word(2)" as "word".
std::vector<std::string> spokenWords(const std::vector<Utterance>& utterances);
bool isSpokenWord(const std::string& decoderWord);
std::string readableWord(const std::string& decoderWord);
// The same for a grammar of these words, which may hold "_" or "+" too: a
// decoder word stands for the grammar word it is (also as a further
// pronunciation, "door(2)"), for the two words of a compound ("open_door"),
// or for none (silences, sentence marks, null arcs, the garbage word and the
// garbage twins of grammar words, "door_").
std::vector<std::string> grammarWordsOf(const std::string& decoderWord, const std::set<std::string>& grammar);
std::vector<std::string> spokenWords(const std::vector<Utterance>& utterances, const std::vector<std::string>& grammar);
// The grammar word whose garbage twin the decoder word is; empty when it is none.
std::string twinOf(const std::string& decoderWord, const std::set<std::string>& grammar);
// The words named by the partial results ("onrecognitionresult" with status
// 0), in order: each text that differs from the last non-empty one.
std::vector<std::string> partialWords(const std::vector<Event>& events);
std::string joined(const std::vector<std::string>& words);

std::vector<unsigned char> base64Decode(const std::string& text);

}  // namespace orvex
