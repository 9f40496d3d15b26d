#pragma once
// The browser thread's queue: any thread may post a call; the browser
// thread (the one that made the loop) runs them in order.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host {

class EventLoop {
 public:
  EventLoop();
  // False once the loop is closed; the call is then dropped.
  bool post(std::function<void()> call);
  // Runs queued calls (also those they queue) until none is left; returns
  // how many ran.
  size_t runPending();
  // Runs calls as they come until done() holds or the time is up; returns
  // done().
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  bool isBrowserThread() const { return std::this_thread::get_id() == m_thread; }
  // Drops what is queued and refuses new calls.
  void close();
  // Texts of the calls that failed (a page function that threw); cleared.
  std::vector<std::string> takeErrors();

 private:
  bool runOne(std::unique_lock<std::mutex>& lock);

  const std::thread::id m_thread;
  std::mutex m_lock;
  std::condition_variable m_posted;
  std::deque<std::function<void()>> m_calls;
  std::vector<std::string> m_errors;
  bool m_closed = false;
};

}  // namespace host
