#pragma once
// The engine's two process-wide log switches and the log statement helpers.
//
// A log statement has a file half (written only while fileLoggingEnabled is
// set) and, where it has one, a message half (sent on the component's
// LogSignal only while pluginLogLevel is above 0). The halves test their
// switches independently.
#include <glog/logging.h>

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>

#include "varlo/signals.h"

namespace varlo {

extern std::atomic<bool> fileLoggingEnabled;
extern std::atomic<int32_t> pluginLogLevel;

std::string getTempDirectory();
void setupLogging();
void cleanTempFiles(const std::string& folder);
void cleanTempFolders();

// Sends one (category, level, message) triple when the plug-in level is above 0.
inline void logMessage(LogSignal& signal, const std::string& category, const std::string& level,
                       const std::string& message) {
  if (pluginLogLevel.load(std::memory_order_relaxed) > 0) signal(category, level, message);
}

}  // namespace varlo

// File half: VARLO_LOG(INFO) << "text"; nothing is formatted while file logging is off.
// An expression, so it is safe as the body of an unbraced if.
#define VARLO_LOG(severity) LOG_IF(severity, ::varlo::fileLoggingEnabled.load(std::memory_order_relaxed))

// Message half built in a string stream: VARLO_MSG(signal, "PLUGIN", "INFO", "a " << b);
#define VARLO_MSG(signal, category, level, streamed)                        \
  do {                                                                      \
    if (::varlo::pluginLogLevel.load(std::memory_order_relaxed) > 0) {      \
      std::ostringstream varlo_msg_stream_;                                 \
      varlo_msg_stream_ << streamed;                                        \
      (signal)((category), (level), varlo_msg_stream_.str());               \
    }                                                                       \
  } while (0)
