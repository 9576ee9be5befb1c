#pragma once
// Chart-source icons: the built-in manifest (icon key -> file and title), the local icon folder
// (`sources.txt` and cached icon files) and the icon repository that fills it.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/app_state.h"
#include "core/service_config.h"

namespace tarravel::acquisition {

// Paths on the icon repository host.
inline constexpr std::string_view kIconsRawPath = "/clonehero/sources/-/raw/master/public/icons";
inline constexpr std::string_view kSourcesTxtPath =
    "/clonehero/sources/-/raw/master/public/sources.txt";
inline constexpr std::string_view kIconsTreePath =
    "/api/v4/projects/clonehero%2Fsources/repository/tree";

struct ManifestEntry {
  std::string file;   // name in the repository's icons folder; empty when there is none
  std::string title;  // display title; may be empty
};
using IconManifest = std::map<std::string, ManifestEntry, std::less<>>;

// A JSON object of key -> entry, each entry {"file","title"} or ["file","title"].
Result<IconManifest> parse_icon_manifest(std::string_view json_text);
// The compiled-in manifest, parsed once per process (thread-safe); empty should it not parse.
const IconManifest& builtin_icon_manifest();

// `<app local folder>/source-icons`, created with its parents; none when the folder is unknown
// (empty) or cannot be made. Commands take it from the state the program was started with and
// never ask the platform themselves.
std::optional<std::filesystem::path> source_icons_dir(const std::filesystem::path& app_local_dir);
std::optional<std::filesystem::path> source_icons_dir(const core::AppState* state);

struct SourceIcon {
  std::optional<std::string> data_url;
  std::string title;
};

// The keys tried for an argument, in order; empty when the answer is null outright.
std::vector<std::string> icon_key_candidates(std::string_view icon);
// "image/jpeg", "image/gif" or "image/png" from the file name's extension.
std::string_view icon_mime_type(std::string_view file_name);
// The first non-empty title of `key` (ASCII case ignored) in a `sources.txt` text.
std::optional<std::string> sources_txt_title(std::string_view text, std::string_view key);
// The icon repository address of an icon file.
std::string icon_file_url(const core::ServiceConfig& services, std::string_view file_name);

// The picture and title of an icon key; never fails (null when nothing is known).
std::optional<SourceIcon> get_source_icon(std::string_view icon,
                                          const std::optional<std::filesystem::path>& folder,
                                          const IconManifest& manifest,
                                          const core::ServiceConfig& services);
// {"dataUrl":..,"title":..} or null.
std::string source_icon_json(const std::optional<SourceIcon>& icon);

// Refreshes `sources.txt` and downloads the repository's icons the folder lacks, at most
// `max_in_flight` at once. Silent: every failure only leaves its own file untouched.
void sync_source_icons(const std::optional<std::filesystem::path>& folder,
                       const core::ServiceConfig& services, std::size_t max_in_flight = 16);

}  // namespace tarravel::acquisition
