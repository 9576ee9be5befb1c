#pragma once
// Registers the command bodies of the pack catalog and pack downloads.
#include "core/dispatcher.h"

namespace tarravel::acquisition {

void register_pack_commands(core::Dispatcher& dispatcher);

}  // namespace tarravel::acquisition
