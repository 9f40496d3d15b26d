#pragma once
// What the host program shows while it listens: the words heard so far, put
// together from the partial results as a page shows them. On a terminal one
// line is rewritten in place (with the level of the microphone); otherwise
// each change is a line of its own. Other events (a lost microphone, a
// time-out, volume advice, log lines) are lines of their own.
#include <string>

#include "heard_words.h"
#include "session.h"

namespace orvex {

class LiveView {
 public:
  // logs: show the plug-in's log lines; advice: show the microphone
  // check's volume steps.
  LiveView(bool logs, bool advice);
  void show(const Event& e);
  // A line of its own, above the live line.
  void line(const std::string& text);
  // Listening is over: the live line is left with the words heard.
  void finish();

 private:
  void draw();
  void clear();

  bool m_logs, m_advice, m_tty;
  int m_level = 0;
  bool m_drawn = false;
  HeardWords m_heard;
};

}  // namespace orvex
