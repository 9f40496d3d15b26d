/*
 * Creates the sample buffer and attaches slots to the four result signals; the buffer type decides
 * whether a push into a full buffer waits or throws.
 */
#include "listener/listener.h"

namespace varlo {

Listener::Listener(uint32_t capacity, uint32_t pushSize, uint32_t popSize, int bufferType) {
  // Callers pass Wait or Throw, the two values that create the buffer Push and WaitEmpty
  // dereference.
  if (bufferType == Wait)
    buffer = std::make_shared<BoundedBufferWait<short>>(capacity, pushSize, popSize);
  else if (bufferType == Throw)
    buffer = std::make_shared<BoundedBufferThrow<short>>(capacity, pushSize, popSize);
}

void Listener::ConnectInit(const InitSignal::slot_type& slot) { connectOnly(initSignal, slot); }

void Listener::ConnectPartial(const PartialSignal::slot_type& slot) { connectOnly(partialSignal, slot); }

void Listener::ConnectFinal(const FinalSignal::slot_type& slot) { connectOnly(finalSignal, slot); }

void Listener::ConnectSecondPartial(const PartialSignal::slot_type& slot) { connectOnly(secondPartialSignal, slot); }

Listener::~Listener() {
  secondPartialSignal.disconnect_all_slots();
  finalSignal.disconnect_all_slots();
  partialSignal.disconnect_all_slots();
  initSignal.disconnect_all_slots();
}

// There is no deadline: it returns once the buffer is empty, through pops or Clear.
void Listener::WaitEmpty() { buffer->WaitEmpty(); }

}  // namespace varlo
