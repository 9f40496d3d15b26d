#pragma once
// FB::JSAPI: a script object of the plug-in as the browser sees it. Members
// are called on the browser thread and fail only with FB::script_error.
// Events may be fired from any thread: each listener's call is queued on its
// browser and runs there after fireEvent has returned.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/js_object.h"
#include "kit/variant.h"

namespace FB {

class JSAPI : public std::enable_shared_from_this<JSAPI> {
 public:
  JSAPI();
  virtual ~JSAPI();
  JSAPI(const JSAPI&) = delete;
  JSAPI& operator=(const JSAPI&) = delete;

  virtual std::vector<std::string> getMemberNames() const = 0;
  virtual bool HasMethod(const std::string& name) const = 0;
  virtual bool HasProperty(const std::string& name) const = 0;
  virtual variant GetProperty(const std::string& name) = 0;
  virtual void SetProperty(const std::string& name, const variant& value) = 0;
  virtual variant Invoke(const std::string& name, const VariantList& args) = 0;

  // The page's listeners, per event name, called in the order added.
  void registerEventMethod(const std::string& name, const JSObjectPtr& listener);
  void unregisterEventMethod(const std::string& name, const JSObjectPtr& listener);
  void fireEvent(const std::string& name, const VariantList& args);

  // Script objects alive in this module (for the unload query).
  static int liveCount() { return s_live.load(); }

 private:
  std::mutex m_eventLock;
  std::map<std::string, std::vector<JSObjectPtr>> m_listeners;
  static std::atomic<int> s_live;
};
typedef std::shared_ptr<JSAPI> JSAPIPtr;
typedef std::weak_ptr<JSAPI> JSAPIWeakPtr;

}  // namespace FB
