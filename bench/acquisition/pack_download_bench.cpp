// Downloads a 1.5 GiB zip pack from a loopback server with download_setlist_pack (streamed to a
// partial file, then unpacked from that file into song folders and scanned) and compares the
// time, in one run, round after round, with three plain ways of doing part of that work: the
// HTTP client reading the same body and dropping it, writing the same bytes to a file in
// 256 KiB pieces, and `unzip` unpacking the same zip from disk. Each side runs in a child
// process of its own, so that its peak resident memory is its own. The zip is made once of
// stored entries whose data is a hole in a sparse file (quick to make, read as zeros); the
// server stays in the parent and reads it from that file. Everything is written under the
// temporary folder and deleted afterwards.
//
//   acquisition_pack_bench [mebibytes] [rounds]     (default 1536, 3, after one warm-up round)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/net/http.h"
#include "acquisition/packs/pack_download.h"
#include "common/child_measure.h"
#include "core/app_state.h"
#include "core/event_sink.h"
#include "core/files.h"
#include "fakes/fake_server.h"

namespace fs = std::filesystem;
using namespace tarravel;

namespace {

constexpr std::size_t kPiece = 256 * 1024;
constexpr std::uint64_t kAudioBytes = 32ull << 20;  // each song's stored audio entry

using bench::in_child;
using bench::Measure;
using bench::now;
using bench::wait_child;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

class NullSink final : public core::EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

std::string le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  return out;
}

std::uint32_t crc_of_zeros(std::uint64_t size) {
  const std::string zeros(kPiece, '\0');
  uLong crc = crc32(0, nullptr, 0);
  for (std::uint64_t at = 0; at < size; at += zeros.size()) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()),
                static_cast<uInt>(std::min<std::uint64_t>(zeros.size(), size - at)));
  }
  return static_cast<std::uint32_t>(crc);
}

// A zip of `songs` song folders (song.ini, notes.chart, and a stored audio entry of zeros that
// stays a hole in the file), written with positioned writes. Its size in bytes, 0 on failure.
std::uint64_t write_pack_zip(const fs::path& path, int songs) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  const std::uint32_t audio_crc = crc_of_zeros(kAudioBytes);
  std::string directory;
  std::uint64_t at = 0;
  int entries = 0;
  bool ok = true;
  auto add = [&](const std::string& name, const std::string& data, std::uint64_t size,
                 std::uint32_t crc) {
    // version, flags, method 0 (stored), time, date, CRC, sizes, name length, extra length
    const std::string fields = le(10, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0x21, 2) +
                               le(crc, 4) + le(size, 4) + le(size, 4) + le(name.size(), 2) +
                               le(0, 2);
    const std::string local = "PK\x03\x04" + fields + name + data;
    ok = ok && core::write_all_at(fd, local, at).has_value();
    directory += "PK\x01\x02" + le(20, 2) + fields + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
                 le(at, 4) + name;
    at += local.size() + (size - data.size());
    ++entries;
  };
  for (int song = 0; song < songs; ++song) {
    const std::string folder = "Pack/Song " + std::to_string(song) + "/";
    const std::string ini = "[song]\nname = Song " + std::to_string(song) + "\nartist = Bench\n";
    const std::string chart =
        "[Song]\n{\n  Resolution = 192\n}\n[ExpertSingle]\n{\n  0 = N 0 0\n}\n";
    auto crc = [](const std::string& d) {
      return static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(d.data()), static_cast<uInt>(d.size())));
    };
    add(folder + "song.ini", ini, ini.size(), crc(ini));
    add(folder + "notes.chart", chart, chart.size(), crc(chart));
    add(folder + "song.ogg", "", kAudioBytes, audio_crc);
  }
  const std::string end = "PK\x05\x06" + le(0, 2) + le(0, 2) + le(entries, 2) + le(entries, 2) +
                          le(directory.size(), 4) + le(at, 4) + le(0, 2);
  ok = ok && core::write_all_at(fd, directory + end, at).has_value();
  ok = ::close(fd) == 0 && ok;
  return ok ? at + directory.size() + end.size() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1536;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  char folder[] = "/tmp/tarravel-pack-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const fs::path work = folder;
  const int songs = static_cast<int>(std::max<std::uint64_t>(1, (mib << 20) / kAudioBytes));
  const fs::path zip = work / "pack.zip";
  const std::uint64_t total = write_pack_zip(zip, songs);
  const int zip_fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
  if (total == 0 || zip_fd < 0) {
    std::printf("could not write the pack zip\n");
    fs::remove_all(work);
    return 1;
  }

  fakes::FakeServer server;
  server.server().Get("/pack.zip", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        total, "application/zip",
        [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::string piece(std::min(length, kPiece), '\0');
          auto got = core::read_at(zip_fd, piece.data(), piece.size(), offset);
          return got && *got > 0 && sink.write(piece.data(), *got);
        });
  });
  server.start();
  core::ServiceConfig services;
  services.chorus_api = services.chorus_files = services.rhythmverse = services.drive_user_content =
      services.icon_repository = "http://127.0.0.1:9";
  services.connect_to = {"::127.0.0.1:9"};
  const std::string link = server.base_url() + "/pack.zip";

  std::printf("zip pack %.2f GiB (%d songs, stored) from %s\n",
              static_cast<double>(total) / (1u << 30), songs, link.c_str());
  std::vector<double> downloads, writes, reads, unzips;
  std::vector<double> by_write, by_read, by_unzip;
  long peak_download = 0, peak_read = 0, peak_unzip = 0;
  const std::string piece(kPiece, 'p');
  for (int round = 0; round <= rounds; ++round) {
    const fs::path library = work / "library";
    const fs::path unzipped = work / "unzipped";
    auto download = [&] {
      return in_child([&] {
        core::AppState state;
        state.data_dir = work / "data";
        fs::create_directories(state.data_dir);
        NullSink events;
        auto got = acquisition::download_setlist_pack(state, events, services, "Bench Pack", link,
                                                      library.string());
        return got && got->songs_added == static_cast<std::uint64_t>(songs) ? 0 : 2;
      });
    };
    // The same body read through the HTTP client and dropped: what the client alone costs.
    auto read_only = [&] {
      return in_child([&] {
        auto client = acquisition::HttpClient::create(services, true);
        if (!client) return 2;
        auto response = client->get(link);
        if (!response) return 2;
        std::uint64_t got = 0;
        auto read = response->read_body([&](std::string_view chunk) -> Status {
          got += chunk.size();
          return {};
        });
        return read && got == total ? 0 : 2;
      });
    };
    auto write = [&] {
      return in_child([&] {
        auto file = core::create_exclusive(work / "copy");
        if (!file) return 2;
        for (std::uint64_t at = 0; at < total; at += piece.size()) {
          const auto n =
              static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - at));
          if (!core::write_all(file->get(), std::string_view(piece).substr(0, n))) return 2;
        }
        return file->close() == 0 ? 0 : 2;
      });
    };
    // The plain tool unpacking the same zip from disk.
    auto plain_unzip = [&] {
      std::fflush(stdout);
      const double started = now();
      const pid_t pid = fork();
      if (pid == 0) {
        ::execlp("unzip", "unzip", "-qq", "-o", zip.c_str(), "-d", unzipped.c_str(), nullptr);
        _exit(127);
      }
      return wait_child(pid, started);
    };
    // The order alternates: the second writer of a round meets the first one's dirty pages.
    Measure d, w;
    if (round % 2 == 1) {
      w = write();
      d = download();
    } else {
      d = download();
      w = write();
    }
    const Measure r = read_only();
    const Measure u = plain_unzip();
    fs::remove_all(library);
    fs::remove_all(unzipped);
    fs::remove(work / "copy");
    if (d.status != 0 || w.status != 0 || r.status != 0 || u.status != 0) {
      std::printf("failed: download %d, write %d, read %d, unzip %d\n", d.status, w.status,
                  r.status, u.status);
      ::close(zip_fd);
      fs::remove_all(work);
      return 1;
    }
    std::printf(
        "%s download_setlist_pack %7.3f s peak %5ld MiB | write %6.3f s | client read %6.3f s "
        "peak %4ld MiB | unzip %6.3f s peak %4ld MiB\n",
        round == 0 ? "warm-up" : "round  ", d.seconds, d.peak_kib / 1024, w.seconds, r.seconds,
        r.peak_kib / 1024, u.seconds, u.peak_kib / 1024);
    if (round == 0) continue;
    downloads.push_back(d.seconds);
    writes.push_back(w.seconds);
    reads.push_back(r.seconds);
    unzips.push_back(u.seconds);
    by_write.push_back(d.seconds / w.seconds);
    by_read.push_back(d.seconds / r.seconds);
    by_unzip.push_back(d.seconds / u.seconds);
    peak_download = std::max(peak_download, d.peak_kib);
    peak_read = std::max(peak_read, r.peak_kib);
    peak_unzip = std::max(peak_unzip, u.peak_kib);
  }
  std::printf("%-36s %8.3f s   peak %ld MiB (limit 400)   (median of %zu)\n",
              "download_setlist_pack (zip, 1.5 GiB)", median(downloads), peak_download / 1024,
              downloads.size());
  std::printf("%-36s %8.3f s   ratio %5.2f\n", "  against writing the bytes", median(writes),
              median(by_write));
  std::printf("%-36s %8.3f s   ratio %5.2f   peak %ld MiB\n", "  against the HTTP client alone",
              median(reads), median(by_read), peak_read / 1024);
  std::printf("%-36s %8.3f s   ratio %5.2f   peak %ld MiB\n", "  against unzip of the file",
              median(unzips), median(by_unzip), peak_unzip / 1024);
  ::close(zip_fd);
  fs::remove_all(work);
  return 0;
}
