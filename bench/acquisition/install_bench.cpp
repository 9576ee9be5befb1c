// Installs a ~200 MB zip and a ~200 MB 7z of 100 generated song folders and compares the time
// with a plain `unzip -q` / 7-Zip `x` of the same archives, all in one run, round after round.
// The install is timed as callers run it: the download already in memory, the call from its
// start to its answer (songs scanned). Each side runs in a child process of its own, so that peak
// memory is its own too. Everything is generated under the temporary folder and deleted afterwards.
//
//   acquisition_bench [megabytes] [rounds]     (default 200, 3, after one warm-up round)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "acquisition/archive/archive.h"
#include "acquisition/install.h"
#include "common/child_measure.h"
#include "common/spawn_quiet.h"

namespace fs = std::filesystem;
using namespace tarravel;

namespace {

using bench::in_child;
using bench::Measure;
using bench::now;
using bench::wait_child;

Measure run_program(const std::vector<std::string>& arguments) {
  const double started = now();
  const pid_t pid = tarravel::bench::spawn_quiet(arguments);
  if (pid < 0) return {0, 0, -1};
  return wait_child(pid, started);
}

// The whole file in memory, appended piece by piece as the download client appends what it
// receives (a buffer the kernel fills by itself costs again at its first touch on some virtual
// machines, which a download never sees).
std::string read_all(const fs::path& path) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(fs::file_size(path)));
  std::ifstream in(path, std::ios::binary);
  std::vector<char> piece(1 << 20);
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    bytes.append(piece.data(), static_cast<std::size_t>(in.gcount()));
  }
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
  std::printf("  %-42s %8.3f s  %8.1f MiB peak  (status %d)\n", what, m.seconds,
              static_cast<double>(m.peak_kib) / 1024.0, m.status);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// One table row: the project's time, the floor's time and their ratio, per round and as medians.
struct Row {
  std::string name;
  std::string floor;
  std::vector<double> project;
  std::vector<double> floors;

  void add(double project_seconds, double floor_seconds) {
    project.push_back(project_seconds);
    floors.push_back(floor_seconds);
    std::printf("%-34s %8.3f s   %-10s %8.3f s   ratio %5.2f\n", name.c_str(), project_seconds,
                floor.c_str(), floor_seconds, project_seconds / floor_seconds);
  }
  void summary() const {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < project.size(); ++i) ratios.push_back(project[i] / floors[i]);
    std::printf("%-34s %8.3f s   %-10s %8.3f s   ratio %5.2f  (median of %zu; ratios %.2f-%.2f)\n",
                name.c_str(), median(project), floor.c_str(), median(floors), median(ratios),
                ratios.size(), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t total_mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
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

  // The child reports the call's own time through a pipe.
  auto install_into = [&](const fs::path& archive, const fs::path& library, const char* name,
                          double& call_seconds) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return Measure{0, 0, -1};
    Measure m = in_child([&] {
      ::close(pipe_fds[0]);
      fs::create_directories(library);
      const std::string bytes = read_all(archive);  // callers hold the whole download
      const double started = now();
      auto songs_found =
          acquisition::install_downloaded_file(bytes, name, library, library.string());
      const double seconds = now() - started;
      (void)!::write(pipe_fds[1], &seconds, sizeof seconds);
      return songs_found && songs_found->size() == 100 ? 0 : 2;
    });
    ::close(pipe_fds[1]);
    call_seconds = 0;
    if (::read(pipe_fds[0], &call_seconds, sizeof call_seconds) != sizeof call_seconds)
      m.status = -1;
    ::close(pipe_fds[0]);
    return m;
  };
  auto clean = [&](const fs::path& folder) { fs::remove_all(folder); };

  Row zip_row{"install_downloaded_file (zip)", "unzip -q", {}, {}};
  Row seven_row{"install_downloaded_file (7z)", seven_zip + " x", {}, {}};
  // The install writes the archive file and unpacks it at the same time, so the two lines below
  // are each measured alone and do not add up to the row. The last one shows what the floor
  // gains from its threads on this archive of several blocks.
  Row extract_row{"  archive::extract_archive (7z) alone", seven_zip + " x", {}, {}};
  Row write_row{"  writing the archive file alone", seven_zip + " x", {}, {}};
  Row single_row{"  " + seven_zip + " x -mmt=1", seven_zip + " x", {}, {}};
  // Round 0 warms the caches and is not counted. The order of the two sides alternates from round
  // to round: on a virtual machine, fresh memory costs far more than memory another run freed.
  for (int round = 0; round <= rounds; ++round) {
    std::printf(round == 0 ? "-- warm-up round\n" : "-- round %d\n", round);
    const bool floor_first = round % 2 == 1;
    double call = 0;
    Measure unzip;
    auto run_unzip = [&] {
      fs::create_directories(work / "b");
      unzip = run_program({"unzip", "-q", zip_path.string(), "-d", (work / "b").string()});
      report("unzip -q", unzip);
      clean(work / "b");
    };
    if (floor_first) run_unzip();
    report("zip install, child process", install_into(zip_path, work / "a", "Pack.zip", call));
    clean(work / "a");
    if (!floor_first) run_unzip();
    if (round > 0) zip_row.add(call, unzip.seconds);

    Measure seven;
    auto run_seven = [&] {
      seven =
          run_program({seven_zip, "x", "-y", "-o" + (work / "e").string(), seven_path.string()});
      report((seven_zip + " x").c_str(), seven);
      clean(work / "e");
    };
    if (floor_first) run_seven();
    report("7z install, child process", install_into(seven_path, work / "c", "Pack.7z", call));
    clean(work / "c");
    Measure extract = in_child([&] {
      return archive::extract_archive(seven_path, work / "d", core::FileKind::SevenZip) ? 0 : 2;
    });
    report("archive::extract_archive (7z), child process", extract);
    clean(work / "d");
    // The install writes the download to disk before it unpacks it; the same write alone, in
    // the same 256 KiB pieces.
    double wrote = 0;
    {
      const std::string bytes = read_all(seven_path);
      const double started = now();
      const int fd = ::open((work / "copy.7z").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      for (std::size_t at = 0; fd >= 0 && at < bytes.size();) {
        const ssize_t n =
            ::write(fd, bytes.data() + at, std::min<std::size_t>(256 * 1024, bytes.size() - at));
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      if (fd >= 0) ::close(fd);
      wrote = now() - started;
      fs::remove(work / "copy.7z");
    }
    if (!floor_first) run_seven();
    const Measure single = run_program(
        {seven_zip, "x", "-y", "-mmt=1", "-o" + (work / "f").string(), seven_path.string()});
    report((seven_zip + " x -mmt=1").c_str(), single);
    clean(work / "f");
    if (round > 0) {
      seven_row.add(call, seven.seconds);
      extract_row.add(extract.seconds, seven.seconds);
      write_row.add(wrote, seven.seconds);
      single_row.add(single.seconds, seven.seconds);
    }
  }
  std::printf("-- medians\n");
  zip_row.summary();
  seven_row.summary();
  extract_row.summary();
  write_row.summary();
  single_row.summary();
  fs::remove_all(work);
  return 0;
}
