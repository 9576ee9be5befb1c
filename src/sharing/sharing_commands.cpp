#include "sharing/sharing_commands.h"

namespace tarravel::sharing {

void register_sharing_commands(core::Dispatcher& /*dispatcher*/) {}

}  // namespace tarravel::sharing
