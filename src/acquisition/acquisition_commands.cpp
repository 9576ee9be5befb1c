/*
 * Registers the chorus, RhythmVerse, pack and icon command groups with one dispatcher, and starts
 * the source-icon synchronisation as a task on the dispatcher's runtime.
 */
#include "acquisition/acquisition_commands.h"

#include "acquisition/chorus/chorus_commands.h"
#include "acquisition/icons/icons_commands.h"
#include "acquisition/icons/source_icon.h"
#include "acquisition/packs/packs_commands.h"
#include "acquisition/rhythmverse/rv_service_commands.h"

namespace tarravel::acquisition {

void register_acquisition_commands(core::Dispatcher& dispatcher) {
  register_chorus_commands(dispatcher);
  register_rhythmverse_commands(dispatcher);
  register_pack_commands(dispatcher);
  register_icon_commands(dispatcher);
}

void start_background_work(core::Dispatcher& dispatcher) {
  auto folder = source_icons_dir(dispatcher.state());
  if (!folder) return;
  // The folder and the services are captured into the task, so it does not rely on this call's
  // frame after it returns.
  dispatcher.runtime().spawn(
      [folder, services = dispatcher.services()] { sync_source_icons(folder, services); });
}

}  // namespace tarravel::acquisition
