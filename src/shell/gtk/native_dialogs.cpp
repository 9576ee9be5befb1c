/*
 * Builds the GTK dialogs the page asks for and turns each reply into JSON text for the bridge.
 * show_page_dialog reads the page's options with the small member readers, then builds either a
 * message box or a file chooser. The answer callback waits in a heap DialogRequest, which the
 * dialog's response handler calls and then deletes along with the widget. show_script_dialog
 * reuses the same message box for WebKit's alert() and confirm(). Nothing blocks: each dialog
 * answers on a later turn of the main loop.
 */
#include "shell/gtk/native_dialogs.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <rapidjson/document.h>

#include "core/json.h"
#include "core/text.h"
#include "shell/shell.h"

namespace tarravel::shell::gtk {

namespace {

// An empty string stands for a missing key, a non-string value or a non-object, so callers cannot
// tell those apart from an empty text.
std::string text_member(const rapidjson::Value& object, const char* key) {
  if (!object.IsObject()) return {};
  auto it = object.FindMember(key);
  return it != object.MemberEnd() && it->value.IsString() ? it->value.GetString() : std::string();
}

// True only for a real JSON true; a missing key, the string "true" or a number all read as false.
bool bool_member(const rapidjson::Value& object, const char* key) {
  if (!object.IsObject()) return false;
  auto it = object.FindMember(key);
  return it != object.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

// Each object entry of options.filters becomes one named filter in the chooser's list; other
// entries are skipped, and an entry with no usable extensions still adds a filter with no
// patterns.
void add_filters(GtkFileChooser* chooser, const rapidjson::Value& options) {
  if (!options.IsObject()) return;
  auto it = options.FindMember("filters");
  if (it == options.MemberEnd() || !it->value.IsArray()) return;
  for (const auto& entry : it->value.GetArray()) {
    if (!entry.IsObject()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_member(entry, "name").c_str());
    auto extensions = entry.FindMember("extensions");
    if (extensions != entry.MemberEnd() && extensions->value.IsArray()) {
      for (const auto& ext : extensions->value.GetArray()) {
        if (!ext.IsString()) continue;
        // Each extension is matched in two spellings: ["png"] adds "*.png" and "*.PNG", so lower-
        // and upper-case file names both pass.
        std::string pattern = std::string("*.") + ext.GetString();
        gtk_file_filter_add_pattern(filter, pattern.c_str());
        gchar* upper = g_ascii_strup(pattern.c_str(), -1);
        gtk_file_filter_add_pattern(filter, upper);
        g_free(upper);
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Later calls override earlier ones: the home folder is the fallback, an existing folder named by
// defaultPath wins outright, and otherwise its parent folder is used when that exists.
void apply_default_path(GtkFileChooser* chooser, const std::string& default_path, bool saving) {
  // Start in the home folder rather than GTK's "Recent" list, where nothing can be chosen.
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  if (default_path.empty()) return;
  const auto path = core::path_from_utf8(default_path);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  }
  // When saving, the name is proposed even if no such file exists, so "/tmp/notes.txt" opens in
  // /tmp with the name notes.txt; when opening, only an existing file is preselected.
  if (saving) {
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else if (std::filesystem::exists(path, ec)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

// Each name in the chooser's list is converted to UTF-8 and written as one string of a JSON array.
std::string paths_json(GSList* files) {
  std::string out;
  core::json::Emitter em(out);
  em.begin_array();
  for (GSList* item = files; item; item = item->next) {
    em.str(core::path_to_utf8(std::filesystem::path(static_cast<const char*>(item->data))));
  }
  em.end_array();
  return out;
}

// Any response other than OK, Yes and No gives "Cancel", the same answer that
// cancelled_dialog_answer("message") gives.
const char* button_label(int response) {
  switch (response) {
    case GTK_RESPONSE_OK:
      return "Ok";
    case GTK_RESPONSE_YES:
      return "Yes";
    case GTK_RESPONSE_NO:
      return "No";
    default:
      return "Cancel";  // Cancel, or the box closed
  }
}

GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// The text goes through "%s" so a percent sign in it is shown rather than read as a format
// directive; any button name other than "OkCancel" and "YesNo" gets a single OK.
GtkWidget* message_box(GtkWindow* parent, const std::string& title, const std::string& text,
                       GtkMessageType type, const std::string& buttons) {
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.empty() ? "Tarravel" : title.c_str());
  if (buttons == "OkCancel") {
    gtk_dialog_add_buttons(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  } else if (buttons == "YesNo") {
    gtk_dialog_add_buttons(GTK_DIALOG(box), "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_YES);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  }
  return box;
}

// The answer callback of a shown dialog, kept until the dialog answers.
struct DialogRequest {
  // Called once, from the response handler, which deletes the request right after.
  std::function<void(std::string)> done;
  // Set when the chooser is built; it decides whether the answer is a JSON array or a single
  // string.
  bool multiple = false;
};

}  // namespace

void show_page_dialog(GtkWindow* parent, const std::string& kind, const std::string& options_json,
                      std::function<void(std::string answer_json)> done) {
  // Options that are no JSON object (or not valid UTF-8) count as none.
  auto parsed = core::json::parse(options_json);
  rapidjson::Document options;
  if (parsed && parsed->IsObject()) {
    options = std::move(*parsed);
  } else {
    options.SetObject();
  }
  // Allocated before the branch because both kinds of dialog pass it to their response handler as
  // user data; from then on the handler owns it and deletes it.
  auto* pending = new DialogRequest{std::move(done), false};
  std::string title = text_member(options, "title");

  if (kind == "message") {
    GtkWidget* box =
        message_box(parent, title, text_member(options, "message"),
                    message_type(text_member(options, "kind")), text_member(options, "buttons"));
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                       auto* p = static_cast<DialogRequest*>(data);
                       // The label is sent as a quoted JSON string, e.g. "\"Yes\"", and done runs
                       // before the request and the box are freed.
                       p->done(core::json::quote(button_label(response)));
                       delete p;
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show_all(box);
    return;
  }

  bool saving = kind == "save";
  // A save chooser ignores directory and multiple, so it picks one file.
  bool directory = !saving && bool_member(options, "directory");
  pending->multiple = !saving && bool_member(options, "multiple");
  GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = saving ? "_Save" : directory ? "_Select" : "_Open";
  GtkWidget* chooser = gtk_file_chooser_dialog_new(title.empty() ? nullptr : title.c_str(), parent,
                                                   action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                                   GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, pending->multiple);
  // Overwrite confirmation applies only to saving; local-only limits the choices to local paths,
  // which gtk_file_chooser_get_filenames can return.
  gtk_file_chooser_set_do_overwrite_confirmation(fc, saving);
  gtk_file_chooser_set_local_only(fc, TRUE);
  add_filters(fc, options);
  apply_default_path(fc, text_member(options, "defaultPath"), saving);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     auto* p = static_cast<DialogRequest*>(data);
                     // Cancel, closing the window, or an accepted reply with no file all answer
                     // null, like cancelled_dialog_answer for open and save.
                     std::string answer = "null";
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       if (files) {
                         answer = p->multiple
                                      ? paths_json(files)
                                      : core::json::quote(static_cast<const char*>(files->data));
                       }
                       g_slist_free_full(files, g_free);
                     }
                     p->done(std::move(answer));
                     delete p;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  gtk_widget_show_all(chooser);
}

bool show_script_dialog(GtkWindow* parent, const std::string& title, WebKitScriptDialog* dialog) {
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  // Prompts and other dialog types return false, so WebKit shows its own.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return false;
  // The box answers after this handler has returned, so this reference keeps the WebKit dialog
  // alive until the response handler closes and releases it.
  webkit_script_dialog_ref(dialog);
  GtkWidget* box =
      message_box(parent, title, webkit_script_dialog_get_message(dialog), GTK_MESSAGE_INFO,
                  type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? "OkCancel" : "Ok");
  g_signal_connect(
      box, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer p) {
        auto* script_dialog = static_cast<WebKitScriptDialog*>(p);
        // Only confirm() takes a result: OK confirms, while Cancel or closing the box refuses.
        if (webkit_script_dialog_get_dialog_type(script_dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
          webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
        }
        webkit_script_dialog_close(script_dialog);
        webkit_script_dialog_unref(script_dialog);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      dialog);
  gtk_widget_show_all(box);
  return true;
}

}  // namespace tarravel::shell::gtk
