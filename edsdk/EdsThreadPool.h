#pragma once
// A fixed team of threads that runs one job list after another, so that the passes of
// the develop and of the raw decode do not pay for starting threads each time.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace edsdk {

class ThreadPool {
 public:
  // As many threads as the system gives, up to threads: a process short of them (a
  // limit on its address space, say) still works, on fewer.
  explicit ThreadPool(int threads) {
    try {
      for (int i = 1; i < threads; ++i) m_threads.emplace_back([this, i] { work(i); });
    } catch (const std::system_error&) {
    }
  }
  ~ThreadPool() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) thread.join();
  }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  [[nodiscard]] int size() const { return static_cast<int>(m_threads.size()) + 1; }

  // Calls job(index, worker) for every index below count, worker telling which
  // thread's scratch memory to use; returns when all are done. A job that throws
  // stops the jobs not yet begun, and the first exception is thrown here.
  void run(int count, const std::function<void(int, int)>& job) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_job = &job;
      m_count = count;
      m_next.store(0);
      m_busy = static_cast<int>(m_threads.size());
      m_error = nullptr;
      ++m_generation;
    }
    m_wake.notify_all();
    take_jobs(0);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_busy == 0; });
    m_job = nullptr;
    if (m_error) std::rethrow_exception(m_error);
  }

 private:
  void take_jobs(int worker) {
    try {
      for (int index; (index = m_next.fetch_add(1)) < m_count;) (*m_job)(index, worker);
    } catch (...) {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_error) m_error = std::current_exception();
      m_next.store(m_count);
    }
  }

  void work(int worker) {
    unsigned seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
        if (m_stop) return;
        seen = m_generation;
      }
      take_jobs(worker);
      std::lock_guard<std::mutex> lock(m_mutex);
      if (--m_busy == 0) m_done.notify_one();
    }
  }

  std::vector<std::thread> m_threads;
  std::mutex m_mutex;
  std::condition_variable m_wake, m_done;
  const std::function<void(int, int)>* m_job = nullptr;
  std::atomic<int> m_next{0};
  int m_count = 0;
  int m_busy = 0;
  unsigned m_generation = 0;
  bool m_stop = false;
  std::exception_ptr m_error;
};

}  // namespace edsdk
