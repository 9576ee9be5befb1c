#pragma once
// Timing work in a child process, so that the peak memory it reports is the work's own.
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace tarravel::bench {

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  int status = 0;  // the exit status, -1 when the child did not exit
};

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits for `pid`, started at `started` (now()), and takes its time and peak memory.
inline Measure wait_child(pid_t pid, double started) {
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {now() - started, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Runs `work` (returning the exit status) in a forked child.
template <class Work>
Measure in_child(Work work) {
  std::fflush(stdout);  // or the child would print the parent's pending lines again
  const double started = now();
  const pid_t pid = fork();
  if (pid == 0) _exit(work());
  return wait_child(pid, started);
}

}  // namespace tarravel::bench
