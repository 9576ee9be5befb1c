#pragma once
// The one way work from other threads reaches the GTK main loop: the job runs there once, on a
// later turn of the loop, and is dropped after it ran.
#include <functional>

namespace tarravel::shell::gtk {

void run_on_gui_thread(std::function<void()> job);

}  // namespace tarravel::shell::gtk
