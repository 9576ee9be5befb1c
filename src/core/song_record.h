#pragma once
// The Song record, one entry of the library, with its JSON forms (compact for answers, pretty for
// the store). Its fields are listed once, in song_record.cpp, and every writer and reader follows
// that list; the store's own form is read by a fast path that falls back to the general reader.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "base/result.h"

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

// Writers (compact JSON, keys in declared order).
std::string serialize_song(const Song& song);
std::string serialize_song_list(const std::vector<Song>& songs);

// The store form (pretty, two-space indent, no trailing newline).
std::string pretty_song_list(const std::vector<Song>& songs);

// Songs as later elements of a song list, each led by its comma: the store form (as
// pretty_song_list nests them) appended to `store` and the compact form to `answer`. A whole list
// is "[" + the elements of all songs with the very first comma dropped + "]" (compact), or
// + "\n]" (store; "[]" when there are none).
void append_song_list_elements(const std::vector<Song>& songs, std::string& store,
                               std::string& answer);

// Readers of one JSON value; the error is the JSON reader's description of the mismatch.
Result<Song> deserialize_song(const rapidjson::Value& value);
Result<std::vector<Song>> deserialize_song_list(const rapidjson::Value& value);

// The whole store document: invalid JSON, trailing text or a bad record fail.
Result<std::vector<Song>> parse_song_list_document(std::string_view text);
// As parse_song_list_document, but parses inside `text` (which it changes): no copy of a large
// library file.
Result<std::vector<Song>> parse_song_list_document_in_place(std::string& text);

}  // namespace tarravel::core
