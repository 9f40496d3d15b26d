#pragma once
// A recorder log statement with both halves: the file line and the same
// text as a ("PLUGIN", level, text) message.
#include "logging/logging.h"

#define RECORDER_LOG(signal, level, streamed)                  \
  do {                                                         \
    VARLO_LOG(INFO) << streamed;                               \
    VARLO_MSG(signal, "PLUGIN", level, streamed);              \
  } while (0)
