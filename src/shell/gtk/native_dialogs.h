#pragma once
// Native GTK dialogs for the page: file choosers, message boxes, and the page's own alert() and
// confirm(). Main thread only; each dialog is modal to `parent` and answers once.
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tarravel::shell::gtk {

// Shows the dialog `kind` ("open", "save" or "message") with the page's JSON options and hands
// `done` the JSON answer: a path, a list of paths or null for a file chooser, the button label
// for a message box.
void show_page_dialog(GtkWindow* parent, const std::string& kind, const std::string& options_json,
                      std::function<void(std::string answer_json)> done);

// The page's alert() or confirm() as a message box titled `title`; false for other kinds, which
// WebKit then handles itself.
bool show_script_dialog(GtkWindow* parent, const std::string& title, WebKitScriptDialog* dialog);

}  // namespace tarravel::shell::gtk
