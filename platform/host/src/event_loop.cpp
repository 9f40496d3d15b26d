/*
 * Queues calls from any thread and runs them in the order posted, on the thread that calls
 * runPending or runUntil. One mutex guards the queue, the closed flag and the errors, but it is
 * free while a call runs, so a call may post others. What a call throws is kept as text until
 * takeErrors fetches it.
 */
#include "host/event_loop.h"

#include <exception>

namespace host {

EventLoop::EventLoop() : m_thread(std::this_thread::get_id()) {}

bool EventLoop::post(std::function<void()> call) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_closed) return false;
    m_calls.push_back(std::move(call));
  }
  m_posted.notify_all();
  return true;
}

// The caller holds the lock, and holds it again on return, also when the call threw.
bool EventLoop::runOne(std::unique_lock<std::mutex>& lock) {
  if (m_calls.empty()) return false;
  std::function<void()> call = std::move(m_calls.front());
  m_calls.pop_front();
  lock.unlock();
  std::string error;
  try {
    call();
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "exception";
  } catch (...) {
    error = "unknown exception";
  }
  // The call and what it holds go before the lock is taken again.
  call = nullptr;
  lock.lock();
  if (!error.empty()) m_errors.push_back(error);
  return true;
}

size_t EventLoop::runPending() {
  size_t ran = 0;
  std::unique_lock<std::mutex> lock(m_lock);
  while (runOne(lock)) ++ran;
  return ran;
}

// Empties the queue before asking done(): with three calls waiting, all three run even if the
// first fulfils it. The timeout limits the waiting, not the calls themselves, and done() is asked
// once more when time is up.
bool EventLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    while (runOne(lock)) {
    }
    lock.unlock();
    if (done()) return true;
    lock.lock();
    if (!m_posted.wait_until(lock, deadline, [&] { return !m_calls.empty(); })) {
      lock.unlock();
      return done();
    }
  }
}

void EventLoop::close() {
  // Declared outside the locked block so that the dropped calls are destroyed after the unlock;
  // what they hold may post again on its way out.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_closed = true;
    dropped.swap(m_calls);
  }
}

std::vector<std::string> EventLoop::takeErrors() {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<std::string> out;
  out.swap(m_errors);
  return out;
}

}  // namespace host
