/*
 * Ties a plugin to its window, its script object and a shared file path. SetWindow detaches from
 * the old window before attaching to the new one, and the first attachment also triggers
 * onPluginReady. The script object is made on first request and then reused.
 */
#include "kit/plugin_core.h"

#include <mutex>

namespace FB {

std::atomic<int> PluginCore::s_live{0};

namespace {
// Guards the one path that all PluginCore objects share.
std::mutex pathLock;
std::string& fsPath() {
  static std::string path;
  return path;
}
}  // namespace

PluginCore::PluginCore() { ++s_live; }

PluginCore::~PluginCore() { --s_live; }

void PluginCore::SetHost(const BrowserHostPtr& host) { m_host = host; }

void PluginCore::SetWindow(PluginWindow* window) {
  if (m_Window == window) return;
  if (m_Window) ClearWindow();
  m_Window = window;
  if (!window) return;
  window->AttachObserver(shared_from_this());
  AttachedEvent attached;
  window->SendEvent(&attached);
  setReady();
}

void PluginCore::ClearWindow() {
  if (!m_Window) return;
  PluginWindow* window = m_Window;
  DetachedEvent detached;
  // Sent before detaching, while this object is still an observer and can receive it.
  window->SendEvent(&detached);
  window->DetachObserver(shared_from_this());
  m_Window = nullptr;
}

void PluginCore::setParams(const VariantMap& params) { m_params = params; }

JSAPIPtr PluginCore::getRootJSAPI() {
  if (!m_api) m_api = createJSAPI();
  return m_api;
}

std::string PluginCore::getFSPath() const {
  std::lock_guard<std::mutex> lock(pathLock);
  return fsPath();
}

void PluginCore::setFSPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(pathLock);
  fsPath() = path;
}

void PluginCore::setReady() {
  if (m_ready) return;
  m_ready = true;
  onPluginReady();
}

}  // namespace FB
