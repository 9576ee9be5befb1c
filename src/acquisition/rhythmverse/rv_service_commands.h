#pragma once
// Registers the command bodies of RhythmVerse search, download and preview.
#include "core/dispatcher.h"

namespace tarravel::acquisition {

void register_rhythmverse_commands(core::Dispatcher& dispatcher);

}  // namespace tarravel::acquisition
