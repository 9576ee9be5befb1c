/*
 * Reads DTA text (lists in (), [] or {}, bare or quoted atoms, and ';' comments to the end of the
 * line) into DtaNode trees, and turns each top-level list of a package's songs.dta into a library
 * Song. read_con_songs reads the file by ranges and checks its magic bytes and size;
 * con_songs_from_bytes works on bytes already in memory. Both open the STFS package and hand it to
 * con_songs_of, which lists the entries and finds songs.dta. con_songs_from_dta decodes and parses
 * that text, and build_song fills each song by looking up keyed sub-lists with dta_find and
 * dta_value. Lists nested deeper than kDtaMaxDepth are stepped over without recursion and kept as
 * empty lists.
 */
#include "library/dta.h"

#include <algorithm>
#include <system_error>

#include <glib.h>

#include "core/text.h"
#include "library/file_ranges.h"
#include "library/song_folder.h"

namespace tarravel::library {

namespace fs = std::filesystem;

namespace {

// Vertical tab is not white space here, and since it does not end a bare atom either, it stays
// inside the atom.
bool is_dta_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// The three kinds of bracket are interchangeable: any closer ends the innermost open list,
// whatever its opener was.
bool is_opener(char c) { return c == '(' || c == '[' || c == '{'; }
bool is_closer(char c) { return c == ')' || c == ']' || c == '}'; }
// Quotes end a bare atom, so abc"def" reads as the two atoms abc and def.
bool ends_bare_atom(char c) {
  return is_dta_space(c) || c == '"' || c == '\'' || c == '(' || c == ')' || c == ';' || c == '[' ||
         c == ']' || c == '{' || c == '}';
}

// Skips white space and comments; false when the text ended.
bool skip_space(std::string_view text, std::size_t& pos) {
  while (pos < text.size()) {
    char c = text[pos];
    if (is_dta_space(c)) {
      ++pos;
    } else if (c == ';') {
      auto nl = text.find('\n', pos);
      // A comment with no newline after it runs to the end of the text, so nothing follows it.
      if (nl == std::string_view::npos) {
        pos = text.size();
        return false;
      }
      pos = nl + 1;
    } else {
      return true;
    }
  }
  return false;
}

// Steps over a list too deep to keep, without recursion; `pos` just after its opener.
void skip_list(std::string_view text, std::size_t& pos) {
  // Atoms are read and thrown away through dta_parse_atom, so brackets inside quoted atoms do not
  // change the depth; an unclosed list consumes the rest of the text.
  std::size_t depth = 1;
  while (depth > 0 && skip_space(text, pos)) {
    char c = text[pos];
    if (is_opener(c)) {
      ++depth;
      ++pos;
    } else if (is_closer(c)) {
      --depth;
      ++pos;
    } else {
      dta_parse_atom(text, pos);
    }
  }
}

DtaNode parse_list(std::string_view text, std::size_t& pos, int depth) {
  DtaNode node;
  node.is_list = true;
  // A list at the depth limit keeps no children; its text is skipped, so parsing goes on correctly
  // after its closer.
  if (depth >= kDtaMaxDepth) {
    skip_list(text, pos);
    return node;
  }
  while (skip_space(text, pos)) {
    char c = text[pos];
    if (is_opener(c)) {
      ++pos;
      node.children.push_back(parse_list(text, pos, depth + 1));
    } else if (is_closer(c)) {
      ++pos;
      // The closer is consumed, so the caller carries on after the list.
      return node;
    } else {
      DtaNode atom;
      atom.atom = dta_parse_atom(text, pos);
      node.children.push_back(std::move(atom));
    }
  }
  // Text that ends before the closer still gives the list with the children read so far.
  return node;
}

// Steps over one character of UTF-8 at i (the text comes from decode_text_bytes, so it is valid).
void next_code_point(std::string_view s, std::size_t& i) { i += core::decode_utf8_at(s, i).length; }

}  // namespace

std::string dta_parse_atom(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return {};
  char c = text[pos];
  if (c == '"' || c == '\'') {
    // A quoted atom runs to the next matching quote, with no escapes; a missing closing quote
    // takes the rest of the text. In (name "My Song"), the atom is My Song.
    auto end = text.find(c, pos + 1);
    std::string atom(text.substr(
        pos + 1, end == std::string_view::npos ? std::string_view::npos : end - pos - 1));
    pos = end == std::string_view::npos ? text.size() : end + 1;
    return atom;
  }
  std::size_t start = pos;
  while (pos < text.size() && !ends_bare_atom(text[pos])) ++pos;
  if (pos == start) ++pos;  // a lone delimiter the caller did not expect; never stall
  return std::string(text.substr(start, pos - start));
}

// Depth 1 because the caller has already consumed the opener of this top-level list.
DtaNode dta_parse_list(std::string_view text, std::size_t& pos) { return parse_list(text, pos, 1); }

std::vector<DtaNode> dta_parse(std::string_view text) {
  std::vector<DtaNode> nodes;
  std::size_t pos = 0;
  while (skip_space(text, pos)) {
    char c = text[pos];
    if (is_opener(c)) {
      ++pos;
      nodes.push_back(dta_parse_list(text, pos));
    } else if (is_closer(c)) {
      // A stray closer at the top level is dropped.
      ++pos;
    } else {
      DtaNode atom;
      atom.atom = dta_parse_atom(text, pos);
      nodes.push_back(std::move(atom));
    }
  }
  return nodes;
}

// Only the first child list whose head atom matches, ignoring ASCII case, is found; later lists
// with the same key are never seen.
const DtaNode* dta_find(const DtaNode& list, std::string_view key) {
  for (const auto& child : list.children) {
    if (!child.is_list || child.children.empty()) continue;
    const auto& head = child.children.front();
    if (!head.is_list && core::ascii_iequals(head.atom, key)) return &child;
  }
  return nullptr;
}

std::optional<std::string> dta_value(const DtaNode& list, std::string_view key) {
  const auto* found = dta_find(list, key);
  // The value must be the second element and an atom: (name "X") gives "X", while (name) and (song
  // (name ...)) give nothing.
  if (!found || found->children.size() < 2 || found->children[1].is_list) return std::nullopt;
  return found->children[1].atom;
}

const std::vector<RankThresholds>& rank_thresholds() {
  // Each row holds the rank key as written in the file, the difficulty name stored on the song,
  // and six ascending thresholds; "drum" and "drums" both lead to "drums".
  static const std::vector<RankThresholds> table{
      {"drum", "drums", {124, 151, 178, 242, 345, 448}},
      {"drums", "drums", {124, 151, 178, 242, 345, 448}},
      {"guitar", "guitar", {139, 176, 221, 267, 333, 409}},
      {"bass", "bass", {135, 181, 228, 293, 364, 436}},
      {"vocals", "vocals", {132, 175, 218, 279, 353, 427}},
      {"keys", "keys", {153, 211, 269, 327, 385, 443}},
      {"real_keys", "real_keys", {153, 211, 269, 327, 385, 443}},
      {"real_guitar", "real_guitar", {150, 205, 264, 323, 382, 442}},
      {"real_bass", "real_bass", {150, 208, 267, 325, 384, 442}},
  };
  return table;
}

std::optional<std::pair<std::string_view, std::int32_t>> rank_tier(std::string_view rank_key,
                                                                   std::int64_t value) {
  // A rank below 1 gives no tier at all, and an unknown key gives none either.
  if (value < 1) return std::nullopt;
  for (const auto& row : rank_thresholds()) {
    if (row.rank_key != rank_key) continue;
    // The tier is the number of thresholds at or below the value, raised to at least 1: a guitar
    // rank of 200 passes 139 and 176 for tier 2, 100 passes none and becomes tier 1, and 500 gives
    // 6.
    auto tier = static_cast<std::int32_t>(std::count_if(
        row.thresholds.begin(), row.thresholds.end(), [&](auto t) { return t <= value; }));
    return std::make_pair(row.difficulty, std::max(tier, 1));
  }
  return std::nullopt;
}

// '-' and '_' become spaces and start a new word: "southern_rock" gives "Southern Rock". Only the
// first character of each word changes, so "hIP_hop" gives "HIP Hop".
std::string format_genre(std::string_view genre) {
  std::string out;
  out.reserve(genre.size());
  bool capitalise = true;
  for (std::size_t i = 0; i < genre.size();) {
    char c = genre[i];
    if (c == '-' || c == '_') {
      out += ' ';
      capitalise = true;
      ++i;
      continue;
    }
    auto start = i;
    // Moves one whole character, so a multi-byte character is upper-cased or copied as a unit.
    next_code_point(genre, i);
    auto one = genre.substr(start, i - start);
    if (capitalise && one.size() == 1) {
      // ASCII by hand: GLib follows a Turkic process locale and would turn 'i' into a dotted I.
      char c0 = one[0];
      out += c0 >= 'a' && c0 <= 'z' ? static_cast<char>(c0 - 'a' + 'A') : c0;
    } else if (capitalise &&
               g_utf8_validate(one.data(), static_cast<gssize>(one.size()), nullptr)) {
      // Full upper-casing of one character may give several (e.g. a sharp s gives "SS").
      gchar* upper = g_utf8_strup(one.data(), static_cast<gssize>(one.size()));
      out += upper;
      g_free(upper);
    } else {
      out.append(one);
    }
    capitalise = false;
  }
  return out;
}

namespace {

// The first marker anywhere in the text counts, even one inside a ';' comment; the rest of its
// line, without a trailing CR and ASCII spaces, is the charter of every song in the file.
std::string charter_of(std::string_view text) {
  constexpr std::string_view kMarker = "Song authored by ";
  auto at = text.find(kMarker);
  if (at == std::string_view::npos) return {};
  auto rest = text.substr(at + kMarker.size());
  auto nl = rest.find('\n');
  auto line = rest.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(core::ascii_trim(line));
}

std::string base_name(std::string_view song_path) {
  // Both '/' and '\' count as separators: "songs/foo/foo" gives "foo".
  auto slash = song_path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? song_path : song_path.substr(slash + 1));
}

core::Song build_song(const DtaNode& list, std::string_view path_text_value, std::uint64_t size,
                      std::uint64_t modified, std::string_view source, const std::string& charter,
                      const StfsPackage& package, const std::vector<StfsEntry>& entries) {
  // The list must hold at least one child; con_songs_from_dta skips empty lists before calling
  // here.
  core::Song song;
  const auto& head = list.children.front();
  std::string key = head.is_list ? std::string() : head.atom;
  // The id joins the package's path text and the list's head key, so songs of one package differ
  // by key, and a list headed by a list has an empty key.
  song.id = std::string(path_text_value) + "|" + key;
  song.path = std::string(path_text_value);
  song.format = core::SongFormat::Con;
  song.packed = true;
  song.name = dta_value(list, "name").value_or(key);
  song.artist = dta_value(list, "artist").value_or("");
  song.album = dta_value(list, "album_name").value_or("");
  if (auto genre = dta_value(list, "genre")) song.genre = format_genre(*genre);
  auto year = dta_value(list, "year_released");
  // year_released is preferred; year is used only when it is missing.
  if (!year) year = dta_value(list, "year");
  song.year = year.value_or("");
  if (auto length = dta_value(list, "song_length"))
    song.song_length_ms = core::parse_u64(*length).value_or(0);
  song.icon = dta_value(list, "game_origin").value_or("");
  song.charter = charter;

  if (const auto* rank = dta_find(list, "rank")) {
    // Child 0 is the "rank" atom itself; each later child is read as (instrument value). Negative
    // values parse but rank_tier refuses them, and a later entry for the same difficulty replaces
    // an earlier one.
    for (std::size_t i = 1; i < rank->children.size(); ++i) {
      const auto& entry = rank->children[i];
      if (!entry.is_list || entry.children.size() < 2) continue;
      const auto& name = entry.children[0];
      const auto& value = entry.children[1];
      if (name.is_list || value.is_list) continue;
      auto v = core::parse_signed(value.atom, INT64_MIN, INT64_MAX);
      if (!v) continue;
      if (auto tier = rank_tier(name.atom, *v))
        song.difficulties[std::string(tier->first)] = tier->second;
    }
  }

  const auto* song_list = dta_find(list, "song");
  std::optional<std::string> parts;
  // vocal_parts inside the song sub-list comes first, and the top level is used only when it is
  // missing there.
  if (song_list) parts = dta_value(*song_list, "vocal_parts");
  if (!parts) parts = dta_value(list, "vocal_parts");
  if (parts) {
    auto v = core::parse_signed(*parts, INT64_MIN, INT64_MAX);
    // More than one vocal part adds a harmony entry with the vocals tier, or tier 1 when vocals
    // has no rank.
    if (v && *v > 1) {
      auto vocals = song.difficulties.find("vocals");
      song.difficulties["vocals_harm"] = vocals != song.difficulties.end() ? vocals->second : 1;
    }
  }
  // Each difficulty that got a tier becomes one stem, in the map's own order.
  for (const auto& [difficulty, tier] : song.difficulties) song.stems.push_back(difficulty);

  std::optional<std::string> base;
  if (song_list) {
    if (auto song_path = dta_value(*song_list, "name")) base = base_name(*song_path);
  }

  auto find_entry = [&](const std::string& wanted) -> const StfsEntry* {
    for (const auto& e : entries) {
      if (core::ascii_iequals(e.name, wanted)) return &e;
    }
    return nullptr;
  };
  if (base) {
    // The "_keep" art is tried before the plain art; the match ignores ASCII case, but the wanted
    // spelling is what gets stored, not the entry's own name.
    for (const auto& wanted : {*base + "_keep.png_xbox", *base + ".png_xbox"}) {
      if (find_entry(wanted)) {
        song.art_path = wanted;
        break;
      }
    }
  }
  if (!song.art_path) {
    // Without a base name or a match, the first entry in table order whose name ends in
    // ".png_xbox" becomes the art.
    for (const auto& e : entries) {
      auto lower = core::ascii_lower(e.name);
      if (lower.size() >= 9 && lower.compare(lower.size() - 9, 9, ".png_xbox") == 0) {
        song.art_path = e.name;
        break;
      }
    }
  }
  song.has_album_art = song.art_path.has_value();

  std::optional<std::string> midi;
  if (base) midi = stfs_find_file(package, entries, *base + ".mid");
  // The hash covers the song's MIDI bytes when they are found, and otherwise the id text.
  song.hash = core::md5_hex(midi ? *midi : song.id);
  song.size_bytes = size;
  song.modified = modified;
  song.source = std::string(source);
  return song;
}

}  // namespace

std::vector<core::Song> con_songs_from_dta(std::string_view dta_bytes, const StfsPackage& package,
                                           const std::vector<StfsEntry>& entries,
                                           std::string_view path_text_value,
                                           std::uint64_t package_size, std::uint64_t modified,
                                           std::string_view source) {
  std::vector<core::Song> songs;
  auto text = decode_text_bytes(dta_bytes);
  auto nodes = dta_parse(text);
  auto charter = charter_of(text);
  for (const auto& node : nodes) {
    // Top-level atoms and empty lists make no song; every other top-level list makes exactly one,
    // and all of them share the package's size, time, source and charter.
    if (!node.is_list || node.children.empty()) continue;
    songs.push_back(build_song(node, path_text_value, package_size, modified, source, charter,
                               package, entries));
  }
  return songs;
}

namespace {

std::vector<core::Song> con_songs_of(const StfsPackage& package, std::string_view path_text_value,
                                     std::uint64_t modified, std::string_view source) {
  auto entries = stfs_list_files(package);
  auto dta = stfs_find_file(package, entries, "songs.dta");
  // A package with no songs.dta holds no songs.
  if (!dta) return {};
  return con_songs_from_dta(*dta, package, entries, path_text_value, stfs_size(package), modified,
                            source);
}

}  // namespace

std::vector<core::Song> con_songs_from_bytes(std::string_view bytes,
                                             std::string_view path_text_value,
                                             std::uint64_t modified, std::string_view source) {
  auto package = stfs_open(bytes);
  // Bytes that do not open as a package give no songs rather than an error.
  if (!package) return {};
  return con_songs_of(*package, path_text_value, modified, source);
}

std::vector<core::Song> read_con_songs(const fs::path& path, std::string_view source) {
  // The header, the file table, songs.dta and each song's MIDI file are read, by range.
  FileRanges file;
  if (!file.open(path)) return {};
  // At most four bytes are read for the magic check, so a shorter file gives a shorter head.
  auto head = file.read(0, std::min<std::uint64_t>(file.size(), 4));
  // Files above kSongFileLimit are refused before the package is opened.
  if (!head || !has_stfs_magic(*head) || file.size() > kSongFileLimit) return {};
  auto package = stfs_open(file);
  if (!package) return {};
  std::error_code ec;
  auto time = fs::last_write_time(path, ec);
  // A modification time that cannot be read becomes 0 and does not stop the read.
  std::uint64_t modified = ec ? 0 : file_time_seconds(time);
  auto songs = con_songs_of(*package, path_text(path), modified, source);
  // A read that failed part way counts as a file that could not be read.
  if (file.failed()) return {};
  return songs;
}

}  // namespace tarravel::library
