/*
 * Defines register_chorus_commands with a body that registers nothing.
 */
#include "acquisition/chorus_commands.h"

namespace tarravel::acquisition {

void register_chorus_commands(core::Dispatcher& /*dispatcher*/) {}

}  // namespace tarravel::acquisition
