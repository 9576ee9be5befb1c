#pragma once
// Registers the command bodies of chart-source icons.
#include "core/dispatcher.h"

namespace tarravel::acquisition {

void register_icon_commands(core::Dispatcher& dispatcher);

}  // namespace tarravel::acquisition
