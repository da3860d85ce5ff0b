#include "embedding/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

namespace nurvex::embedding {

// One run: its tasks, handed out one index at a time to the caller and its helpers.
struct WorkerPool::Job {
  Job(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t helper_limit)
      : count(count), task(task), helper_limit(helper_limit) {}

  const std::size_t count;
  const std::function<void(std::size_t)>& task;
  const std::size_t helper_limit;  // pool threads allowed at once, besides the caller
  std::size_t helpers = 0;   // pool threads on the job now (guarded by the pool's mutex)
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::size_t error_index = 0;
  std::exception_ptr error;

  bool wants_helper() const { return helpers < helper_limit && !failed.load() && next.load() < count; }

  void work() {
    while (!failed.load()) {
      const std::size_t index = next.fetch_add(1);
      if (index >= count) return;
      try {
        task(index);
      } catch (...) {
        std::lock_guard<std::mutex> guard(error_mutex);
        if (!error || index < error_index) {
          error = std::current_exception();
          error_index = index;
        }
        failed.store(true);
      }
    }
  }
};

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return threads_.size();
}

WorkerPool::Job* WorkerPool::open_job_locked() {
  for (Job* job : jobs_) {
    if (job->wants_helper()) return job;
  }
  return nullptr;
}

void WorkerPool::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Job* job = nullptr;
    work_ready_.wait(lock, [&] { return stopping_ || (job = open_job_locked()) != nullptr; });
    if (stopping_) return;
    ++job->helpers;
    lock.unlock();
    job->work();
    lock.lock();
    --job->helpers;
    // Notified under the lock: once the caller sees no helper left it may free the job.
    helper_left_.notify_all();
  }
}

void WorkerPool::run(std::size_t count, std::size_t parallel,
                     const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  Job job(count, task, std::min(count, std::max<std::size_t>(parallel, 1)) - 1);
  if (job.helper_limit > 0) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Enough threads for every run in progress to get all its helpers.
    helpers_wanted_ += job.helper_limit;
    try {
      try {
        while (threads_.size() < helpers_wanted_) threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        // No more threads to be had (a process limit): the run makes do with those there are,
        // down to the calling thread alone; a later run tries again.
      }
      jobs_.push_back(&job);
    } catch (...) {
      helpers_wanted_ -= job.helper_limit;
      throw;
    }
  }
  if (job.helper_limit > 0) work_ready_.notify_all();
  job.work();
  if (job.helper_limit > 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    helper_left_.wait(lock, [&] { return job.helpers == 0; });
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    helpers_wanted_ -= job.helper_limit;
  }
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace nurvex::embedding
