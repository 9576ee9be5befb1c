#include "library/media_commands.h"

namespace tarravel::library {

void register_media_commands(core::Dispatcher& /*dispatcher*/) {}

}  // namespace tarravel::library
