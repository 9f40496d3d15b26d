/*
 * Keeps script listeners per event name under one lock and hands a fired event to each of them
 * through InvokeAsync. A live-object counter follows construction and destruction.
 */
#include "kit/jsapi.h"

#include <algorithm>

namespace FB {

std::atomic<int> JSAPI::s_live{0};

JSAPI::JSAPI() { ++s_live; }
JSAPI::~JSAPI() { --s_live; }

void JSAPI::registerEventMethod(const std::string& name, const JSObjectPtr& listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> lock(m_eventLock);
  std::vector<JSObjectPtr>& list = m_listeners[name];
  // A listener is held once per event name, so registering it twice still gives one call per
  // event.
  if (std::find(list.begin(), list.end(), listener) == list.end()) list.push_back(listener);
}

void JSAPI::unregisterEventMethod(const std::string& name, const JSObjectPtr& listener) {
  std::lock_guard<std::mutex> lock(m_eventLock);
  auto it = m_listeners.find(name);
  if (it == m_listeners.end()) return;
  it->second.erase(std::remove(it->second.begin(), it->second.end(), listener), it->second.end());
}

void JSAPI::fireEvent(const std::string& name, const VariantList& args) {
  std::vector<JSObjectPtr> listeners;
  {
    std::lock_guard<std::mutex> lock(m_eventLock);
    auto it = m_listeners.find(name);
    if (it == m_listeners.end()) return;
    // The copy lets the lock go before InvokeAsync runs; a listener unregistered after this point
    // still gets this event.
    listeners = it->second;
  }
  // Queued, never called here: the firing thread may hold locks of its own.
  for (const JSObjectPtr& listener : listeners) listener->InvokeAsync("", args);
}

}  // namespace FB
