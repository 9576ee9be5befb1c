#pragma once
// RhythmVerse search: one page of results from the site's search API, each loosely typed
// result pair (`data` about the song, `file` about the upload) read into a clean record.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "base/result.h"
#include "core/service_config.h"

namespace tarravel::acquisition {

struct RvSong {
  std::string file_id;
  std::string title;
  std::string artist;
  std::string album;
  std::string genre;
  std::string year;
  std::string charter;
  std::uint64_t song_length_ms = 0;
  std::string gameformat;
  std::map<std::string, std::int32_t> difficulties;
  std::optional<std::string> album_art_url;
  std::string download_url;
  std::string open_url;
  bool external = false;
  std::string file_name;
  std::uint64_t size_bytes = 0;

  bool operator==(const RvSong&) const = default;
};

struct RvSearchResult {
  std::int64_t total = 0;
  std::vector<RvSong> songs;
};

struct RvSearchQuery {
  std::string query;
  std::uint32_t page = 0;
  std::optional<std::string> instrument;
  std::optional<std::string> year;
  std::optional<std::string> genre;
};

// Text of a key: a non-empty string, an integer's or a float's decimal text; else nothing.
// A holder that is missing or not an object has no keys.
std::optional<std::string> json_field_string(const rapidjson::Value* holder, std::string_view key);
// A signed 64-bit integer, or a string of an optional sign and digits within range; else nothing.
std::optional<std::int64_t> json_field_i64(const rapidjson::Value* holder, std::string_view key);

// Nothing when the result has no file id.
std::optional<RvSong> parse_rhythmverse_entry(const rapidjson::Value& entry,
                                              const core::ServiceConfig& services);
std::vector<RvSong> parse_rhythmverse_results(const rapidjson::Value& songs,
                                              const core::ServiceConfig& services);

// The form pairs in sending order; "text" only for a query that is not blank.
std::vector<std::pair<std::string, std::string>> rhythmverse_search_form(const RvSearchQuery& q);

Result<RvSearchResult> search_rhythmverse(const core::ServiceConfig& services,
                                          const RvSearchQuery& query);

std::string rv_song_json(const RvSong& song);
std::string rv_search_result_json(const RvSearchResult& result);

}  // namespace tarravel::acquisition
