#pragma once
// Registers the command bodies this module owns.
#include "core/dispatcher.h"

namespace tarravel::acquisition {

void register_acquisition_commands(core::Dispatcher& dispatcher);

}  // namespace tarravel::acquisition

#include <filesystem>

#include "core/result.h"

namespace tarravel::acquisition {

// Starts the detached background work of start-up (the source-icon synchronisation) with the
// local data folder for the icon cache.
void start_background_work(core::Dispatcher& dispatcher,
                           const Result<std::filesystem::path>& local_data);

}  // namespace tarravel::acquisition
