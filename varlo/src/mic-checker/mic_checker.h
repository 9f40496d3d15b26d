#pragma once
// Level, clipping and speech-to-noise statistics of each run.
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "listener/listener.h"

namespace varlo {

struct MicCheckResult {
  int16_t level = 0;
  float snr = 10000.0f;  // not computed
  bool valid = false;
};

class MicChecker : public Listener {
 public:
  using Listener::Listener;
  virtual void Start(bool computeSnr) = 0;
  virtual void Stop() = 0;
  // Joins the mic-check thread; may emit the adjust-volume signal on the caller.
  virtual MicCheckResult GetResult() = 0;
  virtual void ConnectAdjustVolume(const AdjustVolumeSignal::slot_type& slot) = 0;  // replaces
  virtual void ConnectLog(const LogSignal::slot_type& slot) = 0;                    // replaces
};

boost::shared_ptr<MicChecker> createMicChecker(int32_t popSize);

}  // namespace varlo
