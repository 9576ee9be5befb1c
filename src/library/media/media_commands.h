#pragma once
// Registers the preview and album-art command bodies.
#include "core/dispatcher.h"

namespace tarravel::library {

void register_media_commands(core::Dispatcher& dispatcher);

}  // namespace tarravel::library
