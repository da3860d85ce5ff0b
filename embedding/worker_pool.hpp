#pragma once
// Threads the embedding client keeps from one batch to the next. Each thread keeps its HTTP
// handle, and with it its open connections to the service, so a batch pays neither thread
// start-up nor new connections. The calling thread works on its own batch too, so a batch
// always finishes, even when every pool thread is busy with other batches or the caller is
// itself a pool thread.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nurvex::embedding {

class WorkerPool {
 public:
  WorkerPool() = default;
  // Joins the threads. No run may be in progress.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task(0) to task(count - 1), started in index order, at most `parallel` (at least 1) at
  // once, the calling thread included; returns when all are done. Once a task has thrown no
  // further task starts, and after the running ones are done the error of the lowest index that
  // threw is rethrown. Threads are started on first need and kept; runs from several threads
  // at once each get their own share of them. When no more threads can be started (a process
  // limit), runs make do with those there are, down to the calling thread alone.
  void run(std::size_t count, std::size_t parallel, const std::function<void(std::size_t)>& task);

  // Threads started so far.
  std::size_t thread_count() const;

 private:
  struct Job;
  void serve();
  Job* open_job_locked();

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable helper_left_;
  std::vector<Job*> jobs_;        // runs in progress that take helpers, oldest first
  std::size_t helpers_wanted_ = 0;  // sum of the helper limits of jobs_
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace nurvex::embedding
