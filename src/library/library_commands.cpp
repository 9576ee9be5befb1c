#include "library/library_commands.h"

#include "library/media_commands.h"

namespace tarravel::library {

void register_library_commands(core::Dispatcher& dispatcher) {
  register_media_commands(dispatcher);
}

}  // namespace tarravel::library
