#pragma once
// The entry writer as the in-process readers use it: the fault kinds behind a failed entry
// (the RAR texts are chosen by them) and the unpack budget each byte is counted against.
// Only the unpack's own files include it; callers write entries through archive_entries.h.
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "acquisition/archive/archive_entries.h"
#include "acquisition/archive/unpack_limit.h"

namespace tarravel::archive {

// Why one entry could not be written; the RAR adapter maps these onto its result texts.
enum class WriteFault { Create, Read, Write, Close, Limit };

struct EntryFailure {
  WriteFault fault;
  std::string text;
};

// Writes one entry as write_archive_entry does, counting its bytes against `budget` (none when
// null); refuses a target whose folders pass through a link.
tl::expected<void, EntryFailure> write_entry(const std::filesystem::path& destination,
                                             const ArchiveEntry& entry, const EntryReader& read,
                                             UnpackBudget* budget);

}  // namespace tarravel::archive
