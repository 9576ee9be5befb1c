#pragma once
// The pack catalog: the built-in list of song packs merged with the user's edited copy
// "setlist-catalog.json", and the chart-source icon key guessed for each pack.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tarravel::acquisition {

struct CatalogEntry {
  std::string name;
  std::string url;
  std::string icon;

  bool operator==(const CatalogEntry&) const = default;
};

struct Catalog {
  std::vector<CatalogEntry> official;
  std::vector<CatalogEntry> community;
  std::vector<CatalogEntry> csc;

  bool operator==(const Catalog&) const = default;
};

// The compiled-in catalog text.
std::string_view builtin_catalog_json();

// Object {"official","community","csc"} (each optional, other keys ignored) or an array of up
// to three lists; entries are objects or arrays of one to three texts. Any fault fails it all.
Result<Catalog> parse_catalog(std::string_view text);
// Compact {"official":[...],"community":[...],"csc":[...]}; "icon" only when not empty.
std::string catalog_json(const Catalog& catalog);

// The user list as it is, then every built-in entry whose name (exact bytes) no user entry has.
std::vector<CatalogEntry> merge_catalog_entries(const std::vector<CatalogEntry>& user,
                                                const std::vector<CatalogEntry>& builtin);

// Lower-case ASCII letters and digits outside any () / [] brackets; everything else dropped.
std::string normalise_icon_key(std::string_view text);

using IconTitleMap = std::unordered_map<std::string, std::string>;

// Normalised title -> icon key: manifest titles first (in the order given), then the lines
// "key'='title" of `sources_txt`; an existing key is never replaced.
IconTitleMap build_icon_title_map(const std::vector<std::pair<std::string, std::string>>& manifest,
                                  const std::optional<std::string>& sources_txt);

// Drops entries without a link, keeps given icons, else the default, else an alias row, else a
// title-map hit for the whole name, the part before " - " or the part before ": ".
std::vector<CatalogEntry> assign_catalog_icons(const std::vector<CatalogEntry>& list,
                                               const std::optional<std::string>& default_icon,
                                               const IconTitleMap& titles);

struct CatalogPlaces {
  std::optional<std::filesystem::path> data_dir;                     // holds setlist-catalog.json
  std::optional<std::filesystem::path> icons_dir;                    // holds sources.txt
  std::vector<std::pair<std::string, std::string>> manifest_titles;  // key, title
  std::optional<std::string> builtin_json;  // the program's own catalog when absent
};

// The whole command: read, merge, write back the user copy, assign icons. Never fails.
Catalog load_pack_catalog(const CatalogPlaces& places);

}  // namespace tarravel::acquisition
