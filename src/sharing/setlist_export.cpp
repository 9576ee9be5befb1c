/*
 * Turns a saved setlist into one of three exports. export_setlist copies the setlist, library
 * songs and download records out of the shared state, and write_setlist_export then picks by
 * format: the Clone Hero binary list built from MD5 hashes, the YARG JSON playlist built from
 * SHA-1 hashes and a fresh random UUID, or the share package. Both single-file formats go through
 * write_whole, whose replacement file keeps the earlier export when writing fails.
 */
#include "sharing/setlist_export.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/platform.h"
#include "sharing/setlist_package.h"

namespace tarravel::sharing {

namespace fs = std::filesystem;

namespace {

// Used on hex hashes, where only the letters a–f actually change.
std::string upper_ascii(std::string text) {
  for (auto& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Through a temporary sibling: a failure (a full disk) leaves the player's earlier export whole.
Status write_whole(const fs::path& dest, const std::string& bytes) {
  core::FileReplacement out;
  int error = out.open(dest);
  if (error == 0) {
    auto written = core::write_all(out.fd(), bytes);
    // A failed write skips commit, so the destination is not replaced; either error number gets
    // the same message.
    error = written ? out.commit() : written.error();
  }
  if (error != 0) return fail("Cannot write file: " + core::os_error_text(error));
  return {};
}

}  // namespace

std::vector<std::string> collect_setlist_hashes(const core::Setlist& setlist,
                                                const std::vector<core::Song>& songs,
                                                HashKind kind) {
  std::vector<std::string> hashes;
  // Setlist order is kept: an id listed twice yields its hash twice, and an id with no matching
  // song yields nothing. The cost is setlist length times library size.
  for (const auto& id : setlist.song_ids) {
    for (const auto& song : songs) {
      if (song.id != id) continue;
      const std::string& hash = kind == HashKind::Md5 ? song.hash : song.hash_sha1;
      // The length test drops empty or malformed hashes: 32 characters for MD5, 40 for SHA-1.
      if (hash.size() == (kind == HashKind::Md5 ? 32u : 40u)) hashes.push_back(upper_ascii(hash));
      break;
    }
  }
  return hashes;
}

// The binary setlist, all integers little-endian:
//   offset  size  field
//   0       4     magic EA EC 33 01
//   4       4     entry count (u32)
//   8       35×n  entries, entry i at 8 + 35×i:
//                   +0   1   0x20, the hash's length (32)
//                   +1   32  MD5 as upper-case hex
//                   +33  1   0x64
//                   +34  1   0x00
std::string clone_hero_setlist_bytes(const std::vector<std::string>& md5_hashes) {
  // The explicit length of 4 makes the magic exactly these four bytes.
  std::string bytes("\xEA\xEC\x33\x01", 4);
  auto count = static_cast<std::uint32_t>(md5_hashes.size());
  // Low byte first: 3 hashes give 03 00 00 00.
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((count >> shift) & 0xFF);
  for (const auto& hash : md5_hashes) {
    // The length byte is fixed at 32, which matches because collect_setlist_hashes passes on only
    // 32-character MD5 hashes.
    bytes += '\x20';
    bytes += hash;
    bytes += '\x64';
    // A char '\0' appends one zero byte, which a string literal would not.
    bytes += '\0';
  }
  return bytes;
}

std::string yarg_playlist_text(std::string_view name, const std::vector<std::string>& sha1_hashes,
                               std::string_view id) {
  std::string text;
  core::json::Emitter out(text, true);
  out.begin_object();
  // Keys are emitted by hand in alphabetical order, the sorted order the header describes.
  out.field("Author");
  out.str("Tarravel");
  out.field("Ephemeral");
  out.boolean(false);
  out.field("Id");
  out.str(id);
  out.field("Name");
  out.str(name);
  out.field("SongHashes");
  out.str_list(sha1_hashes);
  out.end_object();
  return text;
}

std::string random_uuid_v4() {
  auto bytes = platform::random_bytes(16);
  bytes.resize(16);
  // Sets the version nibble to 4 and the top variant bits to 10: byte 6 = 0xA7 becomes 0x47, byte
  // 8 = 0xFF becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  const std::span<const std::uint8_t> all(bytes.data(), 16);
  // Byte groups of 4, 2, 2, 2 and 6 give hex groups of 8-4-4-4-12, 36 characters with the dashes.
  return core::hex_lower(all.subspan(0, 4)) + '-' + core::hex_lower(all.subspan(4, 2)) + '-' +
         core::hex_lower(all.subspan(6, 2)) + '-' + core::hex_lower(all.subspan(8, 2)) + '-' +
         core::hex_lower(all.subspan(10, 6));
}

Status write_clone_hero_setlist(const core::Setlist& setlist, const std::vector<core::Song>& songs,
                                const fs::path& dest) {
  return write_whole(
      dest, clone_hero_setlist_bytes(collect_setlist_hashes(setlist, songs, HashKind::Md5)));
}

Status write_yarg_playlist(const core::Setlist& setlist, const std::vector<core::Song>& songs,
                           const fs::path& dest) {
  auto hashes = collect_setlist_hashes(setlist, songs, HashKind::Sha1);
  return write_whole(dest, yarg_playlist_text(setlist.name, hashes, random_uuid_v4()));
}

Status write_setlist_export(const core::Setlist& setlist, const std::vector<core::Song>& songs,
                            const std::vector<core::DownloadRecord>& downloads,
                            const fs::path& dest, std::string_view format) {
  // Exact and case-sensitive: "YARG" or any unknown format falls through to the share package.
  if (format == "yarg") return write_yarg_playlist(setlist, songs, dest);
  if (format == "setlist") return write_clone_hero_setlist(setlist, songs, dest);
  return export_setlist_package(setlist, songs, downloads, dest);
}

Status export_setlist(core::AppState& state, std::string_view setlist_id, std::string_view dest,
                      std::string_view format) {
  // The first setlist with the id wins, and it is copied out so nothing later runs inside with().
  auto setlist = state.saved_setlists.with([&](const std::vector<core::Setlist>& all) {
    std::optional<core::Setlist> found;
    for (const auto& s : all) {
      if (s.id == setlist_id) {
        found = s;
        break;
      }
    }
    return found;
  });
  if (!setlist) return fail("Setlist not found");
  auto songs = state.library_songs.copy();
  auto downloads = state.download_history.copy();
  // dest arrives as UTF-8 text and becomes a path only here.
  return write_setlist_export(*setlist, songs, downloads, core::path_from_utf8(dest), format);
}

}  // namespace tarravel::sharing
