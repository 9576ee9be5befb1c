#pragma once
// The four stored records and their JSON forms (compact for answers, pretty for the stores).
// Readers follow exact rules: object or array form, duplicate keys are errors, strict types.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "core/result.h"

namespace tarravel::core {

enum class SongFormat : std::uint8_t { Chart = 0, Midi = 1, Sng = 2, Con = 3, None = 4 };

// "Chart", "Midi", "Sng", "Con" or "None".
std::string_view song_format_name(SongFormat format);

struct Song {
  std::string id;
  std::string path;
  std::string hash;       // MD5 of the chart, lower-case hex
  std::string hash_sha1;  // SHA-1 of the chart, lower-case hex; empty for package songs
  std::string name;
  std::string artist;
  std::string album;
  std::string genre;
  std::string year;  // text, never a number
  std::string charter;
  std::uint64_t song_length_ms = 0;
  std::uint64_t preview_start_ms = 0;
  std::map<std::string, std::int32_t> difficulties;  // sorted keys
  SongFormat format = SongFormat::None;
  bool packed = false;
  bool has_album_art = false;
  std::optional<std::string> art_path;  // entry name inside a container or package
  std::vector<std::string> stems;
  std::uint64_t size_bytes = 0;
  std::uint64_t modified = 0;  // seconds since 1970-01-01 UTC
  std::string source;
  std::string icon;

  bool operator==(const Song&) const = default;
};

struct Settings {
  std::vector<std::string> library_paths;
  std::optional<std::string> download_path;
  float preview_volume = 1.0f;

  bool operator==(const Settings&) const = default;
};

struct Setlist {
  std::string id;
  std::string name;
  std::vector<std::string> song_ids;
  // Opaque rules value as compact JSON with every object's keys sorted; absent = no rules.
  std::optional<std::string> rules;

  bool operator==(const Setlist&) const = default;
};

struct DownloadRecord {
  std::string md5;
  std::string path;
  std::string url;
  std::string source;
  std::string file_name;

  bool operator==(const DownloadRecord&) const = default;
};

// Writers (compact JSON, keys in declared order).
std::string serialize_song(const Song& song);
std::string serialize_song_list(const std::vector<Song>& songs);
std::string serialize_settings(const Settings& settings);
std::string serialize_setlist(const Setlist& setlist);
std::string serialize_setlist_list(const std::vector<Setlist>& setlists);
std::string serialize_download_record(const DownloadRecord& record);

// Store forms (pretty, two-space indent, no trailing newline).
std::string pretty_settings(const Settings& settings);
std::string pretty_song_list(const std::vector<Song>& songs);
std::string pretty_setlist_list(const std::vector<Setlist>& setlists);
std::string pretty_download_list(const std::vector<DownloadRecord>& records);

// Songs as later elements of a song list, each led by its comma: the store form (as
// pretty_song_list nests them) appended to `store` and the compact form to `answer`. A whole list
// is "[" + the elements of all songs with the very first comma dropped + "]" (compact), or
// + "\n]" (store; "[]" when there are none).
void append_song_list_elements(const std::vector<Song>& songs, std::string& store,
                               std::string& answer);

// Readers of one JSON value; the error is the JSON reader's description of the mismatch.
Result<Song> deserialize_song(const rapidjson::Value& value);
Result<Settings> deserialize_settings(const rapidjson::Value& value);
Result<Setlist> deserialize_setlist(const rapidjson::Value& value);
Result<DownloadRecord> deserialize_download_record(const rapidjson::Value& value);
Result<std::vector<Song>> deserialize_song_list(const rapidjson::Value& value);
Result<std::vector<Setlist>> deserialize_setlist_list(const rapidjson::Value& value);
Result<std::vector<DownloadRecord>> deserialize_download_list(const rapidjson::Value& value);

// Whole documents (store files): invalid JSON, trailing text or a bad record fail.
Result<Settings> parse_settings_document(std::string_view text);
Result<std::vector<Song>> parse_song_list_document(std::string_view text);
// As parse_song_list_document, but parses inside `text` (which it changes): no copy of a large
// library file.
Result<std::vector<Song>> parse_song_list_document_in_place(std::string& text);
Result<std::vector<Setlist>> parse_setlist_list_document(std::string_view text);
Result<std::vector<DownloadRecord>> parse_download_list_document(std::string_view text);

}  // namespace tarravel::core
