// Installs a ~200 MB zip and a ~200 MB 7z of 100 generated song folders and compares time and
// peak memory with a plain `unzip` / 7-Zip `x` of the same archives, all in one run. Everything is
// generated under the temporary folder and deleted afterwards.
//
//   acquisition_bench [megabytes]     (default 200)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "acquisition/archive.h"
#include "acquisition/install.h"
#include "library/scan.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace tarravel;

namespace {

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  int status = 0;
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Measure wait_child(pid_t pid, double started) {
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {now() - started, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Runs `work` in a child process so that its peak memory is its own.
template <class Work>
Measure in_child(Work work) {
  std::fflush(stdout);  // or the child would print the parent's pending lines again
  const double started = now();
  pid_t pid = fork();
  if (pid == 0) _exit(work());
  return wait_child(pid, started);
}

Measure run_program(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const double started = now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return {0, 0, -1};
  }
  posix_spawn_file_actions_destroy(&actions);
  return wait_child(pid, started);
}

std::string read_all(const fs::path& path) {
  std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void write_all(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// 100 song folders: song.ini, notes.chart and incompressible audio, `total_mb` in all.
void generate_songs(const fs::path& root, std::size_t total_mb) {
  std::mt19937_64 random(12345);
  const std::size_t per_song = total_mb * 1024 * 1024 / 100;
  for (int i = 0; i < 100; ++i) {
    const fs::path folder = root / ("Artist " + std::to_string(i) + " - Song " + std::to_string(i));
    fs::create_directories(folder);
    write_all(folder / "song.ini", "[song]\nname = Song " + std::to_string(i) +
                                       "\nartist = Artist " + std::to_string(i) +
                                       "\ncharter = Bench\nsong_length = 180000\n");
    std::string chart = "[Song]\n{\n  Resolution = 192\n}\n[ExpertSingle]\n{\n";
    for (int n = 0; n < 2000; ++n) chart += "  " + std::to_string(n * 96) + " = N 0 0\n";
    chart += "}\n";
    write_all(folder / "notes.chart", chart);
    std::string audio(per_song - chart.size(), '\0');
    for (std::size_t k = 0; k + 8 <= audio.size(); k += 8) {
      const std::uint64_t value = random();
      std::memcpy(audio.data() + k, &value, 8);
    }
    write_all(folder / "song.ogg", audio);
  }
}

bool make_zip(const fs::path& songs, const fs::path& zip_path) {
  int error = 0;
  zip_t* zip = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) return false;
  for (const auto& entry : fs::recursive_directory_iterator(songs)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().lexically_relative(songs).generic_string();
    zip_source_t* source = zip_source_file(zip, entry.path().c_str(), 0, -1);
    zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // The audio does not compress; store it as packers of song folders usually end up doing.
    if (entry.path().extension() == ".ogg") {
      zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
  }
  return zip_close(zip) == 0;
}

void report(const char* what, const Measure& m) {
  std::printf("%-44s %8.2f s  %8.1f MiB peak  (status %d)\n", what, m.seconds,
              static_cast<double>(m.peak_kib) / 1024.0, m.status);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t total_mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  char pattern[] = "/tmp/tarravel-install-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path work = pattern;
  const fs::path songs = work / "songs";
  generate_songs(songs, total_mb);
  const fs::path zip_path = work / "pack.zip";
  const fs::path seven_path = work / "pack.7z";
  if (!make_zip(songs, zip_path)) return 1;
  const std::string seven_zip = fs::exists("/usr/bin/7zz") ? "7zz" : "7z";
  run_program({seven_zip, "a", "-t7z", "-mx=1", "-bd", seven_path.string(), songs.string() + "/."});
  fs::remove_all(songs);
  std::printf("zip %.1f MiB, 7z %.1f MiB, 100 song folders\n",
              static_cast<double>(fs::file_size(zip_path)) / 1048576.0,
              static_cast<double>(fs::file_size(seven_path)) / 1048576.0);

  auto install_into = [&](const fs::path& archive, const fs::path& library, const char* name) {
    return in_child([&] {
      fs::create_directories(library);
      const std::string bytes = read_all(archive);  // callers hold the whole download
      const double started = now();
      auto songs_found = acquisition::install_downloaded_file(bytes, name, library,
                                                              library.string());
      std::printf("%-44s %8.2f s\n", "  the install call alone", now() - started);
      std::fflush(stdout);
      return songs_found && songs_found->size() == 100 ? 0 : 2;
    });
  };
  auto clean = [&](const fs::path& folder) { fs::remove_all(folder); };

  for (int round = 0; round < 2; ++round) {
    std::printf("-- round %d\n", round + 1);
    report("install_downloaded_file (zip, with scan)", install_into(zip_path, work / "a", "Pack.zip"));
    Measure scan = in_child([&] {
      return tarravel::library::scan_folder((work / "a" / "Pack").string()).size() == 100 ? 0 : 2;
    });
    report("  of which scan_folder of the result", scan);
    clean(work / "a");
    fs::create_directories(work / "b");
    report("unzip -q", run_program({"unzip", "-q", zip_path.string(), "-d", (work / "b").string()}));
    clean(work / "b");

    report("install_downloaded_file (7z, with scan)", install_into(seven_path, work / "c", "Pack.7z"));
    clean(work / "c");
    report("extract_archive (7z)", in_child([&] {
             return acquisition::extract_archive(seven_path, work / "d", "7z") ? 0 : 2;
           }));
    clean(work / "d");
    report((seven_zip + " x").c_str(),
           run_program({seven_zip, "x", "-y", "-o" + (work / "e").string(), seven_path.string()}));
    clean(work / "e");
  }
  fs::remove_all(work);
  return 0;
}
