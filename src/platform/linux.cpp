// Linux backend of the platform layer: XDG folders, the freedesktop trash through GIO, the
// desktop's default handler for folders and links, getrandom.
#include "platform/platform.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

extern char** environ;

namespace tarravel::platform {

namespace {

// core/text's rule; the platform sits below core and cannot call it.
std::string os_error_text(int error) {
  return std::error_code(error, std::system_category()).message() + " (os error " +
         std::to_string(error) + ")";
}

// An XDG base folder: the variable when it holds an absolute path, else a folder in home.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* home_relative,
                                      const char* what) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') {
    return std::filesystem::path(value);
  }
  const char* home = std::getenv("HOME");
  std::string home_text = home && home[0] == '/' ? home : "";
  if (home_text.empty()) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
      home_text = found->pw_dir;
    }
  }
  if (home_text.empty()) {
    return fail(std::string("neither $") + variable + " nor a home folder is set for the " + what +
                " folder");
  }
  return std::filesystem::path(home_text) / home_relative;
}

// Starts `args` through the search path with an empty standard input: a program that asks
// (a password, a confirmation) gets end of input at once instead of waiting on the terminal the
// program was started from. `own_group` puts it into a process group of its own, so that ending
// the group also ends whatever it started. The error number when it cannot start.
int spawn_with_empty_input(const std::vector<std::string>& args, bool own_group, pid_t& pid) {
  if (args.empty()) return ENOENT;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

// Starts `args` detached; a waiter thread reaps the child so no zombie stays behind.
Status spawn_detached(const std::vector<std::string>& args) {
  pid_t pid = 0;
  if (int error = spawn_with_empty_input(args, false, pid); error != 0) {
    return fail(os_error_text(error));
  }
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a waiter the child stays a zombie until exit; it was started all the same.
  }
  return {};
}

// Waits until `pid` has ended or `deadline` passed; true when it ended (not yet reaped).
bool wait_until_ended(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
#ifdef SYS_pidfd_open
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    bool ended = false;
    for (;;) {
      auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{pidfd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
      if (r > 0) {
        ended = true;
        break;
      }
      if (r < 0 && errno != EINTR) break;
    }
    ::close(pidfd);
    if (ended) return true;
    // The deadline may have come with the end: ask once more without waiting.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  }
#endif
  // Kernels without process descriptors: look every few milliseconds.
  for (auto pause = milliseconds(1);; pause = std::min(pause * 2, milliseconds(50))) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
}

Status open_with_default_handler(const std::string& target) {
  auto started = spawn_detached({"xdg-open", target});
  if (started) return started;
  // Desktops without xdg-utils still have GIO's launcher.
  if (spawn_detached({"gio", "open", target})) return {};
  return started;
}

}  // namespace

Result<std::filesystem::path> roaming_data_dir() {
  return xdg_dir("XDG_CONFIG_HOME", ".config", "config");
}

Result<std::filesystem::path> local_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share", "data");
}

Status move_to_trash(const std::filesystem::path& path) {
  if (path.empty()) return fail(os_error_text(ENOENT));
  // The C interface would stop at a NUL byte and trash the folder named before it.
  if (path.native().find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  GFile* file = g_file_new_for_path(absolute.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (!ok) {
    std::string text = error ? error->message : "the trash refused the item";
    if (error) g_error_free(error);
    return fail(text);
  }
  return {};
}

Status open_folder(const std::string& folder) { return open_with_default_handler(folder); }

Status open_link(const std::string& url) { return open_with_default_handler(url); }

ProgramRun run_program(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  return run_program(args, limit, limit, [] { return true; });
}

ProgramRun run_program(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                       std::chrono::milliseconds every, const std::function<bool()>& keep_going) {
  ProgramRun run;
  pid_t pid = 0;
  if (spawn_with_empty_input(args, true, pid) != 0) return run;
  run.started = true;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto next =
        std::chrono::steady_clock::now() + std::max(every, std::chrono::milliseconds(1));
    if (wait_until_ended(pid, std::min(deadline, next))) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      run.timed_out = true;
    } else if (!keep_going()) {
      run.stopped = true;
    } else {
      continue;
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    break;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;
  }
  if (!run.timed_out && !run.stopped && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  return run;
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t n = getrandom(out.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The kernel's source is always there on supported systems; never hand out zeros.
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
  return out;
}

SocketProgress socket_progress(int fd) {
  SocketProgress progress;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return progress;
  constexpr std::uint8_t kSynSent = 2;  // the kernel's TCP_SYN_SENT
  progress.connecting = info.tcpi_state == kSynSent;
  // Kernels before 4.1 do not fill the count.
  if (length >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    progress.received = info.tcpi_bytes_received;
  }
  return progress;
}

std::filesystem::path temp_dir() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : dir;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(getpid()); }

namespace {

// The thread group of `id` from /proc: the process id for a process, its process's id for a
// thread; nothing when /proc cannot say.
std::optional<long> thread_group_of(std::uint32_t id) {
  const std::string file = "/proc/" + std::to_string(id) + "/status";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // "Tgid:" is among the first lines.
  char text[1024];
  ssize_t got = 0;
  for (;;) {
    got = ::read(fd, text, sizeof text - 1);
    if (got >= 0 || errno != EINTR) break;
  }
  ::close(fd);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  const char* line = std::strstr(text, "\nTgid:");
  if (line == nullptr) return std::nullopt;
  char* end = nullptr;
  const long group = std::strtol(line + 6, &end, 10);
  if (end == line + 6) return std::nullopt;
  return group;
}

}  // namespace

bool process_running(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  // kill() also answers for the id of any thread, which is no process of its own.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  const auto group = thread_group_of(pid);
  return !group || *group == static_cast<long>(pid);
}

}  // namespace tarravel::platform
