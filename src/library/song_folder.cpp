/*
 * Builds one core::Song from a song folder and holds the text helpers the other song readers
 * share. read_song_folder_files checks each plain file with lstat, adding its size and taking the
 * latest modification time. It picks out chart, MIDI, song.ini, album-art and stem-audio files by
 * lower-cased name, then fills metadata from song.ini first and from the chart's [Song] section
 * second. apply_metadata fills only empty fields, so this call order sets precedence: ini values
 * win over chart values. Reads are bounded by kSongFileLimit and kSongTextLimit.
 */
#include "library/song_folder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>
#include <tuple>

#include <sys/stat.h>

#include "core/files.h"
#include "core/text.h"
#include "library/folder_listing.h"

namespace tarravel::library {

namespace fs = std::filesystem;

namespace {

// Appended once for each unpaired surrogate that utf16_decode meets.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// Only this many leading bytes of a chart are kept for [Song] parsing, so a [Song] section that
// starts beyond them is never seen.
constexpr std::size_t kChartSongPrefix = 65536;
// The chart is hashed in pieces of this size, so no scan thread holds a whole chart.
constexpr std::size_t kChartPiece = std::size_t{1} << 20;

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

}  // namespace

// The match is exact, so callers must lower-case first; "Notes.Chart" finds nothing.
std::optional<core::SongFormat> chart_format_of(std::string_view lower_name) {
  for (const auto& chart : chart_file_names) {
    if (chart.name == lower_name) return chart.format;
  }
  return std::nullopt;
}

bool is_album_art_name(std::string_view lower_name) {
  return contains(album_art_names, lower_name);
}
bool is_audio_extension(std::string_view ext) { return contains(audio_extensions, ext); }
bool is_stem_name(std::string_view stem) { return contains(stem_names, stem); }

// Splits at the last dot and needs both halves in the tables: "drums_1.flac" gives "drums_1",
// while "guitar.ogg.bak" fails on its extension "bak".
std::optional<std::string> stem_of_audio_name(std::string_view lower) {
  auto dot = lower.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto stem = lower.substr(0, dot);
  if (!is_audio_extension(lower.substr(dot + 1)) || !is_stem_name(stem)) return std::nullopt;
  return std::string(stem);
}

std::string path_text(const fs::path& path) { return core::path_to_utf8(path); }

std::string utf16_decode(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t k) -> std::uint32_t {
    auto a = static_cast<unsigned char>(bytes[2 * k]);
    auto b = static_cast<unsigned char>(bytes[2 * k + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  // An odd trailing byte is dropped here because only whole pairs count.
  std::size_t units = bytes.size() / 2;
  for (std::size_t k = 0; k < units; ++k) {
    std::uint32_t u = unit(k);
    // A high surrogate is paired only with a following low one; D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = U+1F600. A high surrogate in the last unit falls through to the replacement.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      std::uint32_t next = unit(k + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        core::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
        ++k;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      out += kReplacement;
    } else {
      core::append_utf8(out, u);
    }
  }
  return out;
}

std::string decode_text_bytes(std::string_view bytes) {
  // The byte-order marks are tested before the validity check, so a UTF-16 file that happens to be
  // valid UTF-8 is still read as UTF-16.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    return core::utf8_lossy(bytes.substr(3));
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE")
    return utf16_decode(bytes.substr(2), false);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF")
    return utf16_decode(bytes.substr(2), true);
  if (core::is_valid_utf8(bytes)) return std::string(bytes);
  // Latin-1 fallback: each byte becomes the code point of the same value, for example 0xE9 becomes
  // U+00E9, which takes two UTF-8 bytes; hence the doubled reserve.
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) core::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

void set_if_empty(std::string& field, const std::string* value) {
  if (!field.empty() || value == nullptr) return;
  auto trimmed = core::ascii_trim(*value);
  if (!trimmed.empty()) field = std::string(trimmed);
}

void apply_metadata(core::Song& song, const Metadata& metadata) {
  // Returns the first alias that is present, even if its value is blank; then the field stays
  // empty and the later aliases are not tried.
  auto first = [&](std::initializer_list<std::string_view> aliases) -> const std::string* {
    for (auto alias : aliases) {
      auto it = metadata.find(std::string(alias));
      if (it != metadata.end()) return &it->second;
    }
    return nullptr;
  };
  set_if_empty(song.name, first({"name", "title"}));
  set_if_empty(song.artist, first({"artist"}));
  set_if_empty(song.album, first({"album"}));
  set_if_empty(song.genre, first({"genre"}));
  set_if_empty(song.year, first({"year"}));
  set_if_empty(song.charter, first({"charter", "frets"}));
  set_if_empty(song.icon, first({"icon"}));

  // Zero counts as unset. A value that is not a plain unsigned number leaves the field at zero.
  auto set_number = [&](std::uint64_t& field, std::initializer_list<std::string_view> aliases) {
    if (field != 0) return;
    if (const auto* value = first(aliases)) {
      if (auto v = core::parse_u64(core::ascii_trim(*value))) field = *v;
    }
  };
  set_number(song.song_length_ms, {"song_length", "length"});
  set_number(song.preview_start_ms, {"preview_start_time", "preview_start"});

  // Metadata is ordered by key bytes, so every "diff_" key is contiguous from lower_bound.
  // "diff_guitar" = "3" gives difficulties["guitar"] = 3. Values outside int32 are skipped, and
  // emplace keeps a difficulty that is already present.
  for (auto it = metadata.lower_bound("diff_"); it != metadata.end(); ++it) {
    if (it->first.compare(0, 5, "diff_") != 0) break;
    auto v = core::parse_signed(core::ascii_trim(it->second), INT32_MIN, INT32_MAX);
    if (!v) continue;
    song.difficulties.emplace(it->first.substr(5), static_cast<std::int32_t>(*v));
  }
}

namespace {

// Lines split at '\n' with a '\r' before it dropped, each trimmed.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  // The <= bound lets empty text, or text ending in '\n', yield one last empty line. A callback
  // that returns false stops the walk.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    auto line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!f(core::ascii_trim(line))) return;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// Removes every leading and trailing quote character, not just one matched pair.
std::string_view strip_quotes(std::string_view v) {
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return v;
}

}  // namespace

// Section headers are skipped rather than tracked, so keys from all sections merge. A later
// duplicate key replaces an earlier one, and the value is split at the first '='.
Metadata parse_ini_metadata(std::string_view text) {
  Metadata map;
  for_each_line(text, [&](std::string_view line) {
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') return true;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return true;
    auto key = core::unicode_lower(core::ascii_trim(line.substr(0, eq)));
    if (key.empty()) return true;
    map[key] = std::string(core::ascii_trim(line.substr(eq + 1)));
    return true;
  });
  return map;
}

// Lines before the first [Song] are ignored. After it, the first other bracketed line ends the
// section.
Metadata parse_chart_song_section(std::string_view text) {
  Metadata map;
  bool inside = false;
  for_each_line(text, [&](std::string_view line) {
    if (!inside) {
      inside = core::ascii_iequals(line, "[Song]");
      return true;
    }
    if (line.empty() || core::ascii_iequals(line, "[Song]")) return true;
    if (line[0] == '[') return false;
    if (line == "{" || line == "}") return true;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return true;
    auto key = core::unicode_lower(core::ascii_trim(line.substr(0, eq)));
    if (key.empty() || key == "player2") return true;
    // Trimmed, unquoted and trimmed again: Name = "Foo " gives "Foo".
    map[key] = std::string(core::ascii_trim(strip_quotes(core::ascii_trim(line.substr(eq + 1)))));
    return true;
  });
  return map;
}

std::uint64_t file_time_seconds(fs::file_time_type time) {
  auto sys = std::chrono::file_clock::to_sys(time);
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
  // Times before 1970 clamp to 0 rather than wrapping around as unsigned.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::optional<std::string> read_whole_file(const fs::path& path) {
  return core::read_regular_file_or_none(path, kSongFileLimit);
}

std::optional<std::string> read_file_prefix(const fs::path& path, std::size_t count) {
  // A zero count returns empty text without opening the file.
  if (count == 0) return std::string();
  auto head = core::read_regular_file_head(path, count);
  if (!head) return std::nullopt;
  return std::move(*head);
}

namespace {

// The bytes up to the end of the last whole line (a '\n', as a whole unit after a UTF-16 mark),
// for a text cut short: the line the cut runs through gives no half value.
std::string_view whole_lines(std::string_view bytes) {
  const bool little = bytes.substr(0, 2) == "\xFF\xFE";
  if (little || bytes.substr(0, 2) == "\xFE\xFF") {
    const auto newline = little ? std::string_view("\n\0", 2) : std::string_view("\0\n", 2);
    // Steps back in whole 2-byte units from an even end and stops at 4, so the mark itself is
    // never matched. For FF FE 'a' 00 '\n' 00 'b', the end is 6, bytes 4..5 match, and 6 bytes are
    // kept.
    for (std::size_t end = bytes.size() & ~std::size_t{1}; end >= 4; end -= 2) {
      if (bytes.substr(end - 2, 2) == newline) {
        return bytes.substr(0, end);
      }
    }
    // No newline in a UTF-16 text leaves only the mark, which decodes to empty text.
    return bytes.substr(0, 2);
  }
  const auto newline = bytes.rfind('\n');
  return newline == std::string_view::npos ? std::string_view() : bytes.substr(0, newline + 1);
}

// The text of a song.ini: the whole file, or of one longer than kSongTextLimit, the lines whose
// text lies within that bound.
std::optional<std::string> read_ini_text(const fs::path& path) {
  // One byte past the limit tells a file of exactly kSongTextLimit bytes, kept whole, from a
  // longer one, which is cut back to whole lines.
  auto bytes = read_file_prefix(path, kSongTextLimit + 1);
  if (!bytes) return std::nullopt;
  return decode_text_bytes(bytes->size() <= kSongTextLimit ? *bytes : whole_lines(*bytes));
}

struct ChartFile {
  std::string md5, sha1;
  std::string head;  // the first kChartSongPrefix bytes
};

// The hashes and first bytes of a chart file read in pieces; nothing when it cannot be read whole.
std::optional<ChartFile> read_chart_file(const fs::path& path) {
  ChartFile chart;
  core::Md5Sha1Stream digests;
  // Both digests cover the whole file while only the head is kept. Any read failure drops the head
  // and the hashes together.
  auto read = core::read_regular_file_pieces(
      path, kSongFileLimit, kChartPiece, [&](std::string_view piece) {
        digests.update(piece);
        if (chart.head.size() < kChartSongPrefix) {
          chart.head.append(piece.substr(0, kChartSongPrefix - chart.head.size()));
        }
      });
  if (!read) return std::nullopt;
  std::tie(chart.md5, chart.sha1) = digests.finish();
  return chart;
}

struct FileFacts {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
};

// Size and last-write time of a plain file in one system call, without following a link.
std::optional<FileFacts> file_facts(const std::string& file) {
  struct stat st {};
  // With lstat, a link reports its own size and time, not its target's.
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  return FileFacts{static_cast<std::uint64_t>(st.st_size),
                   st.st_mtime < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtime)};
}

}  // namespace

core::Song read_song_folder(const fs::path& folder, std::string_view source) {
  std::vector<std::string> files;
  list_folder(folder.native(), [&](std::string_view name, EntryKind kind) {
    // Only plain files are passed on; folders and other kinds are left out.
    if (kind == EntryKind::File) files.emplace_back(name);
  });
  return read_song_folder_files(folder, source, files);
}

core::Song read_song_folder_files(const fs::path& folder, std::string_view source,
                                  const std::vector<std::string>& files) {
  core::Song song;
  song.id = path_text(folder);
  song.path = song.id;
  song.source = std::string(source);
  song.format = core::SongFormat::None;

  std::optional<fs::path> chart, midi, ini;
  std::set<std::string> stems;
  for (const auto& file_name : files) {
    auto file = join_name(folder.native(), file_name);
    auto facts = file_facts(file);
    // A file that fails lstat is skipped entirely: it is neither counted nor recognized.
    if (!facts) continue;
    song.size_bytes += facts->size;
    song.modified = std::max(song.modified, facts->modified);

    // Invalid names are made lossy first, so lower-casing and the table lookups work on valid
    // text.
    auto name = core::unicode_lower(core::is_valid_utf8(file_name) ? file_name
                                                                   : core::utf8_lossy(file_name));
    if (auto format = chart_format_of(name)) {
      (*format == core::SongFormat::Chart ? chart : midi) = fs::path(std::move(file));
    } else if (name == "song.ini") {
      ini = fs::path(std::move(file));
    }
    if (is_album_art_name(name)) song.has_album_art = true;
    if (auto stem = stem_of_audio_name(name)) stems.insert(std::move(*stem));
  }

  if (ini) {
    if (auto text = read_ini_text(*ini)) apply_metadata(song, parse_ini_metadata(*text));
  }

  // The chart is read once: its [Song] section may be needed and it is hashed below.
  const auto& hashed = chart ? chart : midi;
  std::optional<ChartFile> chart_file;
  if (hashed) chart_file = read_chart_file(*hashed);

  // The chart is consulted only for a .chart file and only when name or artist is missing. It then
  // fills any field that is still empty, not just those two.
  if ((song.name.empty() || song.artist.empty()) && chart && chart_file) {
    apply_metadata(song, parse_chart_song_section(decode_text_bytes(chart_file->head)));
  }
  if (chart_file) {
    song.hash = std::move(chart_file->md5);
    song.hash_sha1 = std::move(chart_file->sha1);
  }
  song.format = chart  ? core::SongFormat::Chart
                : midi ? core::SongFormat::Midi
                       : core::SongFormat::None;
  song.stems.assign(stems.begin(), stems.end());
  // Falls back to the folder's own name. "/songs/Foo/" has an empty filename, so the parent path
  // "/songs/Foo" supplies "Foo".
  if (song.name.empty()) {
    auto last = folder.filename();
    if (last.empty()) last = folder.parent_path().filename();
    song.name = core::path_display_text(last.empty() ? folder : last);
  }
  return song;
}

}  // namespace tarravel::library
