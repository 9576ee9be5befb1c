#pragma once
// The payload of a download's progress events (RhythmVerse and the pack catalog).
#include <cstdint>
#include <string>
#include <string_view>

namespace tarravel::acquisition {

struct TransferProgress {
  std::string id;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  bool done = false;
  bool extracting = false;
};

// {"<id_key>":id,"received":…,"total":…,"done":…,"extracting":…}, in that order.
std::string transfer_progress_json(std::string_view id_key, const TransferProgress& progress);

}  // namespace tarravel::acquisition
