#pragma once
// Process figures the load generator reads: resident memory, the open-file
// limit, the machine's load average.
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace relay_load {

// Resident set size of this process, in bytes (from /proc/self/statm).
std::uint64_t resident_bytes();

// Bytes the allocator has handed out and not taken back, over all arenas.
std::uint64_t heap_in_use_bytes();

// Raises RLIMIT_NOFILE so that `wanted` descriptors can be open, up to what the
// system allows. Returns the soft limit in force afterwards.
std::uint64_t raise_file_limit(std::uint64_t wanted);

// CPU time used so far by the whole process, and by one thread, in seconds.
double process_cpu_seconds();
double thread_cpu_seconds(std::thread& thread);

// "load average: 1.00, 2.00, 3.00" as /proc/loadavg tells it.
std::string load_average();

}  // namespace relay_load
