#include "core/song_record.h"

#include <array>
#include <cstdint>
#include <utility>

#include <rapidjson/reader.h>

#include "core/json.h"
#include "core/record_writing.h"

namespace tarravel::core {

namespace {

using json::Emitter;
using json::find_key;
using json::read_bool;
using json::read_list;
using json::read_opt_string;
using json::read_record;
using json::read_string;
using json::read_string_list;
using json::read_u64;
using json::text_of;
using rapidjson::Value;
using record_writing::write_list;
using record_writing::write_one;

constexpr std::array<std::string_view, 5> kFormatNames = {"Chart", "Midi", "Sng", "Con", "None"};

// How a Song field is written and read; each kind but Text, Count and Flag has one member.
enum class SongFieldKind : std::uint8_t {
  Text,
  Count,
  Flag,
  OptionalText,
  TextList,
  Difficulties,
  Format
};

struct SongField {
  std::string_view key;
  SongFieldKind kind;
  std::string Song::*text = nullptr;
  std::uint64_t Song::*count = nullptr;
  bool Song::*flag = nullptr;
};

constexpr SongField text_field(std::string_view key, std::string Song::*member) {
  return {key, SongFieldKind::Text, member};
}
constexpr SongField count_field(std::string_view key, std::uint64_t Song::*member) {
  return {key, SongFieldKind::Count, nullptr, member};
}
constexpr SongField flag_field(std::string_view key, bool Song::*member) {
  return {key, SongFieldKind::Flag, nullptr, nullptr, member};
}

// Every field of Song, in the written order: the writer, both readers and the size estimate
// follow this table, so a field added here is added everywhere.
constexpr std::array<SongField, 22> kSongFields = {{
    text_field("id", &Song::id),
    text_field("path", &Song::path),
    text_field("hash", &Song::hash),
    text_field("hashSha1", &Song::hash_sha1),
    text_field("name", &Song::name),
    text_field("artist", &Song::artist),
    text_field("album", &Song::album),
    text_field("genre", &Song::genre),
    text_field("year", &Song::year),
    text_field("charter", &Song::charter),
    count_field("songLengthMs", &Song::song_length_ms),
    count_field("previewStartMs", &Song::preview_start_ms),
    {"difficulties", SongFieldKind::Difficulties},  // Song::difficulties
    {"format", SongFieldKind::Format},              // Song::format
    flag_field("packed", &Song::packed),
    flag_field("hasAlbumArt", &Song::has_album_art),
    {"artPath", SongFieldKind::OptionalText},  // Song::art_path
    {"stems", SongFieldKind::TextList},        // Song::stems
    count_field("sizeBytes", &Song::size_bytes),
    count_field("modified", &Song::modified),
    text_field("source", &Song::source),
    text_field("icon", &Song::icon),
}};

// A member added to Song without its row above stops the build here: the binding must name
// every member, and the table must have one row per name.
[[maybe_unused]] void song_fields_cover_every_member(const Song& song) {
  [[maybe_unused]] const auto& [id, path, hash, hash_sha1, name, artist, album, genre, year,
                                charter, song_length_ms, preview_start_ms, difficulties, format,
                                packed, has_album_art, art_path, stems, size_bytes, modified,
                                source, icon] = song;
  static_assert(kSongFields.size() == 22);
}

constexpr auto kSongKeys = [] {
  std::array<std::string_view, kSongFields.size()> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = kSongFields[i].key;
  return keys;
}();

// Calls `f(field)` for every field of the table, unrolled, with the field as a constant.
template <class F>
constexpr void for_each_song_field(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}), ...);
  }
  (std::make_index_sequence<kSongFields.size()>{});
}

void write_song(Emitter& e, const Song& s) {
  e.begin_object();
  for_each_song_field([&](auto index) {
    constexpr const SongField& f = kSongFields[index];
    e.field(f.key);
    if constexpr (f.kind == SongFieldKind::Text) {
      e.str(s.*f.text);
    } else if constexpr (f.kind == SongFieldKind::Count) {
      e.u64(s.*f.count);
    } else if constexpr (f.kind == SongFieldKind::Flag) {
      e.boolean(s.*f.flag);
    } else if constexpr (f.kind == SongFieldKind::OptionalText) {
      e.opt_str(s.art_path);
    } else if constexpr (f.kind == SongFieldKind::TextList) {
      e.str_list(s.stems);
    } else if constexpr (f.kind == SongFieldKind::Difficulties) {
      e.begin_object();
      for (const auto& [part, level] : s.difficulties) {
        e.key(part);
        e.i32(level);
      }
      e.end_object();
    } else {
      e.str(song_format_name(s.format));
    }
  });
  e.end_object();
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

Status read_song_field(const SongField& f, const Value& v, Song& s) {
  switch (f.kind) {
    case SongFieldKind::Text:
      return read_string(v, s.*f.text);
    case SongFieldKind::Count:
      return read_u64(v, s.*f.count);
    case SongFieldKind::Flag:
      return read_bool(v, s.*f.flag);
    case SongFieldKind::OptionalText:
      return read_opt_string(v, s.art_path);
    case SongFieldKind::TextList:
      return read_string_list(v, s.stems);
    case SongFieldKind::Difficulties:
      return json::read_i32_map(v, s.difficulties);
    case SongFieldKind::Format:
      return read_format(v, s.format);
  }
  return {};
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
      for_each_song_field([&](auto index) {
        constexpr const SongField& f = kSongFields[index];
        if constexpr (f.kind == SongFieldKind::Text) {
          total += (s.*f.text).size();
        } else if constexpr (f.kind == SongFieldKind::OptionalText) {
          total += s.art_path ? s.art_path->size() : 0;
        } else if constexpr (f.kind == SongFieldKind::TextList) {
          for (const auto& stem : s.stems) total += stem.size() + 12;
        } else if constexpr (f.kind == SongFieldKind::Difficulties) {
          for (const auto& part : s.difficulties) total += part.first.size() + 16;
        }
      });
      total += 620;
    }
    return total + total / 32;
  }
  // A default song as written: empty texts, zeros, "None", false flags, null, {} and []; each
  // field adds what its value writes beyond that.
  static const std::size_t kDefaultSong = write_one(Song{}, false, write_song).size();
  std::size_t total = 2 + (songs.empty() ? 0 : songs.size() - 1);
  for (const auto& s : songs) {
    total += kDefaultSong;
    for_each_song_field([&](auto index) {
      constexpr const SongField& f = kSongFields[index];
      if constexpr (f.kind == SongFieldKind::Text) {
        total += (s.*f.text).size();
      } else if constexpr (f.kind == SongFieldKind::Count) {
        total += decimal_digits(s.*f.count) - 1;
      } else if constexpr (f.kind == SongFieldKind::Flag) {
        total -= s.*f.flag;  // "true" is one byte shorter than "false"
      } else if constexpr (f.kind == SongFieldKind::OptionalText) {
        if (s.art_path) total += s.art_path->size() + 2 - 4;
      } else if constexpr (f.kind == SongFieldKind::TextList) {
        for (const auto& stem : s.stems) total += stem.size() + 3;
        total -= !s.stems.empty();  // no comma before the first
      } else if constexpr (f.kind == SongFieldKind::Difficulties) {
        for (const auto& [part, level] : s.difficulties) {
          total += part.size() + 4 + (level < 0) +
                   decimal_digits(level < 0 ? 0 - static_cast<std::uint64_t>(level) : level);
        }
        total -= !s.difficulties.empty();
      } else {
        total += song_format_name(s.format).size() - 4;
      }
    });
  }
  return total + total / 128;  // room for escapes
}

}  // namespace

std::string serialize_song(const Song& song) { return write_one(song, false, write_song); }
std::string serialize_song_list(const std::vector<Song>& songs) {
  return write_list(songs, false, song_list_size(songs, false), write_song);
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

Result<Song> deserialize_song(const Value& value) {
  Song s;
  auto status = read_record(value, kSongKeys, "struct Song", 0, 0, [&](int i, const Value& v) {
    return read_song_field(kSongFields[static_cast<std::size_t>(i)], v, s);
  });
  if (!status) return fail(std::move(status.error()));
  return s;
}

Result<std::vector<Song>> deserialize_song_list(const Value& value) {
  return read_list<Song>(value, deserialize_song);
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
    if (!at_field(SongFieldKind::OptionalText)) return false;
    song().art_path.reset();
    return taken();
  }
  bool Bool(bool b) {
    if (!at_field(SongFieldKind::Flag)) return false;
    song().*kSongFields[field_].flag = b;
    return taken();
  }
  bool Int(int i) { return level_ == kDifficultyLevel && difficulty(i); }
  bool Uint(unsigned u) {
    if (level_ == kDifficultyLevel)
      return u <= 0x7fffffffu && difficulty(static_cast<std::int32_t>(u));
    return Uint64(u);
  }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t u) {
    if (!at_field(SongFieldKind::Count)) return false;
    song().*kSongFields[field_].count = u;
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
    if (level_ != kSongLevel || field_ == kNoField) return false;
    Song& s = song();
    const SongField& f = kSongFields[field_];
    switch (f.kind) {
      case SongFieldKind::Text:
        (s.*f.text).assign(text);
        break;
      case SongFieldKind::Format: {
        auto format = format_from_name(text);
        if (!format) return false;
        s.format = *format;
        break;
      }
      case SongFieldKind::OptionalText:
        s.art_path.emplace(text);
        break;
      default:
        return false;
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
    if (!at_field(SongFieldKind::Difficulties)) return false;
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
    if (!at_field(SongFieldKind::TextList)) return false;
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
  static constexpr int kNoField = -1;

  Song& song() { return songs_.back(); }
  // A value of the current song's field, which is of this kind.
  bool at_field(SongFieldKind kind) const {
    return level_ == kSongLevel && field_ != kNoField && kSongFields[field_].kind == kind;
  }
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

}  // namespace tarravel::core
