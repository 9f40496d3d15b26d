#pragma once
// A bounded FIFO of samples, pushed and popped in fixed-size blocks.
// One pusher (the audio callback) and one popper (a consumer's thread).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "varlo/exceptions.h"

namespace varlo {

enum BufferType { Wait = 0, Throw = 1 };

template <typename T>
class BoundedBuffer {
 public:
  BoundedBuffer(uint32_t capacity, uint32_t pushSize, uint32_t popSize)
      : unread(0), pushSize(pushSize), popSize(popSize) {
    if (capacity < pushSize || capacity < popSize) throw BoundedBufferBadInitException();
    samples.resize(capacity);  // the only allocation: pushes and pops copy in place
  }
  virtual ~BoundedBuffer() = default;

  virtual void Push(const T* block) = 0;

  // Copies one pop block; false when none arrived within 2 s, or at once when
  // the consumer is not consuming and no whole block pushed before its stop
  // is left (see SetConsuming).
  bool Pop(T* destination) {
    std::unique_lock<std::mutex> lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      if (!consuming) {
        if (beforeStop < popSize) return false;
        beforeStop -= popSize;
        break;
      }
      if (unread >= popSize) break;
      if (notEmpty.wait_until(lock, deadline) == std::cv_status::timeout && consuming && unread < popSize)
        return false;
    }
    const uint32_t capacity = static_cast<uint32_t>(samples.size());
    for (uint32_t i = 0; i < popSize; ++i) {
      destination[i] = samples[head];
      head = head + 1 == capacity ? 0 : head + 1;
    }
    unread -= popSize;
    const bool empty = unread == 0;
    lock.unlock();
    if (empty) drained.notify_one();
    notFull.notify_one();
    return true;
  }

  void Clear() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      unread = 0;
      beforeStop = 0;
    }
    notFull.notify_all();
    drained.notify_all();
  }

  void WaitEmpty() {
    std::unique_lock<std::mutex> lock(mutex);
    drained.wait(lock, [this] { return unread == 0; });
  }

  uint32_t Unread() {
    std::lock_guard<std::mutex> lock(mutex);
    return unread;
  }

  // The consumer says whether it takes samples out: true as it starts, false
  // as it is stopped (by whichever thread stops it) and when its loop ends.
  // While it does not:
  // - a Pop takes only the samples pushed before the stop, and returns false
  //   at once when no whole block of them is left, so that the side stopping
  //   the consumer does not wait out the deadline for a block that may never
  //   come (the deadline is for a consumer whose producer went quiet while it
  //   runs), and a recording still being finished takes nothing pushed after
  //   its stop (the recorder may go on pushing, as after a failed switch);
  // - a waiting push into a full buffer drops its block rather than wait for
  //   room that nobody makes: the consumer clears its buffer before it takes
  //   samples out again, and the waiting push would hold up the audio
  //   callback and with it the stop of the stream (for ever, when the
  //   consumer's own thread is the one stopping the stream).
  void SetConsuming(bool value) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (consuming && !value) beforeStop = unread;
      consuming = value;
    }
    notFull.notify_all();
    notEmpty.notify_all();
  }

 protected:
  bool HasRoom() const { return samples.size() >= static_cast<uint64_t>(unread) + pushSize; }

  // Appends one push block; the caller holds the lock and has checked room.
  void Append(const T* block) {
    const uint32_t capacity = static_cast<uint32_t>(samples.size());
    uint32_t tail = static_cast<uint32_t>((static_cast<uint64_t>(head) + unread) % capacity);
    for (uint32_t i = 0; i < pushSize; ++i) {
      samples[tail] = block[i];
      tail = tail + 1 == capacity ? 0 : tail + 1;
    }
    unread += pushSize;
  }

  std::mutex mutex;
  uint32_t unread;
  uint32_t pushSize;
  uint32_t popSize;
  std::vector<T> samples;
  uint32_t head = 0;  // oldest unread sample
  bool consuming = true;
  uint32_t beforeStop = 0;  // of the unread samples, those pushed before the consumer stopped
  std::condition_variable notFull;
  std::condition_variable notEmpty;
  std::condition_variable drained;
};

template <typename T>
class BoundedBufferWait : public BoundedBuffer<T> {
 public:
  using BoundedBuffer<T>::BoundedBuffer;
  void Push(const T* block) override {
    std::unique_lock<std::mutex> lock(this->mutex);
    this->notFull.wait(lock, [this] { return this->HasRoom() || !this->consuming; });
    if (!this->HasRoom()) return;  // dropped: see SetConsuming
    this->Append(block);
    lock.unlock();
    this->notEmpty.notify_one();
  }
};

template <typename T>
class BoundedBufferThrow : public BoundedBuffer<T> {
 public:
  using BoundedBuffer<T>::BoundedBuffer;
  void Push(const T* block) override {
    std::unique_lock<std::mutex> lock(this->mutex);
    if (!this->HasRoom()) throw BoundedBufferFullException();
    this->Append(block);
    lock.unlock();
    this->notEmpty.notify_one();
  }
};

}  // namespace varlo
