#pragma once
// Registers the command bodies this module owns.
#include "core/dispatcher.h"

namespace tarravel::acquisition {

void register_acquisition_commands(core::Dispatcher& dispatcher);

// Starts the detached background work of start-up (the source-icon synchronisation) in the icon
// folder of the registered state; nothing without a state or a local data folder.
void start_background_work(core::Dispatcher& dispatcher);

}  // namespace tarravel::acquisition
