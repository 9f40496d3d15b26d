#pragma once
// OrvexAPI: the script object a page drives the recognition plug-in with.
// It owns the speech engine for its whole life and turns the engine's
// exceptions into script errors and its signals into script events.
#include <atomic>
#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/browser_host.h"
#include "kit/jsapi_auto.h"
#include "varlo/recognition_system.h"

class Orvex;

class OrvexAPI : public FB::JSAPIAuto {
 public:
  OrvexAPI(const std::shared_ptr<Orvex>& plugin, const FB::BrowserHostPtr& host);
  ~OrvexAPI() override;

  // Stops the engine when the page goes away; the result and every
  // exception are dropped.
  void stopOnShutdown();

  // Whether the page URL's token is the digest of its host, its session id
  // and the salt.
  bool checkPage();

  // Script members.
  void init(const FB::CatchAll& args);
  void reset();
  void start(const boost::optional<bool>& isMicCheck);
  FB::variant stop();
  FB::variant stopSwitchStart(int32_t grammarId);
  void startReplay();
  void stopReplay();
  void addDictionary(const std::vector<FB::JSObjectPtr>& entries);
  int32_t addGrammar(const FB::JSObjectPtr& grammar, const boost::optional<int32_t>& sensitivity);
  bool switchGrammar(int32_t grammarId);
  void setVolume(float volume);
  void log(const std::string& text);
  bool restartFrom(const std::string& word);
  void mute();
  void unmute();
  void enableLogs();
  void disableLogs();
  void enableTvLogs();
  void disableTvLogs();
  std::wstring systemInfo();
  bool outputDeviceStatus();
  void startLog(const std::string& text, const FB::JSObjectPtr& callback);
  void startGetSystemInfo(const FB::JSObjectPtr& callback);

  // The page's grammar object and dictionary entries as engine records.
  varlo::Grammar parseGrammar(const FB::JSObjectPtr& grammar);
  varlo::Dictionary parseDictionary(const std::vector<FB::JSObjectPtr>& entries);

  // Engine signals, on the threads that raise them.
  void onPartial(const varlo::PartialResult& result);
  void onSegmentation(const varlo::FinalResult& result);
  void onVolume(const short& level);
  void onReplayEnd(const varlo::FinalResult& result);
  void onInit(const varlo::InitResult& result);
  void onDeviceError(const varlo::FinalResult& result);
  void onLog(const std::string& category, const std::string& level, const std::string& message);

 private:
  FB::variant stopResult(const varlo::FinalRecordingResult& result);
  // Refuses the call unless a page check of this object has passed.
  void requirePageChecked() const;

  std::weak_ptr<Orvex> m_plugin;
  FB::BrowserHostPtr m_host;
  FB::DOM::WindowPtr m_window;
  bool m_windowHasJSON;
  // The library's path as the file system names it: on this platform a
  // path is bytes, and not every name is valid UTF-8.
  boost::filesystem::path m_pluginPath;
  // After the others, so that it goes first.
  std::unique_ptr<varlo::RecognitionSystem> m_engine;
  // Written by init on the browser thread, read by the handlers anywhere.
  std::atomic<int16_t> m_testMode;
  // Set by init once the page check passed; browser thread only. A later
  // failed check leaves it: the element stays in the document that proved
  // its entitlement, and a recording it started must stay stoppable.
  bool m_pageChecked = false;
};
