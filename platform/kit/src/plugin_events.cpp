/*
 * Passes a plugin event to the attached sinks in order until one reports it handled. Sinks are
 * held weakly, so attaching does not keep them alive.
 */
#include "kit/plugin_events.h"

#include <algorithm>

namespace FB {

void PluginEventSource::AttachObserver(const PluginEventSinkPtr& sink) {
  // Detaching first keeps a sink to one entry, moves it to the end and drops expired sinks.
  DetachObserver(sink);
  m_observers.push_back(sink);
}

void PluginEventSource::DetachObserver(const PluginEventSinkPtr& sink) {
  m_observers.erase(std::remove_if(m_observers.begin(), m_observers.end(),
                                   [&](const std::weak_ptr<PluginEventSink>& o) {
                                     PluginEventSinkPtr p = o.lock();
                                     return !p || p == sink;
                                   }),
                    m_observers.end());
}

bool PluginEventSource::SendEvent(PluginEvent* event) {
  // A copy: a sink may detach itself while handling.
  std::vector<std::weak_ptr<PluginEventSink>> observers = m_observers;
  for (const auto& o : observers) {
    PluginEventSinkPtr sink = o.lock();
    if (sink && sink->HandleEvent(event, this)) return true;
  }
  return false;
}

}  // namespace FB
