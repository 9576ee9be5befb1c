#include "library/library_commands.h"

namespace tarravel::library {

void register_library_commands(core::Dispatcher& /*dispatcher*/) {}

}  // namespace tarravel::library
