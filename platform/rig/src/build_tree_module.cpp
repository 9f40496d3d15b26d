// The rig's ALSA module where the build puts it, for the programs that run
// from the build tree (tests and benchmarks); installed programs never link
// this.
#include "rig/rig.h"

namespace rig {

std::string buildTreeModule() { return VARLO_RIG_MODULE; }

}  // namespace rig
