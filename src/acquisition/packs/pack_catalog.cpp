/*
 * Reads the pack catalog from JSON, merges the user's editable copy with the built-in lists,
 * writes the merged copy back, and fills in an icon key for each pack. The catalog has three
 * lists, official, community and csc, and each list is read and written through the same entry
 * helpers. load_pack_catalog runs the steps in order: parse the built-in text, read the user file,
 * merge by name, rewrite the file, build the title map, assign icons. Icons are assigned only
 * after the file is written, so guessed icons are never saved; only icons that entries already had
 * are kept.
 */
#include "acquisition/packs/pack_catalog.h"

#include <system_error>
#include <unordered_set>

#include "core/app_state.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"

namespace tarravel::acquisition {

namespace {

using rapidjson::Value;

using core::json::Emitter;

Result<CatalogEntry> read_entry(const Value& v) {
  CatalogEntry entry;
  std::string* slots[] = {&entry.name, &entry.url, &entry.icon};
  if (v.IsArray()) {
    const auto n = v.Size();
    // An empty array or one with four or more items fails, because slots has only three targets.
    if (n == 0 || n > 3) return fail(core::json::invalid_length(n, "1 to 3"));
    for (rapidjson::SizeType i = 0; i < n; ++i) {
      if (auto t = core::json::read_string(v[i], *slots[i]); !t) return fail(t.error());
    }
    return entry;
  }
  if (!v.IsObject()) return fail(core::json::invalid_type(v, "struct CatalogEntry"));
  bool seen[3] = {false, false, false};
  // Index i in kKeys matches index i in slots, so a key writes to the matching field of entry.
  static constexpr std::string_view kKeys[] = {"name", "url", "icon"};
  for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
    const std::string_view key = core::json::text_of(it->name);
    for (int i = 0; i < 3; ++i) {
      if (key != kKeys[i]) continue;
      if (seen[i]) return fail(core::json::duplicate_field(key));
      seen[i] = true;
      if (auto t = core::json::read_string(it->value, *slots[i]); !t) return fail(t.error());
    }
  }
  // url and icon may be missing and stay empty; only a missing name fails.
  if (!seen[0]) return fail(core::json::missing_field("name"));
  return entry;
}

Result<std::vector<CatalogEntry>> read_list(const Value& v) {
  return core::json::read_list<CatalogEntry>(v, read_entry);
}

void write_list(Emitter& out, const std::vector<CatalogEntry>& list) {
  out.begin_array();
  for (const auto& entry : list) {
    out.begin_object();
    out.field("name");
    out.str(entry.name);
    out.field("url");
    out.str(entry.url);
    // The icon is left out when empty, so an entry with no icon saved and read back is still
    // equal.
    if (!entry.icon.empty()) {
      out.field("icon");
      out.str(entry.icon);
    }
    out.end_object();
  }
  out.end_array();
}

struct IconAlias {
  std::string_view pattern;
  std::string_view icon;
};

// First match wins, so a pattern stands before any shorter one it contains.
constexpr IconAlias kIconAliases[] = {
    {"chartersanthology2", "anthology2"},
    {"chartersanthology", "anthology"},
    {"trackmasterpack2", "trackmaster2"},
    {"trackmasterpack", "trackmaster"},
    {"guitarheroxii", "ghx2setlist"},
    {"guitarherox", "ghx"},
    {"bandhero2prototype", "bh2"},
    {"guitarzero2", "guitarzero2"},
    {"guitarzero", "guitarzero132"},
    {"revolved", "revolved"},
    {"jrockband", "jrb"},
    {"jarts", "jarts_icon"},
    {"miscellaneouspack", "miscellaneous"},
    {"newbeatpack", "newbeat"},
    {"quag", "quag"},
    {"azpack", "A2Z"},
    {"dissonancehero", "dissonancehero"},
    {"djenthero", "djenthero"},
    {"djmax", "djmax"},
    {"easyaccess", "easyaccess"},
    {"faceliftpack", "facelift"},
    {"instrumetal", "imetal"},
    {"zancharted", "zancharted"},
};

// A catalog is a few hundred links; a bigger file is no catalog.
constexpr std::uint64_t kCatalogLimit = std::uint64_t{64} << 20;

}  // namespace

// Any failing list fails the whole parse, so a caller gets either every list or none of them.
Result<Catalog> parse_catalog(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc) return fail(doc.error());
  Catalog catalog;
  // The array form is positional as well: item 0 fills official, 1 community and 2 csc, and
  // missing items leave their lists empty.
  std::vector<CatalogEntry>* lists[] = {&catalog.official, &catalog.community, &catalog.csc};
  if (doc->IsArray()) {
    if (doc->Size() > 3) return fail(core::json::invalid_length(doc->Size(), "at most 3 lists"));
    for (rapidjson::SizeType i = 0; i < doc->Size(); ++i) {
      auto list = read_list((*doc)[i]);
      if (!list) return fail(list.error());
      *lists[i] = std::move(*list);
    }
    return catalog;
  }
  if (!doc->IsObject()) return fail(core::json::invalid_type(*doc, "struct Catalog"));
  // As in read_entry, other keys such as "_comment" are skipped, and a repeated list key fails.
  static constexpr std::string_view kKeys[] = {"official", "community", "csc"};
  bool seen[3] = {false, false, false};
  for (auto it = doc->MemberBegin(); it != doc->MemberEnd(); ++it) {
    const std::string_view key = core::json::text_of(it->name);
    for (int i = 0; i < 3; ++i) {
      if (key != kKeys[i]) continue;
      if (seen[i]) return fail(core::json::duplicate_field(key));
      seen[i] = true;
      auto list = read_list(it->value);
      if (!list) return fail(list.error());
      *lists[i] = std::move(*list);
    }
  }
  return catalog;
}

// All three keys are always written, even for empty lists, which is the shape parse_catalog's
// object branch reads back.
std::string catalog_json(const Catalog& catalog) {
  std::string text;
  Emitter out(text);
  out.begin_object();
  out.field("official");
  write_list(out, catalog.official);
  out.field("community");
  write_list(out, catalog.community);
  out.field("csc");
  write_list(out, catalog.csc);
  out.end_object();
  return text;
}

std::vector<CatalogEntry> merge_catalog_entries(const std::vector<CatalogEntry>& user,
                                                const std::vector<CatalogEntry>& builtin) {
  // User entries come first and in their own order. Duplicate names inside one list are not
  // merged: two built-in entries with the same new name are both added.
  std::vector<CatalogEntry> merged = user;
  // The set holds views into user's strings, which outlive it because user is borrowed for the
  // whole call.
  std::unordered_set<std::string_view> names;
  for (const auto& e : user) names.insert(e.name);
  for (const auto& e : builtin) {
    if (!names.count(e.name)) merged.push_back(e);
  }
  return merged;
}

// Example: "Charters Anthology 2 (Disc 1)" becomes "chartersanthology2". A stray ")" with no "("
// before it is ignored instead of making depth negative, and bytes outside ASCII are dropped.
std::string normalise_icon_key(std::string_view text) {
  std::string out;
  int depth = 0;
  for (const char c : text) {
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      if (c >= '0' && c <= '9')
        out += c;
      else if (c >= 'a' && c <= 'z')
        out += c;
      else if (c >= 'A' && c <= 'Z')
        out += static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

IconTitleMap build_icon_title_map(const std::vector<std::pair<std::string, std::string>>& manifest,
                                  const std::optional<std::string>& sources_txt) {
  IconTitleMap map;
  for (const auto& [key, title] : manifest) {
    // try_emplace keeps the first key stored for a normalised title, so manifest rows win over
    // later rows and over sources.txt.
    if (!title.empty()) map.try_emplace(normalise_icon_key(title), key);
  }
  if (!sources_txt) return map;
  std::string_view rest = *sources_txt;
  // Each pass handles one line. The last line is handled even without a trailing newline, because
  // the loop stops only after handling the line where find returned npos.
  while (true) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    const auto sep = line.find("'='");
    if (sep != std::string_view::npos) {
      const auto key = core::trim_white_space(line.substr(0, sep));
      // The separator is three characters long. Example: " abc '=' My Pack (v2) " gives key "abc"
      // and the map entry "mypack" -> "abc".
      const auto title = core::trim_white_space(line.substr(sep + 3));
      if (!title.empty()) map.try_emplace(normalise_icon_key(title), std::string(key));
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return map;
}

std::vector<CatalogEntry> assign_catalog_icons(const std::vector<CatalogEntry>& list,
                                               const std::optional<std::string>& default_icon,
                                               const IconTitleMap& titles) {
  std::vector<CatalogEntry> out;
  out.reserve(list.size());
  for (const auto& entry : list) {
    // Entries whose url is blank or only white space are dropped from the result, not just left
    // without an icon.
    if (core::trim_white_space(entry.url).empty()) continue;
    CatalogEntry kept = entry;
    if (kept.icon.empty()) {
      if (default_icon) {
        kept.icon = *default_icon;
      } else {
        // The alias rows are matched as substrings of the normalised name, and the first row that
        // matches wins.
        const auto normal = normalise_icon_key(kept.name);
        for (const auto& alias : kIconAliases) {
          if (normal.find(alias.pattern) != std::string::npos) {
            kept.icon = alias.icon;
            break;
          }
        }
        if (kept.icon.empty()) {
          const std::string_view name = kept.name;
          // For "Foo - Bar: Baz" the candidates are tried in the order "Foo - Bar: Baz", then
          // "Foo", then "Foo - Bar".
          std::vector<std::string_view> candidates = {name};
          if (auto p = name.find(" - "); p != std::string_view::npos)
            candidates.push_back(name.substr(0, p));
          if (auto p = name.find(": "); p != std::string_view::npos)
            candidates.push_back(name.substr(0, p));
          for (const auto candidate : candidates) {
            auto hit = titles.find(normalise_icon_key(candidate));
            if (hit != titles.end()) {
              kept.icon = hit->second;
              break;
            }
          }
        }
      }
    }
    out.push_back(std::move(kept));
  }
  return out;
}

Catalog load_pack_catalog(const CatalogPlaces& places) {
  // A built-in text that fails to parse becomes an empty catalog, so the user's copy alone is
  // used.
  Catalog builtin =
      parse_catalog(places.builtin_json ? *places.builtin_json : builtin_catalog_json())
          .value_or(Catalog{});

  std::optional<std::filesystem::path> user_file;
  if (places.data_dir) {
    std::error_code ec;
    // A failure to create the directory is ignored here; reading or writing the file below then
    // simply finds nothing or fails quietly.
    std::filesystem::create_directories(*places.data_dir, ec);
    user_file = *places.data_dir / "setlist-catalog.json";
  }

  Catalog user;
  bool may_write = false;
  if (user_file) {
    std::error_code ec;
    // If the existence check itself errors, the file counts as existing, so the program never
    // writes over a file it could not check.
    const bool exists = std::filesystem::exists(*user_file, ec) || ec;
    if (!exists) {
      may_write = true;
    } else if (auto text = core::read_regular_file_or_none(*user_file, kCatalogLimit)) {
      if (auto parsed = parse_catalog(*text)) {
        user = std::move(*parsed);
        may_write = true;
      }
    }
    // An unreadable or broken copy is left alone, so the user's text survives.
  }

  Catalog merged{merge_catalog_entries(user.official, builtin.official),
                 merge_catalog_entries(user.community, builtin.community),
                 merge_catalog_entries(user.csc, builtin.csc)};
  // The result of the write is discarded, so a failed save does not stop the catalog from loading.
  if (may_write) {
    (void)core::write_file_atomically(*user_file, core::json::pretty(catalog_json(merged)));
  }

  std::optional<std::string> sources;
  if (places.icons_dir) {
    sources = core::read_regular_file_or_none(*places.icons_dir / "sources.txt", kCatalogLimit);
  }
  const auto titles = build_icon_title_map(places.manifest_titles, sources);

  return Catalog{assign_catalog_icons(merged.official, std::nullopt, titles),
                 assign_catalog_icons(merged.community, std::nullopt, titles),
                 assign_catalog_icons(merged.csc, std::string("csc"), titles)};
}

}  // namespace tarravel::acquisition
