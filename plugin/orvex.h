#pragma once
// Orvex: one plug-in element of a page. It keeps no state of its own: the
// kit holds its script object. Both plug-ins build this class from these
// sources; each has its own orvex_root.cpp (the script object it makes and
// what shutting down does to it).
#include "kit/plugin_core.h"

class Orvex : public FB::PluginCore {
 public:
  Orvex();
  ~Orvex() override;

  // Every window and mouse event is left to the browser's default handling.
  bool HandleEvent(FB::PluginEvent* event, FB::PluginEventSource* source) override;
  void onPluginReady() override;
  void shutdown() override;
  FB::JSAPIPtr createJSAPI() override;
  bool isWindowless() override;

  virtual bool onMouseDown(FB::MouseDownEvent* event, FB::PluginWindow* window);
  virtual bool onMouseUp(FB::MouseUpEvent* event, FB::PluginWindow* window);
  virtual bool onMouseMove(FB::MouseMoveEvent* event, FB::PluginWindow* window);
  virtual bool onWindowAttached(FB::AttachedEvent* event, FB::PluginWindow* window);
  virtual bool onWindowDetached(FB::DetachedEvent* event, FB::PluginWindow* window);
};
