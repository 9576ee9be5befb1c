#include "sharing/share_manifest.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <set>

#include "core/json.h"
#include "core/text.h"

namespace tarravel::sharing {

namespace {

void write_string(rapidjson::PrettyWriter<rapidjson::StringBuffer>& w, const std::string& s) {
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

Status check_duplicates(const rapidjson::Value& object) {
  std::set<std::string_view> seen;
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    std::string_view key = core::json::text_of(it->name);
    if (!seen.insert(key).second) return fail(core::json::duplicate_field(key));
  }
  return {};
}

const rapidjson::Value* member(const rapidjson::Value& object, std::string_view key) {
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    if (core::json::text_of(it->name) == key) {
      return &it->value;
    }
  }
  return nullptr;
}

constexpr std::size_t kShareSongFields = 9;
constexpr std::size_t kShareSongRequired = 4;
constexpr std::string_view kShareSongKeys[kShareSongFields] = {
    "name", "artist", "album", "charter", "hash", "downloadUrl", "source", "fileName", "bundle"};

std::string* share_song_field(ShareSong& song, std::size_t i) {
  std::string* fields[kShareSongFields] = {&song.name,    &song.artist,    &song.album,
                                           &song.charter, &song.hash,      &song.download_url,
                                           &song.source,  &song.file_name, &song.bundle};
  return fields[i];
}

Result<ShareSong> read_share_song(const rapidjson::Value& value) {
  ShareSong song;
  if (value.IsArray()) {
    std::size_t n = value.Size();
    if (n < kShareSongRequired || n > kShareSongFields) {
      return fail(core::json::invalid_length(
          n, "struct ShareSong with " + std::to_string(kShareSongRequired) + " to " +
                 std::to_string(kShareSongFields) + " elements"));
    }
    for (std::size_t i = 0; i < n; ++i) {
      auto read = core::json::read_string(value[static_cast<rapidjson::SizeType>(i)],
                                          *share_song_field(song, i));
      if (!read) return fail(read.error());
    }
    return song;
  }
  if (!value.IsObject()) return fail(core::json::invalid_type(value, "struct ShareSong"));
  if (auto dup = check_duplicates(value); !dup) return fail(dup.error());
  for (std::size_t i = 0; i < kShareSongFields; ++i) {
    const rapidjson::Value* field = member(value, kShareSongKeys[i]);
    if (field == nullptr) {
      if (i < kShareSongRequired) return fail(core::json::missing_field(kShareSongKeys[i]));
      continue;
    }
    auto read = core::json::read_string(*field, *share_song_field(song, i));
    if (!read) return fail(read.error());
  }
  return song;
}

}  // namespace

std::string manifest_too_large() {
  return "it is larger than " + std::to_string(kMaxManifestBytes >> 20) + " MiB";
}

std::string write_share_setlist(const ShareSetlist& manifest) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
  w.SetIndent(' ', 2);
  w.StartObject();
  w.Key("version");
  w.Uint(manifest.version);
  w.Key("name");
  write_string(w, manifest.name);
  w.Key("songs");
  w.StartArray();
  for (const auto& song : manifest.songs) {
    ShareSong copy = song;
    w.StartObject();
    for (std::size_t i = 0; i < kShareSongFields; ++i) {
      w.Key(kShareSongKeys[i].data(), static_cast<rapidjson::SizeType>(kShareSongKeys[i].size()));
      write_string(w, *share_song_field(copy, i));
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

Result<ShareSetlist> read_share_setlist(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc) return fail(doc.error());
  const rapidjson::Value& root = *doc;
  ShareSetlist manifest;
  const rapidjson::Value* version = nullptr;
  const rapidjson::Value* name = nullptr;
  const rapidjson::Value* songs = nullptr;
  if (root.IsArray()) {
    if (root.Size() != 3) {
      return fail(core::json::invalid_length(root.Size(), "struct ShareSetlist with 3 elements"));
    }
    version = &root[0];
    name = &root[1];
    songs = &root[2];
  } else if (root.IsObject()) {
    if (auto dup = check_duplicates(root); !dup) return fail(dup.error());
    version = member(root, "version");
    name = member(root, "name");
    songs = member(root, "songs");
    if (version == nullptr) return fail(core::json::missing_field("version"));
    if (name == nullptr) return fail(core::json::missing_field("name"));
    if (songs == nullptr) return fail(core::json::missing_field("songs"));
  } else {
    return fail(core::json::invalid_type(root, "struct ShareSetlist"));
  }
  if (auto v = core::json::read_u32(*version, manifest.version); !v) return fail(v.error());
  if (auto n = core::json::read_string(*name, manifest.name); !n) return fail(n.error());
  if (core::first_chars(manifest.name, kMaxSetlistNameChars).size() < manifest.name.size()) {
    return fail("the setlist name is longer than " + std::to_string(kMaxSetlistNameChars) +
                " characters");
  }
  if (songs->IsArray() && songs->Size() > kMaxShareSongs) {
    return fail("it lists more than " + std::to_string(kMaxShareSongs) + " songs");
  }
  auto list = core::json::read_list<ShareSong>(*songs, read_share_song);
  if (!list) return fail(list.error());
  manifest.songs = std::move(*list);
  return manifest;
}

}  // namespace tarravel::sharing
