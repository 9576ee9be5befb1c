#pragma once
// Registers the command bodies this module owns.
#include "core/dispatcher.h"

namespace tarravel::sharing {

void register_sharing_commands(core::Dispatcher& dispatcher);

}  // namespace tarravel::sharing
