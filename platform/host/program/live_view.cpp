#include "live_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvex {

namespace {

int terminalWidth() {
  winsize size{};
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20 ? size.ws_col : 80;
}

// "Set volume from 0.75 to 0.85": the recorder's volume step after a
// microphone check, as "from 75 to 85".
std::string volumeStep(const std::string& message) {
  float from = 0, to = 0;
  if (std::sscanf(message.c_str(), "Set volume from %f to %f", &from, &to) != 2) return message;
  return "from " + std::to_string(std::lround(from * 100)) + " to " + std::to_string(std::lround(to * 100));
}

}  // namespace

LiveView::LiveView(bool logs, bool advice) : m_logs(logs), m_advice(advice), m_tty(isatty(STDOUT_FILENO)) {}

void LiveView::show(const Event& e) {
  if (e.name == "onvolume") {
    m_level = e.args.at(0).convert_cast<int>();
    if (m_tty) draw();
  } else if (e.name == "onrecognitionresult") {
    if (e.args.at(0).convert_cast<int>() == 5) {
      line("recognition timed out: 163.5 s of sound (status 5)");
    } else if (m_heard.take(e.args.at(1).convert_cast<std::string>())) {
      if (m_tty)
        draw();
      else
        line("heard: " + m_heard.text());
    }
  } else if (e.name == "onpluginerror") {
    line("the microphone was lost (onpluginerror \"" + e.args.at(0).convert_cast<std::string>() + "\")");
  } else if (e.name == "onreplayend") {
    line("replay ended");
  } else if (e.name == "ontvlog") {
    const std::string level = e.args.at(0).convert_cast<std::string>();
    const std::string category = e.args.at(1).convert_cast<std::string>();
    std::string message = e.args.at(2).convert_cast<std::string>();
    if (m_advice && message.rfind("Set volume from ", 0) == 0)
      line("microphone check: the input volume goes " + volumeStep(message) + " (of 100)");
    if (!m_logs) return;
    // The FLAC copy of a recording is one long base64 text.
    if (category == "PLUGIN_FLAC")
      message = "(FLAC copy of the recording, " + std::to_string(message.size()) + " base64 characters)";
    line("log " + level + " " + category + " " + message);
  }
}

void LiveView::line(const std::string& text) {
  clear();
  std::printf("  %s\n", text.c_str());
  if (m_tty) draw();
  std::fflush(stdout);
}

void LiveView::finish() {
  clear();
  if (m_tty && !m_heard.words().empty()) std::printf("  heard: %s\n", m_heard.text().c_str());
  m_tty = false;  // nothing is drawn any more
  std::fflush(stdout);
}

void LiveView::clear() {
  if (m_drawn) std::printf("\r\033[K");
  m_drawn = false;
}

void LiveView::draw() {
  // Levels are peaks of 16-bit samples: a log scale shows speech and silence alike.
  const int bars = 20;
  const int shown =
      m_level <= 0 ? 0 : std::min(bars, static_cast<int>(std::log10(m_level) / std::log10(32767.0) * bars));
  std::string text = "  level [" + std::string(shown, '#') + std::string(bars - shown, ' ') + "] heard: ";
  std::string words = m_heard.words().empty() ? "..." : m_heard.text();
  // One line, or \r could not rewrite it: the newest words stay in view.
  const size_t room = static_cast<size_t>(terminalWidth() - 1) - text.size();
  if (words.size() > room) words = "..." + words.substr(words.size() - (room - 3));
  std::printf("\r\033[K%s%s", text.c_str(), words.c_str());
  std::fflush(stdout);
  m_drawn = true;
}

}  // namespace orvex
