// The recognition threads: started on first use, kept for the process, ended at its exit.
#include "platform/extraction/ocr_pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tarvex::platform::extraction {

namespace {

class OcrPool {
 public:
  explicit OcrPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      // `i` is captured by value, because the loop changes it while the new thread may still be
      // building its name.
      threads_.emplace_back([this, i] {
        const std::string name = "ocr-" + std::to_string(i);
        pthread_setname_np(pthread_self(), name.c_str());
        run();
      });
    }
  }
  ~OcrPool() { stop(); }

  // Lets the queued jobs finish and ends the threads; a job posted afterwards runs on its caller.
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    // Two callers may stop the pool at once; this lock lets one join while the other waits and
    // then finds nothing joinable. `mu_` is already free here, since the threads need it to empty
    // the queue.
    std::lock_guard lock(join_mu_);
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

  std::future<OcrOutcome> post(std::function<OcrOutcome()> job) {
    // Shared because std::function must be copyable and a packaged_task is not. An exception in
    // the job ends up in the future.
    auto task = std::make_shared<std::packaged_task<OcrOutcome()>>(std::move(job));
    auto future = task->get_future();
    {
      std::lock_guard lock(mu_);
      if (!stopping_) {
        queue_.emplace_back([task] { (*task)(); });
        wake_.notify_one();
        return future;
      }
    }
    (*task)();
    return future;
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Reached with an empty queue only when stopping, so jobs already queued are still run.
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      // Run without the lock, so that other threads can take jobs meanwhile.
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
  std::mutex join_mu_;
  std::vector<std::thread> threads_;
};

// Set once the pool exists, so stopping does not first start threads.
std::atomic<OcrPool*> started{nullptr};

OcrPool& pool() {
  static OcrPool pool(allowed_cores());
  started.store(&pool);
  return pool;
}

}  // namespace

// On a 16-core machine with the process bound to 4 cores this gives 4. hardware_concurrency may
// return 0, hence the floor of 1.
unsigned allowed_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::future<OcrOutcome> recognize_later(std::function<OcrOutcome()> job) {
  return pool().post(std::move(job));
}

void stop_recognition_threads() {
  if (auto* running = started.load()) running->stop();
}

}  // namespace tarvex::platform::extraction
