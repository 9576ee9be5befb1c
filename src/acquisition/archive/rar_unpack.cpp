/*
 * Unpacks a RAR archive in process through libarchive, writing regular files under the destination
 * and checking each one's data against the CRC that read_rar_file_headers found in the archive's
 * own headers. Entries are walked in archive order, and a running index pairs each entry with the
 * header at the same position; without a header list that check is simply dropped. The budget is
 * consulted before the walk for the entry count, then for each entry's count and declared size,
 * and write_entry is handed it for the bytes written.
 */
#include "acquisition/archive/rar_unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "acquisition/archive/archive_entries.h"
#include "acquisition/archive/archive_entry_writer.h"
#include "acquisition/archive/libarchive_adapter.h"
#include "acquisition/archive/rar_headers.h"
#include "acquisition/archive/rar_texts.h"
#include "core/crc32.h"

namespace tarravel::archive {

namespace fs = std::filesystem;

Status extract_rar(const fs::path& archive_path, const fs::path& destination, bool& damaged,
                   UnpackBudget& budget) {
  // The reader does not check stored entries against their CRC; the headers' own values do.
  const auto headers = read_rar_file_headers(archive_path);
  Utf8Locale locale;
  ArchiveHandle handle;
  if (handle.a == nullptr) return fail("rar open: Not enough memory");
  archive_read_support_format_rar(handle.a);
  archive_read_support_format_rar5(handle.a);
  if (archive_read_open_filename(handle.a, archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return fail("rar open: " + rar_open_text(handle.a));
  }
  // Without headers, only take_entry below bounds the count, one entry at a time.
  if (headers && !budget.admits_entries(headers->size())) return fail(budget.text());
  for (std::size_t index = 0;; ++index) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(handle.a, &entry);
    // A signature followed by no readable header is damage, not an empty archive.
    if (r == ARCHIVE_EOF && index == 0) return fail("rar header: File header damaged");
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail("rar header: " + rar_header_text(handle.a));
    if (!budget.take_entry()) return fail(budget.text());
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG) {
      // Folders come into being with their files; links and devices are never written.
      if (archive_read_data_skip(handle.a) != ARCHIVE_OK) {
        return fail("rar extract: " +
                    rar_extract_text({WriteFault::Read, archive_error(handle.a)}));
      }
      continue;
    }
    if (archive_entry_is_data_encrypted(entry)) {
      return fail("rar extract: Password for encrypted archive not specified");
    }
    if (declared_too_large(entry, budget)) {
      budget.refuse();
      return fail(budget.text());
    }
    std::optional<std::uint32_t> expected;
    // index counts every entry, skipped ones included, and picks the header at the same position;
    // folders carry no CRC to compare, and entries past the list go unchecked.
    if (headers && index < headers->size() && !(*headers)[index].directory) {
      expected = (*headers)[index].crc;
    }
    std::uint32_t crc = 0;
    // The CRC starts from 0 and is chained over each chunk as write_entry pulls it, so it covers
    // exactly the bytes handed out.
    EntryReader reader = [&crc, inner = data_reader(handle.a)](
                             char* buffer, std::size_t size) -> Result<std::size_t> {
      auto got = inner(buffer, size);
      if (got && *got > 0) {
        crc = core::crc32(std::string_view(buffer, *got), crc);
      }
      return got;
    };
    ArchiveEntry item{entry_name(entry), false};
    if (auto written = write_entry(destination, item, reader, &budget); !written) {
      // Assigned either way: true only for a checksum mismatch the reader itself reported.
      damaged = is_checksum_failure(written.error());
      return fail("rar extract: " + rar_extract_text(written.error()));
    }
    if (expected && crc != *expected) {
      damaged = true;
      return fail("rar extract: File CRC error");
    }
  }
  return {};
}

}  // namespace tarravel::archive
