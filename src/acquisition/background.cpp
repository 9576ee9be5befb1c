/*
 * Looks up the source icon folder and, only when one is found, starts a background task that syncs
 * the source icons with the app's services.
 */
#include "acquisition/acquisition_commands.h"
#include "acquisition/icons/source_icon.h"

namespace tarravel::acquisition {

void start_background_work(core::Dispatcher& dispatcher) {
  auto folder = source_icons_dir(dispatcher.state());
  if (!folder) return;
  dispatcher.runtime().spawn(
      [folder, services = dispatcher.services()] { sync_source_icons(folder, services); });
}

}  // namespace tarravel::acquisition
