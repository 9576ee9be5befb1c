#pragma once
// Writes one saved setlist as a share package, a Clone Hero setlist file or a YARG playlist.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/app_state.h"
#include "core/records.h"

namespace tarravel::sharing {

enum class HashKind : std::uint8_t { Md5, Sha1 };

// The upper-cased hashes of the setlist's songs in order; songs missing from the list or whose
// hash has the wrong length are left out. Only the first song with an id decides.
std::vector<std::string> collect_setlist_hashes(const core::Setlist& setlist,
                                                const std::vector<core::Song>& songs,
                                                HashKind kind);

// The Clone Hero setlist bytes: magic EA EC 33 01, u32 LE count, then per hash 0x20, 32 upper-case
// hex characters, 0x64 0x00.
std::string clone_hero_setlist_bytes(const std::vector<std::string>& md5_hashes);

// The YARG playlist text (keys sorted, 2-space indent); `id` is the playlist's UUID text.
std::string yarg_playlist_text(std::string_view name, const std::vector<std::string>& sha1_hashes,
                               std::string_view id);

// A new random version-4 UUID, 36 lower-case characters.
std::string random_uuid_v4();

// Write their format to `dest` in one go; failure "Cannot write file: {}".
Status write_clone_hero_setlist(const core::Setlist& setlist, const std::vector<core::Song>& songs,
                                const std::filesystem::path& dest);
Status write_yarg_playlist(const core::Setlist& setlist, const std::vector<core::Song>& songs,
                           const std::filesystem::path& dest);

// "yarg", "setlist" (exact) or anything else for the share package.
Status write_setlist_export(const core::Setlist& setlist, const std::vector<core::Song>& songs,
                            const std::vector<core::DownloadRecord>& downloads,
                            const std::filesystem::path& dest, std::string_view format);

// The command: copies the setlist, songs and download records one lock at a time, then writes.
// "Setlist not found" when no setlist has `setlist_id`.
Status export_setlist(core::AppState& state, std::string_view setlist_id, std::string_view dest,
                      std::string_view format);

}  // namespace tarravel::sharing
