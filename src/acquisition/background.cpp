#include "acquisition/acquisition_commands.h"
#include "acquisition/source_icon.h"

namespace tarravel::acquisition {

void start_background_work(core::Dispatcher& dispatcher,
                           const Result<std::filesystem::path>& local_data) {
  // The icon commands follow the folder the program was started with.
  set_icon_local_data_root(local_data);
  auto folder = source_icons_dir_in(local_data);
  if (!folder) return;
  dispatcher.runtime().spawn(
      [folder, services = dispatcher.services()] { sync_source_icons(folder, services); });
}

}  // namespace tarravel::acquisition
