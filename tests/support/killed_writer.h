#pragma once
// Crash tests: a forked child runs `writer`, which writes without end and
// writes one byte to `ready_fd` once its first write is done; the parent
// waits for that byte, lets the child run for `delay`, kills it with SIGKILL
// and reaps it. A child that stops on its own (its writes failed: it exits
// with a code) fails the test. Call from a gtest body (fatal assertions).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace qor::test_support {

inline void kill_writer_mid_stream(const std::function<void(int ready_fd)>& writer,
                                   std::chrono::milliseconds delay) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    writer(fds[1]);
    ::_exit(1);
  }
  ::close(fds[1]);
  char c;
  const auto got = ::read(fds[0], &c, 1);
  ::close(fds[0]);
  if (got != 1) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    FAIL() << "the writer ended before its first write: " << status;
  }
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;
}

}  // namespace qor::test_support
