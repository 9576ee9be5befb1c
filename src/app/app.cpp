/*
 * Links the shells to the command set and to start-up. register_all_commands fills the dispatcher,
 * and setup_app then loads the state, hands it over and starts background work.
 */
#include "app/app.h"

#include "acquisition/acquisition_commands.h"
#include "library/library_commands.h"
#include "sharing/sharing_commands.h"

namespace tarravel::app {

void register_all_commands(core::Dispatcher& dispatcher) {
  core::register_state_commands(dispatcher);
  core::register_system_commands(dispatcher);
  library::register_library_commands(dispatcher);
  acquisition::register_acquisition_commands(dispatcher);
  sharing::register_sharing_commands(dispatcher);
}

Status setup_app(core::Dispatcher& dispatcher, const Result<std::filesystem::path>& roaming,
                 const Result<std::filesystem::path>& local) {
  // Every data file goes through these two folders; no command asks the platform again.
  auto state = core::load_app_state(roaming, local);
  // On failure no state is set and no background work starts.
  if (!state) return fail("failed to initialise app state: " + state.error());
  dispatcher.set_state(std::move(*state));
  // Runs after set_state, so the dispatcher already holds the loaded state when background work
  // begins.
  acquisition::start_background_work(dispatcher);
  return {};
}

}  // namespace tarravel::app
