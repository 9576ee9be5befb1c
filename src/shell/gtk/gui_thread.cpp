/*
 * Hands a job to the GLib default main loop through a one-shot idle source.
 */
#include "shell/gtk/gui_thread.h"

#include <memory>
#include <utility>

#include <glib.h>

namespace tarravel::shell::gtk {

void run_on_gui_thread(std::function<void()> job) {
  auto* owned = new std::function<void()>(std::move(job));
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> owned_job(static_cast<std::function<void()>*>(data));
        (*owned_job)();
        // Removing the source after its first call means the job runs once and is not repeated.
        return G_SOURCE_REMOVE;
      },
      owned);
}

}  // namespace tarravel::shell::gtk
