#pragma once
// Whether the calling thread is one of the runtime's worker threads. The
// runtime's executor marks each worker for its lifetime; blocking bridges
// (calls that wait on the store from a synchronous interface) refuse to run
// there, since a worker that blocks stalls every task queued behind it.
// Threads nobody marked (the caller's own, the blocking pool) are not
// workers.
namespace qor::runtime {

bool on_worker_thread() noexcept;

// Marks or unmarks the calling thread.
void set_on_worker_thread(bool on) noexcept;

// Marks the calling thread as a worker while it lives, then puts back what
// was there before.
class WorkerThreadScope {
 public:
  WorkerThreadScope() noexcept;
  ~WorkerThreadScope();
  WorkerThreadScope(const WorkerThreadScope&) = delete;
  WorkerThreadScope& operator=(const WorkerThreadScope&) = delete;

 private:
  bool previous_;
};

}  // namespace qor::runtime
