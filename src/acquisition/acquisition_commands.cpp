#include "acquisition/acquisition_commands.h"

#include "acquisition/chorus_commands.h"
#include "acquisition/icons_commands.h"
#include "acquisition/packs_commands.h"
#include "acquisition/rv_service_commands.h"

namespace tarravel::acquisition {

void register_acquisition_commands(core::Dispatcher& dispatcher) {
  register_chorus_commands(dispatcher);
  register_rhythmverse_commands(dispatcher);
  register_pack_commands(dispatcher);
  register_icon_commands(dispatcher);
}

}  // namespace tarravel::acquisition
