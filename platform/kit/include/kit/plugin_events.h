#pragma once
// Window and mouse events, their sources and the sinks that handle them.
// A source sends an event to each attached sink; HandleEvent answers true
// when the sink handled it (else the browser's default handling applies).
#include <cstdint>
#include <memory>
#include <vector>

namespace FB {

class PluginEvent {
 public:
  virtual ~PluginEvent() = default;
};

class MouseEvent : public PluginEvent {
 public:
  MouseEvent(int32_t x, int32_t y) : m_x(x), m_y(y) {}
  int32_t m_x, m_y;
};

class MouseButtonEvent : public MouseEvent {
 public:
  enum Button { MouseButton_Left, MouseButton_Middle, MouseButton_Right };
  MouseButtonEvent(Button button, int32_t x, int32_t y) : MouseEvent(x, y), m_Btn(button) {}
  Button m_Btn;
};

class MouseDownEvent : public MouseButtonEvent {
 public:
  using MouseButtonEvent::MouseButtonEvent;
};
class MouseUpEvent : public MouseButtonEvent {
 public:
  using MouseButtonEvent::MouseButtonEvent;
};
class MouseMoveEvent : public MouseEvent {
 public:
  using MouseEvent::MouseEvent;
};
// The plug-in got its window, or lost it.
class AttachedEvent : public PluginEvent {};
class DetachedEvent : public PluginEvent {};

class PluginEventSource;

class PluginEventSink : public std::enable_shared_from_this<PluginEventSink> {
 public:
  virtual ~PluginEventSink() = default;
  virtual bool HandleEvent(PluginEvent* event, PluginEventSource* source) = 0;
};
typedef std::shared_ptr<PluginEventSink> PluginEventSinkPtr;

class PluginEventSource {
 public:
  virtual ~PluginEventSource() = default;
  void AttachObserver(const PluginEventSinkPtr& sink);
  void DetachObserver(const PluginEventSinkPtr& sink);
  // True when one of the sinks handled the event.
  bool SendEvent(PluginEvent* event);

 private:
  std::vector<std::weak_ptr<PluginEventSink>> m_observers;
};

// The window the browser gives a plug-in that is not windowless.
class PluginWindow : public PluginEventSource {};

}  // namespace FB
