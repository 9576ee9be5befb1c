// libFuzzer target: the hand-written reader of a zip's end record and central directory, and
// the checks the unpack makes with what it reads (shared data, a name given twice). The input
// is a whole archive; both the in-memory and the file-backed byte sources are read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "acquisition/archive/zip_directory.h"

namespace {

void walk(const tarravel::archive::ZipBytes& zip) {
  namespace archive = tarravel::archive;
  const auto end = archive::end_record(zip);
  if (!end) return;
  const auto entries = archive::central_directory(zip, *end);
  if (!entries) return;
  (void)archive::entries_overlap(zip, *entries);
  (void)archive::name_given_twice(*entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  walk(tarravel::archive::ZipBytes::of_memory(bytes));
  const int fd = memfd_create("zip-directory", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
    walk(tarravel::archive::ZipBytes::of_file(fd, bytes.size()));
  }
  ::close(fd);
  return 0;
}
