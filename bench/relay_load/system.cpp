#include "system.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace relay_load {

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::uint64_t heap_in_use_bytes() {
  struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

std::uint64_t raise_file_limit(std::uint64_t wanted) {
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return 0;
  if (now.rlim_cur >= wanted) return now.rlim_cur;
  // Above the hard limit only a privileged process may go; try, then settle for the hard limit.
  if (now.rlim_max < wanted) {
    rlimit both{wanted, wanted};
    if (::setrlimit(RLIMIT_NOFILE, &both) == 0) return wanted;
  }
  rlimit soft{std::min<rlim_t>(wanted, now.rlim_max), now.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &soft) != 0) return now.rlim_cur;
  return soft.rlim_cur;
}

namespace {
double seconds_of(clockid_t clock) {
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
}  // namespace

double process_cpu_seconds() { return seconds_of(CLOCK_PROCESS_CPUTIME_ID); }

double thread_cpu_seconds(std::thread& thread) {
  clockid_t clock;
  if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return 0;
  return seconds_of(clock);
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return "load average: " + a + ", " + b + ", " + c;
}

}  // namespace relay_load
