#pragma once
// Registers the command bodies of Chorus Encore search, chart download, chart preview and chart
// source.
#include "core/dispatcher.h"

namespace tarravel::acquisition {

void register_chorus_commands(core::Dispatcher& dispatcher);

}  // namespace tarravel::acquisition
