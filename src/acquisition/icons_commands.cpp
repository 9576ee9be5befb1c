/*
 * Registers no command and leaves the dispatcher untouched.
 */
#include "acquisition/icons_commands.h"

namespace tarravel::acquisition {

void register_icon_commands(core::Dispatcher& /*dispatcher*/) {}

}  // namespace tarravel::acquisition
