#pragma once
// Registers the command bodies this module owns.
#include "core/dispatcher.h"

namespace tarravel::library {

void register_library_commands(core::Dispatcher& dispatcher);

}  // namespace tarravel::library
