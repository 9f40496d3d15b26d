#pragma once
// FB::PluginCore: one plug-in instance, the base of the plug-in's own class.
// The kit gives it its browser host, window and parameters, asks it for its
// root script object and shuts it down when the page goes away.
#include <atomic>
#include <memory>
#include <string>

#include "kit/browser_host.h"
#include "kit/jsapi.h"
#include "kit/plugin_events.h"

namespace FB {

class PluginCore : public PluginEventSink {
 public:
  PluginCore();
  ~PluginCore() override;

  virtual void SetHost(const BrowserHostPtr& host);
  // The window stays the browser's; the plug-in observes it until cleared.
  virtual void SetWindow(PluginWindow* window);
  virtual void ClearWindow();
  virtual PluginWindow* GetWindow() const { return m_Window; }
  virtual void setParams(const VariantMap& params);
  virtual void onPluginReady() {}
  virtual void shutdown() {}
  virtual JSAPIPtr createJSAPI() = 0;
  // Made by createJSAPI on the first call. When that throws, no root object
  // is kept and the next call tries again.
  virtual JSAPIPtr getRootJSAPI();
  virtual bool isWindowless() = 0;

  // Full path of the plug-in library, UTF-8.
  std::string getFSPath() const;
  static void setFSPath(const std::string& path);

  // Called once the instance has its host, parameters and (unless
  // windowless) its window: runs onPluginReady the first time.
  void setReady();

  // Plug-in instances alive in this module (for the unload query).
  static int liveCount() { return s_live.load(); }

 protected:
  // Drops the kit's reference to the root script object.
  void releaseRootJSAPI() { m_api.reset(); }

  BrowserHostPtr m_host;
  PluginWindow* m_Window = nullptr;
  VariantMap m_params;

 private:
  JSAPIPtr m_api;
  bool m_ready = false;
  static std::atomic<int> s_live;
};
typedef std::shared_ptr<PluginCore> PluginCorePtr;

}  // namespace FB
