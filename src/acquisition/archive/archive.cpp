/*
 * Unpacks an archive by trying the in-process 7z or RAR reader first and, unless the byte budget
 * refused it or the RAR reader found damage, falling back to the external extractors. Both
 * extract_archive overloads build a budget from the archive's size and call extract_within
 * directly. unpack_archive does the same inside a staging folder, which it discards on refusal or
 * on a failure that wrote nothing, and otherwise moves into place. The budget is checked after
 * each stage, since either stage can mark it refused.
 */
#include "acquisition/archive/archive.h"

#include <system_error>

#include "acquisition/archive/external_extractors.h"
#include "acquisition/archive/rar_unpack.h"
#include "acquisition/archive/seven_zip_unpack.h"

namespace tarravel::archive {

namespace fs = std::filesystem;

namespace {

// A file still being written reports its final size through progress; a file that cannot be sized
// counts as 0 bytes.
std::uint64_t archive_size(const fs::path& archive, const ArchiveFileProgress* progress) {
  if (progress != nullptr) return progress->size();
  std::error_code error;
  const auto size = fs::file_size(archive, error);
  return error ? 0 : size;
}

Status extract_within(const fs::path& archive, const fs::path& destination, core::FileKind kind,
                      const ArchiveFileProgress* progress, UnpackBudget& budget) {
  std::error_code ignored;
  fs::create_directories(destination, ignored);
  bool damaged = false;
  // Only the 7z reader follows a writer; the others start once the file is whole.
  if (progress != nullptr && kind != core::FileKind::SevenZip &&
      !progress->wait_for(0, progress->size())) {
    // The writer failed before the file was whole, so nothing is read.
    return fail(kUnwritten);
  }
  Status in_process =
      kind == core::FileKind::SevenZip ? extract_7z(archive, progress, destination, budget)
      : kind == core::FileKind::Rar    ? extract_rar(archive, destination, damaged, budget)
                                       : Status(fail("unknown archive type"));
  // A refused archive is not handed on: the programs would only write what was refused.
  if (budget.refused()) return fail(budget.text());
  // Success, or a RAR entry that failed its checksum, ends here with the in-process result.
  if (in_process || damaged) return in_process;
  // A writer that failed means the external programs never see a partial file; the in-process
  // error stands.
  if (progress != nullptr && !progress->wait_for(0, progress->size())) return in_process;
  if (run_external_extractors(archive, destination, budget)) return {};
  // An external program may have passed the limit midway.
  if (budget.refused()) return fail(budget.text());
  return in_process;
}

}  // namespace

Status unpack_archive(const fs::path& archive, const fs::path& folder, core::FileKind kind,
                      const ArchiveFileProgress* progress, UnpackBudget* shared) {
  auto staging = StagingFolder::create(folder);
  if (!staging) return fail(staging.error());
  UnpackBudget budget = UnpackBudget::for_archive(archive_size(archive, progress), shared);
  Status extracted = extract_within(archive, staging->path(), kind, progress, budget);
  if (budget.refused()) {
    staging->discard();
    return fail(budget.text());
  }
  // A failure that wrote nothing leaves no folder behind, not even the reserved one.
  if (!extracted && staging->is_empty()) {
    staging->discard();
    return extracted;
  }
  Status placed = staging->move_into_place();
  // The extraction error outranks the move's status, though what it wrote has still been moved
  // into place.
  if (!extracted) return extracted;
  return placed;
}

Status extract_archive(const fs::path& archive, const fs::path& destination, core::FileKind kind) {
  return extract_archive(archive, destination, kind, nullptr);
}

Status extract_archive(const fs::path& archive, const fs::path& destination, core::FileKind kind,
                       const ArchiveFileProgress* progress) {
  UnpackBudget budget = UnpackBudget::for_archive(archive_size(archive, progress));
  return extract_within(archive, destination, kind, progress, budget);
}

}  // namespace tarravel::archive
