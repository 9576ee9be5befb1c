/*
 * Reads and writes the package manifest as JSON. ShareSong's nine string fields are reached by
 * index through share_song_field, in the order of kShareSongKeys, so the writer and the reader
 * walk the same key order. Reading refuses duplicate keys, lets read_record collect each value by
 * key index, and then converts the values in key order. That way the first fault in key order is
 * the one reported. The setlist reader also enforces the name-length and song-count bounds from
 * the header.
 */
#include "sharing/share_manifest.h"

#include "core/json.h"
#include "core/text.h"

namespace tarravel::sharing {

namespace {

// The three constants must stay in step with share_song_field's array. The first four keys (name,
// artist, album, charter) are required; hash and the rest may be absent.
constexpr std::size_t kShareSongFields = 9;
constexpr std::size_t kShareSongRequired = 4;
constexpr std::string_view kShareSongKeys[kShareSongFields] = {
    "name", "artist", "album", "charter", "hash", "downloadUrl", "source", "fileName", "bundle"};

// Index i gives the field at position i of kShareSongKeys; i must be below kShareSongFields.
std::string* share_song_field(ShareSong& song, std::size_t i) {
  std::string* fields[kShareSongFields] = {&song.name,    &song.artist,    &song.album,
                                           &song.charter, &song.hash,      &song.download_url,
                                           &song.source,  &song.file_name, &song.bundle};
  return fields[i];
}

Result<ShareSong> read_share_song(const rapidjson::Value& value) {
  // The fields are read after the walk, in key order, so that the first fault in key order is
  // the answer, a missing key or a wrong type alike.
  static const std::string kLengthText = "struct ShareSong with " +
                                         std::to_string(kShareSongRequired) + " to " +
                                         std::to_string(kShareSongFields) + " elements";
  // One slot per key, left null when read_record does not meet that key.
  const rapidjson::Value* fields[kShareSongFields] = {};
  if (auto dup = core::json::check_unique_keys(value); !dup) return fail(dup.error());
  // The callback only records where each value sits and never fails, so any error from the walk
  // comes from read_record itself.
  auto walked = core::json::read_record(
      value, kShareSongKeys, "struct ShareSong", kShareSongRequired, 0,
      [&](int i, const rapidjson::Value& v) -> Status {
        fields[i] = &v;
        return {};
      },
      kLengthText);
  if (!walked) return fail(walked.error());
  ShareSong song;
  for (std::size_t i = 0; i < kShareSongFields; ++i) {
    // An absent "charter" (i = 3) fails with its missing-field text. An absent "hash" (i = 4)
    // leaves the field empty.
    if (fields[i] == nullptr) {
      if (i < kShareSongRequired) return fail(core::json::missing_field(kShareSongKeys[i]));
      continue;
    }
    // A value that is not a string fails here, with the reader's text.
    auto read = core::json::read_string(*fields[i], *share_song_field(song, i));
    if (!read) return fail(read.error());
  }
  return song;
}

}  // namespace

std::string manifest_too_large() {
  // kMaxManifestBytes is 16 << 20, so the shift gives 16 and the text "it is larger than 16 MiB".
  return "it is larger than " + std::to_string(kMaxManifestBytes >> 20) + " MiB";
}

std::string write_share_setlist(const ShareSetlist& manifest) {
  std::string text;
  core::json::Emitter out(text, true);
  out.begin_object();
  out.field("version");
  out.u64(manifest.version);
  out.field("name");
  out.str(manifest.name);
  out.field("songs");
  out.begin_array();
  for (const auto& song : manifest.songs) {
    // The copy is needed because share_song_field takes a mutable song. Every field is written,
    // empty ones included, so each song object always has all nine keys.
    ShareSong copy = song;
    out.begin_object();
    for (std::size_t i = 0; i < kShareSongFields; ++i) {
      out.field(kShareSongKeys[i]);
      out.str(*share_song_field(copy, i));
    }
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return text;
}

Result<ShareSetlist> read_share_setlist(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc) return fail(doc.error());
  const rapidjson::Value& root = *doc;
  // The values are only found here and read below, so that a missing key is reported before
  // any wrong type.
  constexpr std::string_view kKeys[] = {"version", "name", "songs"};
  const rapidjson::Value* values[3] = {};
  if (auto dup = core::json::check_unique_keys(root); !dup) return fail(dup.error());
  // The callback only stores pointers, so the type checks below run after every key has been
  // looked for.
  auto walked = core::json::read_record(
      root, kKeys, "struct ShareSetlist", 3, 0b111,
      [&](int i, const rapidjson::Value& v) -> Status {
        values[i] = &v;
        return {};
      },
      "struct ShareSetlist with 3 elements");
  if (!walked) return fail(walked.error());
  const rapidjson::Value& version = *values[0];
  const rapidjson::Value& name = *values[1];
  const rapidjson::Value* songs = values[2];
  ShareSetlist manifest;
  if (auto v = core::json::read_u32(version, manifest.version); !v) return fail(v.error());
  if (auto n = core::json::read_string(name, manifest.name); !n) return fail(n.error());
  // first_chars keeps at most kMaxSetlistNameChars characters. If the kept part is shorter than
  // the name, the name is too long. A 1001-character ASCII name is cut to 1000 bytes and refused.
  if (core::first_chars(manifest.name, kMaxSetlistNameChars).size() < manifest.name.size()) {
    return fail("the setlist name is longer than " + std::to_string(kMaxSetlistNameChars) +
                " characters");
  }
  // The count is checked before any song is read, so an oversized list costs no per-song work. A
  // non-array is left to read_list.
  if (songs->IsArray() && songs->Size() > kMaxShareSongs) {
    return fail("it lists more than " + std::to_string(kMaxShareSongs) + " songs");
  }
  auto list = core::json::read_list<ShareSong>(*songs, read_share_song);
  if (!list) return fail(list.error());
  manifest.songs = std::move(*list);
  return manifest;
}

}  // namespace tarravel::sharing
