#pragma once
// Replaces this process's standard input, for one scope, with a pipe that nobody writes to, so
// that a child which inherits it would wait for ever. release() closes the writing end (the
// child then sees end of input), for a test that must end even when the code under test hangs.
#include <fcntl.h>
#include <unistd.h>

namespace tarravel::testing {

class SilentStdin {
 public:
  SilentStdin() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    writer_ = fds[1];
  }
  ~SilentStdin() {
    release();
    if (saved_ >= 0) {
      ::dup2(saved_, STDIN_FILENO);
      ::close(saved_);
    }
  }
  SilentStdin(const SilentStdin&) = delete;
  SilentStdin& operator=(const SilentStdin&) = delete;

  void release() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
  }

 private:
  int saved_ = -1;
  int writer_ = -1;
};

}  // namespace tarravel::testing
