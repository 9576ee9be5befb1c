/*
 * Registers no command bodies and leaves the dispatcher unchanged.
 */
#include "acquisition/rv_service_commands.h"

namespace tarravel::acquisition {

void register_rhythmverse_commands(core::Dispatcher& /*dispatcher*/) {}

}  // namespace tarravel::acquisition
