#pragma once
// Runs code that is handed a named pipe where a file was expected. Should the code wait on the
// pipe, a peer opens and closes it after a generous time (again and again), so that the test fails
// instead of hanging (a writer then gets EPIPE, a reader the end of the data).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

namespace tarravel::testing {

inline void make_fifo(const std::filesystem::path& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

template <class Body>
auto without_waiting_on(const std::filesystem::path& fifo, Body body) -> decltype(body()) {
  auto run = std::async(std::launch::async, body);
  if (run.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "waited on the named pipe " << fifo;
    ::signal(SIGPIPE, SIG_IGN);
    // Code that opens the pipe again (or more than once) is released each time.
    do {
      int peer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      if (peer >= 0) ::close(peer);
    } while (run.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready);
  }
  return run.get();
}

}  // namespace tarravel::testing
