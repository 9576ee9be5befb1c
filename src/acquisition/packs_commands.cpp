#include "acquisition/packs_commands.h"

namespace tarravel::acquisition {

void register_pack_commands(core::Dispatcher& /*dispatcher*/) {}

}  // namespace tarravel::acquisition
