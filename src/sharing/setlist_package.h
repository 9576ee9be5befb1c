#pragma once
// The .setlistx share package: a zip archive of carried song bundles ("songs/{n}.{ext}") and the
// manifest "setlist.json", always last. Every entry is Deflate level 6, dated 1980-01-01 00:00,
// Unix mode 0o100644; zip64 only where an offset needs it. The manifest, the bundles and the
// reading of entries have headers of their own, included here for the package's users.
#include <filesystem>
#include <vector>

#include "base/result.h"
#include "core/records.h"
#include "sharing/share_manifest.h"
#include "sharing/song_bundle.h"
#include "sharing/zip_reader.h"

namespace tarravel::sharing {

// Writes the package of `setlist` to `dest`, replacing a file there only once the package is
// whole: a failure leaves `dest` as it was. Bundles are made on all cores, about 256 MiB of them
// (by their files' sizes) at a time, and stored in setlist order.
Status export_setlist_package(const core::Setlist& setlist, const std::vector<core::Song>& songs,
                              const std::vector<core::DownloadRecord>& downloads,
                              const std::filesystem::path& dest);

}  // namespace tarravel::sharing
