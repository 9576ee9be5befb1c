#pragma once
// A response body streamed into a new file of the destination as it arrives, so that no
// download is held in memory. The file's name is claimed exclusively once the first bytes tell
// what the body is; a link or anything else at a name counts as taken, and so does a partial
// file that another running download holds (a stale one is taken over).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "acquisition/net/http.h"
#include "base/result.h"
#include "core/file_kind.h"
#include "core/files.h"
#include "core/leftovers.h"

namespace tarravel::acquisition {

struct BodyFile {
  std::filesystem::path path;  // empty when the body was empty: no file was made
  std::uint64_t size = 0;
  std::string head;  // the first bytes, up to kBodyHeadSize
  // The claim on the file (core::PartialFile): keep the BodyFile until the file has been
  // moved or removed, so no other download takes the name over meanwhile.
  core::FileHandle hold;
  core::LeftoverNote note;
};

// Enough to tell a file's kind (core::file_kind) and an HTML page from a file.
inline constexpr std::size_t kBodyHeadSize = 16;
static_assert(kBodyHeadSize >= core::kFileKindHeadSize);

struct BodyFileOptions {
  // The n-th candidate name (n = 1, 2, ...) for a body that begins with `head`.
  std::function<std::filesystem::path(std::string_view head, unsigned long long n)> name_for;
  // More bytes than this fail with `too_large`.
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  std::string too_large;
  // Told the running byte count after each chunk within the limit.
  std::function<void(std::uint64_t received)> progress;
};

// Fails with "Download interrupted: {}" when the transfer breaks off, with `too_large`, with the
// system's text when the file cannot be made, or with "Write error: {}" and the system's text
// when it cannot be written; the file is removed then.
Result<BodyFile> stream_body_to_file(HttpResponse& response, const BodyFileOptions& options);

}  // namespace tarravel::acquisition
