#pragma once
// What the program needs of the operating system. OS-neutral signatures; one backend file per
// platform (linux.cpp here).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tarravel::platform {

// Per-user roaming and local application-data folders (not yet joined with the identifier);
// the failure text is the reason.
Result<std::filesystem::path> roaming_data_dir();
Result<std::filesystem::path> local_data_dir();

// Moves a file or folder to the desktop's trash; failure is the facility's error text.
Status move_to_trash(const std::filesystem::path& path);

// Opens a folder in the file browser / a link in the default browser, one argument, no shell,
// without waiting; failure only when the handler cannot be started.
Status open_folder(const std::string& folder);
Status open_link(const std::string& url);

// How a program run by run_program ended.
struct ProgramRun {
  bool started = false;    // false when it could not be started (not on the search path ...)
  bool timed_out = false;  // it outlived its limit and was ended
  int exit_status = -1;    // its exit status; -1 when it did not exit on its own
  bool stopped = false;    // the caller's check said stop and it was ended
};

// Runs `args` (the program found through the search path, no shell) with an empty standard
// input and the other streams inherited, and waits for it. After `limit` it is ended, with
// every process it started, and counts as timed out.
ProgramRun run_program(const std::vector<std::string>& args, std::chrono::milliseconds limit);
// The same, calling `keep_going` about every `every` while the program runs (on the caller's
// thread); once it answers false the program is ended as at its limit, and counts as stopped.
ProgramRun run_program(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                       std::chrono::milliseconds every, const std::function<bool()>& keep_going);

// Bytes from the system random source.
std::vector<std::uint8_t> random_bytes(std::size_t count);

// Where a TCP socket stands: still connecting, and the bytes it has received so far, however
// little of them its reader has taken (part of a header line counts), when the system can say.
struct SocketProgress {
  bool connecting = false;
  std::optional<std::uint64_t> received;
};
SocketProgress socket_progress(int fd);

std::filesystem::path temp_dir();
std::uint32_t process_id();
// Whether a process of this id exists (also one of another user); the id of a thread that is
// not its process's first is no process.
bool process_running(std::uint32_t pid);

}  // namespace tarravel::platform
