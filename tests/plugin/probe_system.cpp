// A facade that records what the plug-in asks of the engine.
#include <sstream>
#include <stdexcept>

#include "probe_control.h"
#include "win32/emulation.h"

namespace {

// Stands in for the engine behind the plug-in's facade interface: operations are written to one
// module-wide record as text, and answers are read from it. A test scripts results and failures in
// this object, drives the plug-in, then takes the recorded calls. It outlives the engines that
// share it, so counts, settings and calls carry over from one engine to the next until a test
// changes them.
ProbeControl control;

class ProbeSystem : public varlo::RecognitionSystem {
 public:
  ProbeSystem() {
    std::lock_guard<std::mutex> l(control.lock);
    // Each failing construction uses up one count: with 2, two attempts throw and the third
    // succeeds. A failed attempt raises neither counter, because the destructor doesn't run for an
    // object whose constructor threw.
    if (control.failConstructions > 0) {
      --control.failConstructions;
      throw std::runtime_error("engine construction failed");
    }
    ++control.constructions;
  }
  ~ProbeSystem() override {
    // Runs before the lock is taken and while the slots are still connected, so the hook may emit
    // signals or call takeCalls(). The mutex isn't recursive, so holding it here would deadlock
    // such a hook.
    if (control.onDestroy) control.onDestroy();
    // The plug-in's slots end with the engine.
    control.init.disconnect_all_slots();
    control.partial.disconnect_all_slots();
    control.segmentation.disconnect_all_slots();
    control.deviceError.disconnect_all_slots();
    control.replayEnd.disconnect_all_slots();
    control.volume.disconnect_all_slots();
    control.log.disconnect_all_slots();
    std::lock_guard<std::mutex> l(control.lock);
    ++control.destructions;
    // Written directly instead of through call(), so no scripted failure can throw out of the
    // destructor. The entry has no parentheses.
    control.calls.push_back("~RecognitionSystem");
  }

  void Init(const boost::filesystem::path& folder, boost::optional<int32_t> level) override {
    call("Init", folder.string() + "," + (level ? std::to_string(*level) : "none"));
  }
  void Reset() override { call("Reset"); }
  void Start(bool isMicCheck) override { call("Start", isMicCheck ? "true" : "false"); }
  varlo::FinalRecordingResult Stop() override {
    call("Stop");
    return control.stopResult;
  }
  varlo::FinalRecordingResult StopSwitchStart(int32_t id) override {
    call("StopSwitchStart", std::to_string(id));
    return control.stopResult;
  }
  void Replay() override { call("Replay"); }
  void ReplayStop() override { call("ReplayStop"); }
  int32_t AddGrammar(const varlo::Grammar& g) override {
    call("AddGrammar", describe(g));
    return control.grammarId;
  }
  // Shares its name with the overload above, so one "AddGrammar" failure hits both; only the
  // trailing number in the record tells them apart.
  int32_t AddGrammar(const varlo::Grammar& g, int16_t sensitivity) override {
    call("AddGrammar", describe(g) + "," + std::to_string(sensitivity));
    return control.grammarId;
  }
  void SwitchGrammar(int32_t id) override { call("SwitchGrammar", std::to_string(id)); }
  void AddDictionary(const varlo::Dictionary& d) override {
    std::string text;
    for (const auto& e : d) text += e.first + "=" + e.second + ";";
    call("AddDictionary", text);
  }
  void ConnectInit(const varlo::InitSignal::slot_type& s) override { connect("ConnectInit", control.init, s); }
  void ConnectPartial(const varlo::PartialSignal::slot_type& s) override {
    connect("ConnectPartial", control.partial, s);
  }
  void ConnectSegmentation(const varlo::FinalSignal::slot_type& s) override {
    connect("ConnectSegmentation", control.segmentation, s);
  }
  void ConnectDeviceError(const varlo::FinalSignal::slot_type& s) override {
    connect("ConnectDeviceError", control.deviceError, s);
  }
  void ConnectReplayEnd(const varlo::FinalSignal::slot_type& s) override {
    connect("ConnectReplayEnd", control.replayEnd, s);
  }
  void ConnectVolume(const varlo::VolumeSignal::slot_type& s) override { connect("ConnectVolume", control.volume, s); }
  void ConnectLog(const varlo::LogSignal::slot_type& s) override { connect("ConnectLog", control.log, s); }
  void SetVolume(float v) override {
    // A stream gives the short form, 0.5 as "0.5", where std::to_string would give "0.500000".
    std::ostringstream text;
    text << v;
    call("SetVolume", text.str());
  }
  void Log(const std::string& text) override { call("Log", text); }
  bool RestartFrom(const std::string& word) override {
    call("RestartFrom", word);
    return control.restartResult;
  }
  std::string SystemInfo() override {
    call("SystemInfo");
    return control.systemInfo;
  }
  void Mute() override { call("Mute"); }
  void UnMute() override { call("UnMute"); }
  void EnableLogs() override { call("EnableLogs"); }
  void DisableLogs() override { call("DisableLogs"); }
  void EnablePluginLogs() override { call("EnablePluginLogs"); }
  void DisablePluginLogs() override { call("DisablePluginLogs"); }
  bool OutputDeviceStatus() override {
    call("OutputDeviceStatus");
    return control.outputStatus;
  }

 private:
  // One word "hello" with index 0 from state 0 to 1 gives "0-1 hello:0:0>1". Glue and a
  // probability other than exactly 1 are appended only when present, the latter with six decimals,
  // as in "@0.500000".
  static std::string describe(const varlo::Grammar& g) {
    std::string text = std::to_string(g.start) + "-" + std::to_string(g.end);
    for (const varlo::Transition& t : g.transitions)
      text += " " + t.word + ":" + std::to_string(t.index) + ":" + std::to_string(t.from) + ">" +
              std::to_string(t.to) + (t.glue ? ":glue" : "") +
              (t.probability != 1.0f ? "@" + std::to_string(t.probability) : "");
    return text;
  }
  void call(const std::string& name, const std::string& args = "") {
    // The failure is copied under the lock but run after its release, so it may use the control's
    // locking methods. The call is recorded first, so a failing operation still shows up, as in
    // "Start(true)". Failures are looked up by the bare name, whatever the arguments.
    std::function<void()> failure;
    {
      std::lock_guard<std::mutex> l(control.lock);
      control.calls.push_back(name + "(" + args + ")");
      auto it = control.failures.find(name);
      if (it != control.failures.end()) failure = it->second;
    }
    if (failure) failure();
  }
  template <class Signal>
  void connect(const char* name, Signal& signal, const typename Signal::slot_type& slot) {
    // Comes first so that a scripted failure leaves the previous slot connected. On success the
    // new slot replaces the old one, and a signal doesn't reach both.
    call(name);
    signal.disconnect_all_slots();
    signal.connect(slot);
  }
};

}  // namespace

extern "C" ProbeControl* probeControl() {
  // Set on each call, so the pointer is null until a test has fetched the control through here.
  // The returned object belongs to the module and must not be deleted.
  control.setAnsiCodePage = &win32::setAnsiCodePage;
  return &control;
}

namespace varlo {
// Throws while construction failures are pending. Otherwise the caller holds the only pointer, and
// the destructor's entry appears once it is deleted.
RecognitionSystem* createRecognitionSystem() { return new ProbeSystem(); }
}  // namespace varlo
