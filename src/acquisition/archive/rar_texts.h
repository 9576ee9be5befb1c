#pragma once
// The RAR result texts, by what libarchive reported at each step: opening the archive, reading
// an entry's header, and writing an entry.
#include <string>

#include "acquisition/archive/archive_entry_writer.h"

struct archive;

namespace tarravel::archive {

std::string rar_open_text(::archive* a);
std::string rar_header_text(::archive* a);
std::string rar_extract_text(const EntryFailure& failure);

// A checksum mismatch in an entry's data: the reader did read it, so the download is damaged.
bool is_checksum_failure(const EntryFailure& failure);

}  // namespace tarravel::archive
