/*
 * Sorts the kit's events by their dynamic type and passes each to a handler of its own; a source
 * that is not a window is turned away first. The handlers here all answer false, which HandleEvent
 * returns as its own result.
 */
#include "orvex.h"

Orvex::Orvex() = default;

Orvex::~Orvex() {
  // The root script object is released before the host frees the objects it retains.
  releaseRootJSAPI();
  if (m_host) m_host->freeRetainedObjects();
}

bool Orvex::HandleEvent(FB::PluginEvent* event, FB::PluginEventSource* source) {
  auto* window = dynamic_cast<FB::PluginWindow*>(source);
  if (!window) return false;
  // The first matching type wins; a null event matches none and ends at false.
  if (auto* e = dynamic_cast<FB::MouseDownEvent*>(event)) return onMouseDown(e, window);
  if (auto* e = dynamic_cast<FB::MouseUpEvent*>(event)) return onMouseUp(e, window);
  if (auto* e = dynamic_cast<FB::MouseMoveEvent*>(event)) return onMouseMove(e, window);
  if (auto* e = dynamic_cast<FB::AttachedEvent*>(event)) return onWindowAttached(e, window);
  if (auto* e = dynamic_cast<FB::DetachedEvent*>(event)) return onWindowDetached(e, window);
  return false;
}

void Orvex::onPluginReady() {}

bool Orvex::isWindowless() { return false; }

bool Orvex::onMouseDown(FB::MouseDownEvent*, FB::PluginWindow*) { return false; }
bool Orvex::onMouseUp(FB::MouseUpEvent*, FB::PluginWindow*) { return false; }
bool Orvex::onMouseMove(FB::MouseMoveEvent*, FB::PluginWindow*) { return false; }
bool Orvex::onWindowAttached(FB::AttachedEvent*, FB::PluginWindow*) { return false; }
bool Orvex::onWindowDetached(FB::DetachedEvent*, FB::PluginWindow*) { return false; }
