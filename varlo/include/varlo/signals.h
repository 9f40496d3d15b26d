#pragma once
// Signal types shared by the engine's components and the facade.
#include <boost/signals2.hpp>
#include <string>

#include "varlo/results.h"

namespace varlo {

typedef boost::signals2::signal<void(const InitResult&)> InitSignal;
typedef boost::signals2::signal<void(const PartialResult&)> PartialSignal;
typedef boost::signals2::signal<void(const FinalResult&)> FinalSignal;
// category, level, message
typedef boost::signals2::signal<void(const std::string&, const std::string&, const std::string&)>
    LogSignal;
typedef boost::signals2::signal<void(short level)> VolumeSignal;
typedef boost::signals2::signal<void(const short* block)> AudioSignal;
typedef boost::signals2::signal<void(bool up)> AdjustVolumeSignal;

// The connect operations that replace: the slot becomes the signal's only one.
template <typename Signal>
void connectOnly(Signal& signal, const typename Signal::slot_type& slot) {
  signal.disconnect_all_slots();
  signal.connect(slot);
}

}  // namespace varlo
