#pragma once
// Song folders (song.ini, notes.chart, notes.mid) and the pieces the other readers share: the
// text decoder for undeclared encodings, the metadata rule, the name tables and file times.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "core/text.h"

namespace tarravel::library {

// Lower-case names; order matters to the album-art lookup.
inline constexpr std::array<std::string_view, 4> album_art_names{"album.png", "album.jpg",
                                                                 "album.jpeg", "album.webp"};
inline constexpr std::array<std::string_view, 6> audio_extensions{"ogg", "opus", "mp3",
                                                                  "wav", "flac", "m4a"};
inline constexpr std::array<std::string_view, 15> stem_names{
    "song",    "guitar", "bass",     "rhythm",   "drums", "drums_1", "drums_2", "drums_3",
    "drums_4", "vocals", "vocals_1", "vocals_2", "keys",  "crowd",   "preview"};

// The chart files of a song folder (lower case), in order of preference, with the format each
// gives the song.
struct ChartFileName {
  std::string_view name;
  core::SongFormat format;
};
inline constexpr std::array<ChartFileName, 3> chart_file_names{{
    {"notes.chart", core::SongFormat::Chart},
    {"notes.mid", core::SongFormat::Midi},
    {"notes.midi", core::SongFormat::Midi},
}};
// The format a lower-cased file name gives as a chart file, or nothing for other names.
std::optional<core::SongFormat> chart_format_of(std::string_view lower_name);

bool is_album_art_name(std::string_view lower_name);
bool is_audio_extension(std::string_view lower_extension);
bool is_stem_name(std::string_view lower_stem);
// The stem of a lower-cased file name such as "guitar.ogg", or nothing.
std::optional<std::string> stem_of_audio_name(std::string_view lower_name);

// Lower-cased keys (byte order) to values as read.
using Metadata = std::map<std::string, std::string>;

// One Song for a song folder; never fails (what cannot be read keeps its default).
core::Song read_song_folder(const std::filesystem::path& folder, std::string_view source);
// The same for a folder already listed: `files` are the names of its plain files (no folders, no
// links) in listing order.
core::Song read_song_folder_files(const std::filesystem::path& folder, std::string_view source,
                                  const std::vector<std::string>& files);

// BOM-led UTF-8 / UTF-16, else valid UTF-8 as is, else Latin-1.
std::string decode_text_bytes(std::string_view bytes);
// Pairs of bytes as UTF-16 units (odd last byte dropped), unpaired surrogates become U+FFFD.
std::string utf16_decode(std::string_view bytes, bool big_endian);
// A path as UTF-8 text with invalid sequences replaced.
std::string path_text(const std::filesystem::path& path);

// Fills the still-empty text fields, zero numbers and missing difficulties of `song`.
void apply_metadata(core::Song& song, const Metadata& metadata);
// Sets `field` to the trimmed value when the field is empty and the trimmed value is not.
void set_if_empty(std::string& field, const std::string* value);

// song.ini lines (all sections merged) and the [Song] section of a notes.chart.
Metadata parse_ini_metadata(std::string_view text);
Metadata parse_chart_song_section(std::string_view text);

// Whole seconds since 1970 of a last-write time; earlier times give 0.
std::uint64_t file_time_seconds(std::filesystem::file_time_type time);

// Past this size a file is no song file: neither read whole nor looked into by range.
inline constexpr std::uint64_t kSongFileLimit = std::uint64_t{16} << 30;
// A song.ini, and a container's metadata and index, are read no further than this: real ones
// hold a few KiB, while a share package can unpack one of a gigabyte.
inline constexpr std::size_t kSongTextLimit = std::size_t{4} << 20;

// The whole file, or nothing when it cannot be read (or does not fit in memory).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
// At most the first `count` bytes of the file, or nothing when it cannot be read.
std::optional<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t count);

}  // namespace tarravel::library
