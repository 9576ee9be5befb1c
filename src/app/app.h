#pragma once
// What both shells (the window program and the loopback test host) share: the registration
// list of every command body and the setup hook.
#include <filesystem>

#include "base/result.h"
#include "core/dispatcher.h"

namespace tarravel::app {

// The one registration list of all command bodies.
void register_all_commands(core::Dispatcher& dispatcher);

// The setup hook: loads the state from the roaming folder, gives it the local folder (the icon
// cache), registers it with the dispatcher and starts the background icon synchronisation. Fails
// with "failed to initialise app state: {}".
Status setup_app(core::Dispatcher& dispatcher, const Result<std::filesystem::path>& roaming,
                 const Result<std::filesystem::path>& local);

}  // namespace tarravel::app
