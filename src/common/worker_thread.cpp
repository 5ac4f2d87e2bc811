#include "common/worker_thread.h"

namespace qor::runtime {

namespace {
thread_local bool worker_thread = false;
}  // namespace

bool on_worker_thread() noexcept { return worker_thread; }

void set_on_worker_thread(bool on) noexcept { worker_thread = on; }

WorkerThreadScope::WorkerThreadScope() noexcept : previous_(worker_thread) { worker_thread = true; }

WorkerThreadScope::~WorkerThreadScope() { worker_thread = previous_; }

}  // namespace qor::runtime
