/*
 * Registers the library scan command and the media commands. The scan command's body scans the
 * configured library folders and streams each item's songs into library.json as they are read.
 */
#include "library/library_commands.h"

#include <exception>
#include <optional>

#include "core/app_state.h"
#include "library/media/media_commands.h"
#include "library/scan.h"

namespace tarravel::library {

namespace {

// library.json is written while the items are still being read, in item order.
class StoreWhileReading final : public ScanObserver {
 public:
  explicit StoreWhileReading(core::AppState& state) : state_(state) {}
  // begin must run before item_read, because it creates the stream that item_read dereferences.
  void begin(std::size_t items) override { stream.emplace(state_, items); }
  void item_read(std::size_t item, std::vector<core::Song>& songs) override {
    stream->add(item, std::move(songs));
  }

  std::optional<core::LibraryFileStream> stream;

 private:
  core::AppState& state_;
};

Result<std::string> scan_library_body(core::CommandContext& ctx, const core::Args&) {
  auto& state = *ctx.state;
  auto folders = state.app_settings.copy().library_paths;
  // With no folders configured, the body answers an empty JSON array without scanning or creating
  // a stream.
  if (folders.empty()) return std::string("[]");
  StoreWhileReading store(state);
  try {
    // The songs all went to the stream.
    scan_library_folders(folders, ctx.events, &store);
  } catch (const std::exception& e) {
    // An exception from the scan becomes the command's failure message.
    return fail(e.what());
  }
  return store.stream->finish();
}

}  // namespace

void register_library_commands(core::Dispatcher& dispatcher) {
  dispatcher.register_body("scan_library", scan_library_body);
  register_media_commands(dispatcher);
}

}  // namespace tarravel::library
