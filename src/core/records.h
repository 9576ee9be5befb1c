#pragma once
// The four stored records and their JSON forms (compact for answers, pretty for the stores).
// Readers follow exact rules: object or array form, duplicate keys are errors, strict types.
// Song has a header of its own; settings, setlists and download records are here.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "base/result.h"
#include "core/song_record.h"

namespace tarravel::core {

// The player's names of the paths that records and command arguments hold, in the refusals of
// check_path_text (core/text.h).
inline constexpr std::string_view kLibraryFolderName = "The library folder";
inline constexpr std::string_view kDownloadFolderName = "The download folder";
inline constexpr std::string_view kSongPathName = "The song's path";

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
std::string serialize_settings(const Settings& settings);
std::string serialize_setlist(const Setlist& setlist);
std::string serialize_setlist_list(const std::vector<Setlist>& setlists);
std::string serialize_download_record(const DownloadRecord& record);

// Store forms (pretty, two-space indent, no trailing newline).
std::string pretty_settings(const Settings& settings);
std::string pretty_setlist_list(const std::vector<Setlist>& setlists);
std::string pretty_download_list(const std::vector<DownloadRecord>& records);

// Readers of one JSON value; the error is the JSON reader's description of the mismatch.
Result<Settings> deserialize_settings(const rapidjson::Value& value);
Result<Setlist> deserialize_setlist(const rapidjson::Value& value);
Result<DownloadRecord> deserialize_download_record(const rapidjson::Value& value);
Result<std::vector<Setlist>> deserialize_setlist_list(const rapidjson::Value& value);
Result<std::vector<DownloadRecord>> deserialize_download_list(const rapidjson::Value& value);

// Whole documents (store files): invalid JSON, trailing text or a bad record fail.
Result<Settings> parse_settings_document(std::string_view text);
Result<std::vector<Setlist>> parse_setlist_list_document(std::string_view text);
Result<std::vector<DownloadRecord>> parse_download_list_document(std::string_view text);

}  // namespace tarravel::core
