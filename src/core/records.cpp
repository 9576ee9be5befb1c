#include "core/records.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <span>

#include <rapidjson/reader.h>

#include "core/json.h"

namespace tarravel::core {

namespace {

using rapidjson::Value;

std::string_view text_of(const Value& v) { return {v.GetString(), v.GetStringLength()}; }

// Writes compact or store (pretty) JSON straight into one buffer.
class Emitter {
 public:
  Emitter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  // Continues inside a list that already holds elements: the next value is written after a
  // comma, as its second or later element.
  void inside_list() {
    depth_ = 1;
    frames_[0].first = false;
  }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // A key that needs escaping (map keys from outside).
  void key(std::string_view name) {
    before_key();
    json::append_quoted(out_, name);
    out_.append(pretty_ ? ": " : ":", pretty_ ? 2 : 1);
  }
  // One of the records' own key names, which need no escaping.
  template <std::size_t N>
  void field(const char (&name)[N]) {
    before_key();
    out_ += '"';
    out_.append(name, N - 1);
    out_.append(pretty_ ? "\": " : "\":", pretty_ ? 3 : 2);
  }

  void str(std::string_view text) {
    before_value();
    json::append_quoted(out_, text);
  }
  void opt_str(const std::optional<std::string>& text) {
    if (text) {
      str(*text);
    } else {
      null();
    }
  }
  void u64(std::uint64_t n) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
  }
  void i32(std::int32_t n) {
    before_value();
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
  }
  void boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
  }
  void null() {
    before_value();
    out_ += "null";
  }
  // A value that is already compact JSON text.
  void raw(std::string_view compact) {
    before_value();
    if (pretty_) {
      json::append_pretty(out_, compact, depth_);
    } else {
      out_ += compact;
    }
  }
  void str_list(const std::vector<std::string>& list) {
    begin_array();
    for (const auto& s : list) str(s);
    end_array();
  }

 private:
  struct Frame {
    bool first = true;
  };

  void before_key() {
    separate();
    after_key_ = true;
  }
  // The comma before every element but the first, and in the store form the line break and
  // indent, in one append.
  void separate() {
    static constexpr char kSeparator[] =
        ",\n                                                                ";
    Frame& f = frames_[depth_ - 1];
    std::size_t skip = f.first ? 1 : 0;
    f.first = false;
    std::size_t len = pretty_ ? 2 + static_cast<std::size_t>(depth_) * 2 : 1;
    if (len > sizeof kSeparator - 1) len = sizeof kSeparator - 1;  // deeper than records go
    if (len > skip) out_.append(kSeparator + skip, len - skip);
  }
  void indent(int level) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level) * 2, ' ');
  }
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ == 0) return;
    separate();
  }
  void open(char c) {
    before_value();
    out_ += c;
    frames_[depth_++] = Frame{};
  }
  void close(char c) {
    bool empty = frames_[--depth_].first;
    if (pretty_ && !empty) indent(depth_);
    out_ += c;
  }

  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  int depth_ = 0;
  std::array<Frame, 8> frames_{};  // records nest at most three levels
};

// The page's rules nest three levels; far deeper values are refused before the recursive
// canonical writer sees them.
constexpr std::size_t kRulesDepthLimit = 128;

constexpr std::array<std::string_view, 5> kFormatNames = {"Chart", "Midi", "Sng", "Con", "None"};

constexpr std::array<std::string_view, 22> kSongKeys = {
    "id",           "path",       "hash",        "hashSha1",   "name",      "artist",
    "album",        "genre",      "year",        "charter",    "songLengthMs",
    "previewStartMs", "difficulties", "format",  "packed",     "hasAlbumArt", "artPath",
    "stems",        "sizeBytes",  "modified",    "source",     "icon"};
constexpr std::array<std::string_view, 3> kSettingsKeys = {"libraryPaths", "downloadPath",
                                                           "previewVolume"};
constexpr std::array<std::string_view, 4> kSetlistKeys = {"id", "name", "songIds", "rules"};
constexpr std::array<std::string_view, 5> kDownloadKeys = {"md5", "path", "url", "source",
                                                           "fileName"};

void write_song(Emitter& e, const Song& s) {
  e.begin_object();
  e.field("id");
  e.str(s.id);
  e.field("path");
  e.str(s.path);
  e.field("hash");
  e.str(s.hash);
  e.field("hashSha1");
  e.str(s.hash_sha1);
  e.field("name");
  e.str(s.name);
  e.field("artist");
  e.str(s.artist);
  e.field("album");
  e.str(s.album);
  e.field("genre");
  e.str(s.genre);
  e.field("year");
  e.str(s.year);
  e.field("charter");
  e.str(s.charter);
  e.field("songLengthMs");
  e.u64(s.song_length_ms);
  e.field("previewStartMs");
  e.u64(s.preview_start_ms);
  e.field("difficulties");
  e.begin_object();
  for (const auto& [part, level] : s.difficulties) {
    e.key(part);
    e.i32(level);
  }
  e.end_object();
  e.field("format");
  e.str(song_format_name(s.format));
  e.field("packed");
  e.boolean(s.packed);
  e.field("hasAlbumArt");
  e.boolean(s.has_album_art);
  e.field("artPath");
  e.opt_str(s.art_path);
  e.field("stems");
  e.str_list(s.stems);
  e.field("sizeBytes");
  e.u64(s.size_bytes);
  e.field("modified");
  e.u64(s.modified);
  e.field("source");
  e.str(s.source);
  e.field("icon");
  e.str(s.icon);
  e.end_object();
}

void write_settings(Emitter& e, const Settings& s) {
  e.begin_object();
  e.field("libraryPaths");
  e.str_list(s.library_paths);
  e.field("downloadPath");
  e.opt_str(s.download_path);
  e.field("previewVolume");
  e.raw(json::float_text(s.preview_volume));
  e.end_object();
}

void write_setlist(Emitter& e, const Setlist& s) {
  e.begin_object();
  e.field("id");
  e.str(s.id);
  e.field("name");
  e.str(s.name);
  e.field("songIds");
  e.str_list(s.song_ids);
  if (s.rules) {
    e.field("rules");
    e.raw(*s.rules);
  }
  e.end_object();
}

void write_download(Emitter& e, const DownloadRecord& r) {
  e.begin_object();
  e.field("md5");
  e.str(r.md5);
  e.field("path");
  e.str(r.path);
  e.field("url");
  e.str(r.url);
  e.field("source");
  e.str(r.source);
  e.field("fileName");
  e.str(r.file_name);
  e.end_object();
}

// `reserve` is the expected size in bytes, or per item when `per_item`.
template <class T, class F>
std::string write_list(const std::vector<T>& items, bool pretty, std::size_t reserve, F&& write,
                       bool per_item = false) {
  std::string out;
  out.reserve(per_item ? items.size() * reserve + 2 : reserve);
  Emitter e(out, pretty);
  e.begin_array();
  for (const auto& item : items) write(e, item);
  e.end_array();
  return out;
}

template <class T, class F>
std::string write_one(const T& item, bool pretty, F&& write) {
  std::string out;
  Emitter e(out, pretty);
  write(e, item);
  return out;
}

// ---- reading ----

Status read_string(const Value& v, std::string& out) {
  if (!v.IsString()) return fail(json::invalid_type(v, "a string"));
  out.assign(v.GetString(), v.GetStringLength());
  return {};
}

Status read_opt_string(const Value& v, std::optional<std::string>& out) {
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  if (!v.IsString()) return fail(json::invalid_type(v, "a string"));
  out.emplace(v.GetString(), v.GetStringLength());
  return {};
}

Status read_u64(const Value& v, std::uint64_t& out) {
  if (v.IsUint64()) {
    out = v.GetUint64();
    return {};
  }
  if (v.IsInt64()) return fail(json::invalid_value(v, "u64"));
  return fail(json::invalid_type(v, "u64"));
}

Status read_i32(const Value& v, std::int32_t& out) {
  if (v.IsInt()) {
    out = v.GetInt();
    return {};
  }
  if (v.IsInt64() || v.IsUint64()) return fail(json::invalid_value(v, "i32"));
  return fail(json::invalid_type(v, "i32"));
}

Status read_bool(const Value& v, bool& out) {
  if (!v.IsBool()) return fail(json::invalid_type(v, "a boolean"));
  out = v.GetBool();
  return {};
}

Status read_string_list(const Value& v, std::vector<std::string>& out) {
  if (!v.IsArray()) return fail(json::invalid_type(v, "a sequence"));
  out.clear();
  out.reserve(v.Size());
  for (const auto& element : v.GetArray()) {
    if (!element.IsString()) return fail(json::invalid_type(element, "a string"));
    out.emplace_back(element.GetString(), element.GetStringLength());
  }
  return {};
}

Status read_difficulties(const Value& v, std::map<std::string, std::int32_t>& out) {
  if (!v.IsObject()) return fail(json::invalid_type(v, "a map"));
  out.clear();
  for (const auto& member : v.GetObject()) {
    std::int32_t level = 0;
    if (auto s = read_i32(member.value, level); !s) return s;
    out.insert_or_assign(std::string(text_of(member.name)), level);
  }
  return {};
}

Result<SongFormat> format_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kFormatNames.size(); ++i) {
    if (kFormatNames[i] == name) return static_cast<SongFormat>(i);
  }
  return fail("unknown variant `" + std::string(name) +
              "`, expected one of `Chart`, `Midi`, `Sng`, `Con`, `None`");
}

Status read_format(const Value& v, SongFormat& out) {
  Result<SongFormat> format;
  if (v.IsString()) {
    format = format_from_name(text_of(v));
  } else if (v.IsObject()) {
    // The one-key object form {"Chart": null} of a unit variant.
    if (v.MemberCount() != 1) return fail(json::invalid_value(v, "map with a single key"));
    const auto& member = *v.MemberBegin();
    format = format_from_name(text_of(member.name));
    if (format && !member.value.IsNull()) {
      return fail(json::invalid_type(member.value, "unit variant"));
    }
  } else {
    return fail(json::invalid_type(v, "string or map"));
  }
  if (!format) return fail(format.error());
  out = *format;
  return {};
}

Status read_f32(const Value& v, float& out) {
  if (!v.IsNumber()) return fail(json::invalid_type(v, "f32"));
  out = json::to_f32(v.GetDouble());
  return {};
}

int find_key(std::span<const std::string_view> keys, std::string_view name, std::size_t hint) {
  if (hint < keys.size() && keys[hint] == name) return static_cast<int>(hint);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// Reads a record in object or array form; `field(index, value)` reads one field.
template <class F>
Status read_record(const Value& v, std::span<const std::string_view> keys,
                   std::string_view struct_name, std::size_t min_array, std::uint32_t required,
                   F&& field) {
  if (v.IsObject()) {
    std::uint32_t seen = 0;
    std::size_t ordinal = 0;
    for (const auto& member : v.GetObject()) {
      int index = find_key(keys, text_of(member.name), ordinal++);
      if (index < 0) continue;
      std::uint32_t bit = 1u << index;
      if (seen & bit) return fail("duplicate field `" + std::string(keys[index]) + "`");
      seen |= bit;
      if (auto s = field(index, member.value); !s) return s;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if ((required & (1u << i)) && !(seen & (1u << i))) {
        return fail("missing field `" + std::string(keys[i]) + "`");
      }
    }
    return {};
  }
  if (v.IsArray()) {
    std::size_t n = v.Size();
    if (n < min_array) {
      return fail("invalid length " + std::to_string(n) + ", expected " + std::string(struct_name) +
                  " with " + std::to_string(keys.size()) + " elements");
    }
    if (n > keys.size()) {
      return fail("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (auto s = field(static_cast<int>(i), v[static_cast<rapidjson::SizeType>(i)]); !s) return s;
    }
    return {};
  }
  return fail(json::invalid_type(v, struct_name));
}

template <class T, class F>
Result<std::vector<T>> read_list(const Value& v, F&& read_one) {
  if (!v.IsArray()) return fail(json::invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.Size());
  for (const auto& element : v.GetArray()) {
    auto item = read_one(element);
    if (!item) return fail(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace

std::string_view song_format_name(SongFormat format) {
  auto i = static_cast<std::size_t>(format);
  return i < kFormatNames.size() ? kFormatNames[i] : kFormatNames[4];
}

namespace {

std::size_t decimal_digits(std::uint64_t n) {
  std::size_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

// Bytes a song list will take, so the output buffer is allocated once. The compact size is
// exact but for escapes, so a large answer's buffer is no bigger than it must be: past 32 MiB
// the allocator maps fresh pages for every answer instead of reusing the last one's.
std::size_t song_list_size(const std::vector<Song>& songs, bool pretty) {
  if (pretty) {
    std::size_t total = 16;
    for (const auto& s : songs) {
      total += s.id.size() + s.path.size() + s.hash.size() + s.hash_sha1.size() + s.name.size() +
               s.artist.size() + s.album.size() + s.genre.size() + s.year.size() +
               s.charter.size() + s.source.size() + s.icon.size() +
               (s.art_path ? s.art_path->size() : 0);
      for (const auto& stem : s.stems) total += stem.size() + 12;
      for (const auto& part : s.difficulties) total += part.first.size() + 16;
      total += 620;
    }
    return total + total / 32;
  }
  // A default song as written: empty texts, zeros, "None", two false, null, {} and [].
  static const std::size_t kDefaultSong = write_one(Song{}, false, write_song).size();
  std::size_t total = 2 + (songs.empty() ? 0 : songs.size() - 1);
  for (const auto& s : songs) {
    total += kDefaultSong + s.id.size() + s.path.size() + s.hash.size() + s.hash_sha1.size() +
             s.name.size() + s.artist.size() + s.album.size() + s.genre.size() + s.year.size() +
             s.charter.size() + s.source.size() + s.icon.size() +
             song_format_name(s.format).size() - 4 + decimal_digits(s.song_length_ms) +
             decimal_digits(s.preview_start_ms) + decimal_digits(s.size_bytes) +
             decimal_digits(s.modified) - 4 - s.packed - s.has_album_art;
    if (s.art_path) total += s.art_path->size() + 2 - 4;
    for (const auto& stem : s.stems) total += stem.size() + 3;
    for (const auto& [part, level] : s.difficulties) {
      total += part.size() + 4 + (level < 0) +
               decimal_digits(level < 0 ? 0 - static_cast<std::uint64_t>(level) : level);
    }
    total -= !s.stems.empty() + !s.difficulties.empty();  // no comma before the first
  }
  return total + total / 128;  // room for escapes
}

}  // namespace

std::string serialize_song(const Song& song) { return write_one(song, false, write_song); }
std::string serialize_song_list(const std::vector<Song>& songs) {
  return write_list(songs, false, song_list_size(songs, false), write_song);
}
std::string serialize_settings(const Settings& settings) {
  return write_one(settings, false, write_settings);
}
std::string serialize_setlist(const Setlist& setlist) {
  return write_one(setlist, false, write_setlist);
}
std::string serialize_setlist_list(const std::vector<Setlist>& setlists) {
  return write_list(setlists, false, 200, write_setlist, true);
}
std::string serialize_download_record(const DownloadRecord& record) {
  return write_one(record, false, write_download);
}

std::string pretty_settings(const Settings& settings) {
  return write_one(settings, true, write_settings);
}
std::string pretty_song_list(const std::vector<Song>& songs) {
  return write_list(songs, true, song_list_size(songs, true), write_song);
}
void append_song_list_elements(const std::vector<Song>& songs, std::string& store,
                               std::string& answer) {
  Emitter pretty(store, true);
  pretty.inside_list();
  Emitter compact(answer, false);
  compact.inside_list();
  for (const auto& song : songs) {
    write_song(pretty, song);
    write_song(compact, song);
  }
}

std::string pretty_setlist_list(const std::vector<Setlist>& setlists) {
  return write_list(setlists, true, 300, write_setlist, true);
}
std::string pretty_download_list(const std::vector<DownloadRecord>& records) {
  return write_list(records, true, 300, write_download, true);
}

Result<Song> deserialize_song(const Value& value) {
  Song s;
  auto status = read_record(value, kSongKeys, "struct Song", 0, 0, [&](int i, const Value& v) {
    switch (i) {
      case 0: return read_string(v, s.id);
      case 1: return read_string(v, s.path);
      case 2: return read_string(v, s.hash);
      case 3: return read_string(v, s.hash_sha1);
      case 4: return read_string(v, s.name);
      case 5: return read_string(v, s.artist);
      case 6: return read_string(v, s.album);
      case 7: return read_string(v, s.genre);
      case 8: return read_string(v, s.year);
      case 9: return read_string(v, s.charter);
      case 10: return read_u64(v, s.song_length_ms);
      case 11: return read_u64(v, s.preview_start_ms);
      case 12: return read_difficulties(v, s.difficulties);
      case 13: return read_format(v, s.format);
      case 14: return read_bool(v, s.packed);
      case 15: return read_bool(v, s.has_album_art);
      case 16: return read_opt_string(v, s.art_path);
      case 17: return read_string_list(v, s.stems);
      case 18: return read_u64(v, s.size_bytes);
      case 19: return read_u64(v, s.modified);
      case 20: return read_string(v, s.source);
      default: return read_string(v, s.icon);
    }
  });
  if (!status) return fail(std::move(status.error()));
  return s;
}

Result<Settings> deserialize_settings(const Value& value) {
  Settings s;
  auto status =
      read_record(value, kSettingsKeys, "struct Settings", 0, 0, [&](int i, const Value& v) {
        switch (i) {
          case 0: return read_string_list(v, s.library_paths);
          case 1: return read_opt_string(v, s.download_path);
          default: return read_f32(v, s.preview_volume);
        }
      });
  if (!status) return fail(std::move(status.error()));
  return s;
}

Result<Setlist> deserialize_setlist(const Value& value) {
  Setlist s;
  auto status =
      read_record(value, kSetlistKeys, "struct Setlist", 2, 0b0011, [&](int i, const Value& v) {
        switch (i) {
          case 0: return read_string(v, s.id);
          case 1: return read_string(v, s.name);
          case 2: return read_string_list(v, s.song_ids);
          default:
            if (v.IsNull()) {
              s.rules.reset();
            } else if (json::nested_deeper_than(v, kRulesDepthLimit)) {
              return Status(fail("recursion limit exceeded"));
            } else {
              s.rules = json::canonical(v);
            }
            return Status{};
        }
      });
  if (!status) return fail(std::move(status.error()));
  return s;
}

Result<DownloadRecord> deserialize_download_record(const Value& value) {
  DownloadRecord r;
  auto status = read_record(value, kDownloadKeys, "struct DownloadRecord", 5, 0b11111,
                            [&](int i, const Value& v) {
                              switch (i) {
                                case 0: return read_string(v, r.md5);
                                case 1: return read_string(v, r.path);
                                case 2: return read_string(v, r.url);
                                case 3: return read_string(v, r.source);
                                default: return read_string(v, r.file_name);
                              }
                            });
  if (!status) return fail(std::move(status.error()));
  return r;
}

Result<std::vector<Song>> deserialize_song_list(const Value& value) {
  return read_list<Song>(value, deserialize_song);
}
Result<std::vector<Setlist>> deserialize_setlist_list(const Value& value) {
  return read_list<Setlist>(value, deserialize_setlist);
}
Result<std::vector<DownloadRecord>> deserialize_download_list(const Value& value) {
  return read_list<DownloadRecord>(value, deserialize_download_record);
}

Result<Settings> parse_settings_document(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(std::move(doc.error()));
  return deserialize_settings(*doc);
}

Result<std::vector<Song>> parse_song_list_document(std::string_view text) {
  // The library can be tens of megabytes: parse a private copy in place.
  std::string buffer;
  buffer.reserve(text.size() + 1);
  buffer.assign(text);
  return parse_song_list_document_in_place(buffer);
}

namespace {

// Reads a song list straight from the text into records, for the one shape the store writer
// gives (an array of objects with known keys, each once, values of the exact types). Anything
// else ends the read (false), and the caller reads the document the general way instead, so
// this reader only ever accepts what the general one accepts, with the same result.
class SongListReader {
 public:
  explicit SongListReader(std::vector<Song>& songs) : songs_(songs) {}

  bool Null() {
    if (level_ != kSongLevel || field_ != kArtPath) return false;
    song().art_path.reset();
    return taken();
  }
  bool Bool(bool b) {
    if (level_ != kSongLevel) return false;
    if (field_ == kPacked) song().packed = b;
    else if (field_ == kHasAlbumArt) song().has_album_art = b;
    else return false;
    return taken();
  }
  bool Int(int i) { return level_ == kDifficultyLevel && difficulty(i); }
  bool Uint(unsigned u) {
    if (level_ == kDifficultyLevel) return u <= 0x7fffffffu && difficulty(static_cast<std::int32_t>(u));
    return Uint64(u);
  }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t u) {
    if (level_ != kSongLevel) return false;
    std::uint64_t* target = field_ == kSongLengthMs     ? &song().song_length_ms
                            : field_ == kPreviewStartMs ? &song().preview_start_ms
                            : field_ == kSizeBytes      ? &song().size_bytes
                            : field_ == kModified       ? &song().modified
                                                        : nullptr;
    if (!target) return false;
    *target = u;
    return taken();
  }
  bool Double(double) { return false; }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    std::string_view text(str, length);
    if (level_ == kStemsLevel) {
      song().stems.emplace_back(text);
      return true;
    }
    if (level_ != kSongLevel) return false;
    Song& s = song();
    switch (field_) {
      case 0: s.id.assign(text); break;
      case 1: s.path.assign(text); break;
      case 2: s.hash.assign(text); break;
      case 3: s.hash_sha1.assign(text); break;
      case 4: s.name.assign(text); break;
      case 5: s.artist.assign(text); break;
      case 6: s.album.assign(text); break;
      case 7: s.genre.assign(text); break;
      case 8: s.year.assign(text); break;
      case 9: s.charter.assign(text); break;
      case kFormat: {
        auto format = format_from_name(text);
        if (!format) return false;
        s.format = *format;
        break;
      }
      case kArtPath: s.art_path.emplace(text); break;
      case 20: s.source.assign(text); break;
      case 21: s.icon.assign(text); break;
      default: return false;
    }
    return taken();
  }
  bool StartObject() {
    if (level_ == kListLevel) {
      songs_.emplace_back();
      seen_ = 0;
      level_ = kSongLevel;
      field_ = kNoField;
      return true;
    }
    if (level_ != kSongLevel || field_ != kDifficulties) return false;
    song().difficulties.clear();
    level_ = kDifficultyLevel;
    return true;
  }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    std::string_view name(str, length);
    if (level_ == kDifficultyLevel) {
      part_.assign(name);
      return true;
    }
    if (level_ != kSongLevel) return false;
    int index = find_key(kSongKeys, name, next_hint_);
    if (index < 0 || (seen_ & (1u << index))) return false;
    seen_ |= 1u << index;
    field_ = index;
    next_hint_ = static_cast<std::size_t>(index) + 1;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    if (level_ == kDifficultyLevel) {
      level_ = kSongLevel;
      return taken();
    }
    if (level_ != kSongLevel || field_ != kNoField) return false;
    level_ = kListLevel;
    next_hint_ = 0;
    return true;
  }
  bool StartArray() {
    if (level_ == kTop) {
      level_ = kListLevel;
      return true;
    }
    if (level_ != kSongLevel || field_ != kStems) return false;
    song().stems.clear();
    level_ = kStemsLevel;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    if (level_ == kStemsLevel) {
      level_ = kSongLevel;
      return taken();
    }
    if (level_ != kListLevel) return false;
    level_ = kDone;
    return true;
  }

  bool done() const { return level_ == kDone; }

 private:
  enum Level { kTop, kListLevel, kSongLevel, kDifficultyLevel, kStemsLevel, kDone };
  static constexpr int kNoField = -1, kDifficulties = 12, kFormat = 13, kPacked = 14,
                       kHasAlbumArt = 15, kArtPath = 16, kStems = 17, kSongLengthMs = 10,
                       kPreviewStartMs = 11, kSizeBytes = 18, kModified = 19;

  Song& song() { return songs_.back(); }
  // The value of the current key is read; the next event must be a key or the end.
  bool taken() {
    field_ = kNoField;
    return true;
  }
  bool difficulty(std::int32_t level) {
    song().difficulties.insert_or_assign(part_, level);
    return true;
  }

  std::vector<Song>& songs_;
  Level level_ = kTop;
  int field_ = kNoField;
  std::uint32_t seen_ = 0;
  std::size_t next_hint_ = 0;
  std::string part_;
};

// The general reader: the DOM, then every record rule (array form, skipped keys, error texts).
Result<std::vector<Song>> parse_song_list_document_general(std::string& text) {
  auto doc = json::parse_insitu(text);
  if (!doc) return fail(std::move(doc.error()));
  return deserialize_song_list(*doc);
}

constexpr unsigned kSongListParseFlags =
    rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag;

}  // namespace

Result<std::vector<Song>> parse_song_list_document_in_place(std::string& text) {
  // The quick reader first; on anything it does not take, the general reader below decides.
  if (json::check_text(text)) {
    std::vector<Song> songs;
    // A stored song takes some 700 bytes; a smaller guess only costs a regrowth.
    songs.reserve(text.size() / 600 + 1);
    SongListReader handler(songs);
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    if (!reader.Parse<kSongListParseFlags>(stream, handler).IsError() && handler.done()) {
      return songs;
    }
  }
  return parse_song_list_document_general(text);
}


Result<std::vector<Setlist>> parse_setlist_list_document(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(std::move(doc.error()));
  return deserialize_setlist_list(*doc);
}

Result<std::vector<DownloadRecord>> parse_download_list_document(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(std::move(doc.error()));
  return deserialize_download_list(*doc);
}

}  // namespace tarravel::core
