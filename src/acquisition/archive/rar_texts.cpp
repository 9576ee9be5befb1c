/*
 * Maps libarchive's errors and entry write failures onto fixed RAR result texts. It checks errno
 * first where one is set, then looks for keywords in the reader's error text.
 */
#include "acquisition/archive/rar_texts.h"

#include <archive.h>

#include <cerrno>

#include "acquisition/archive/libarchive_adapter.h"
#include "core/text.h"

namespace tarravel::archive {

namespace {

bool mentions(const std::string& text, std::string_view part) {
  // Only the text is lowered, so every part passed in must already be lowercase.
  return core::ascii_lower(text).find(part) != std::string::npos;
}

}  // namespace

std::string rar_open_text(::archive* a) {
  // errno is checked before the text, so a failed open of a missing file reads as "Could not open
  // archive" whatever its message says.
  const int error = archive_errno(a);
  if (error == ENOMEM) return "Not enough memory";
  if (error == ENOENT || error == EACCES || error == EISDIR || error == EIO) {
    return "Could not open archive";
  }
  const std::string text = archive_error(a);
  if (mentions(text, "encrypt")) return "Password for encrypted archive not specified";
  if (mentions(text, "unrecognized") || mentions(text, "format")) return "Not a RAR archive";
  return "Archive header damaged";
}

std::string rar_header_text(::archive* a) {
  const std::string text = archive_error(a);
  if (archive_errno(a) == ENOMEM) return "Not enough memory";
  if (mentions(text, "encrypt") || mentions(text, "passphrase")) {
    return "Password for encrypted archive not specified";
  }
  if (mentions(text, "volume")) return "Could not open archive";
  if (mentions(text, "truncated") || mentions(text, "premature")) return "Read error";
  return "File header damaged";
}

std::string rar_extract_text(const EntryFailure& failure) {
  switch (failure.fault) {
    case WriteFault::Create:
      return "Could not create file";
    case WriteFault::Write:
      return "Write error";
    case WriteFault::Close:
      return "Could not close file";
    case WriteFault::Limit:
      // A limit failure keeps the budget's own text.
      return failure.text;
    case WriteFault::Read:
      break;
  }
  if (mentions(failure.text, "encrypt") || mentions(failure.text, "passphrase")) {
    return "Password for encrypted archive not specified";
  }
  if (mentions(failure.text, "volume")) return "Could not open next volume";
  if (mentions(failure.text, "unsupported") || mentions(failure.text, "not supported") ||
      mentions(failure.text, "unknown")) {
    return "Unknown archive format";
  }
  // A read failure that matches no keyword is reported as a CRC error.
  return "File CRC error";
}

bool is_checksum_failure(const EntryFailure& failure) {
  // Only read failures count, so a write failure whose text mentions a CRC is not a checksum
  // failure.
  return failure.fault == WriteFault::Read &&
         (mentions(failure.text, "crc") || mentions(failure.text, "checksum"));
}

}  // namespace tarravel::archive
