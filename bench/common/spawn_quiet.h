#pragma once
// Starting the floor programs of the benchmarks: by name through the search path, standard input
// empty and standard output discarded, so that neither side pays for a terminal.
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

extern char** environ;

namespace tarravel::bench {

// Starts the program in `folder` (the current one when null); its pid, or -1 when it could not
// start.
inline pid_t spawn_quiet(const std::vector<std::string>& arguments, const char* folder = nullptr) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (folder != nullptr) posix_spawn_file_actions_addchdir_np(&actions, folder);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

}  // namespace tarravel::bench
