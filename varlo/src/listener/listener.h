#pragma once
// Base of every audio consumer: one bounded sample buffer and four result signals.
#include <cstdint>
#include <memory>

#include "listener/bounded_buffer.h"
#include "varlo/signals.h"

namespace varlo {

class Listener {
 public:
  Listener(uint32_t capacity, uint32_t pushSize, uint32_t popSize, int bufferType);

  virtual void ConnectInit(const InitSignal::slot_type& slot);
  virtual void ConnectPartial(const PartialSignal::slot_type& slot);
  virtual void ConnectFinal(const FinalSignal::slot_type& slot);
  virtual void ConnectSecondPartial(const PartialSignal::slot_type& slot);
  virtual ~Listener();
  virtual void WaitEmpty();

  // The recorder's audio signal calls this with one push block.
  void Push(const short* block) { buffer->Push(block); }

 protected:
  std::shared_ptr<BoundedBuffer<short>> buffer;
  InitSignal initSignal;
  PartialSignal partialSignal;
  FinalSignal finalSignal;
  PartialSignal secondPartialSignal;
};

}  // namespace varlo
