#include "shell/gtk/gtk_shell.h"

#include <atomic>
#include <cstring>
#include <string_view>
#include <utility>

#include <gtk/gtk.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <webkit2/webkit2.h>

#include "platform/platform.h"

namespace tarravel::shell::gtk {

namespace {

constexpr const char* kScheme = "tarravel";
constexpr const char* kPageUrl = "tarravel://localhost/";
constexpr std::string_view kBridgeBase = "/__tarravel";

// Answers a scheme request with `body` (moved into the stream without a copy).
void finish(WebKitURISchemeRequest* request, int status, std::string body, const char* type) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_json(WebKitURISchemeRequest* request, int status, std::string json) {
  finish(request, status, std::move(json), "application/json");
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buffer[8192];
  for (;;) {
    gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) break;
    body.append(buffer, static_cast<std::size_t>(got));
  }
  g_object_unref(stream);
  return body;
}

// A call from the page that is still waiting for its answer. The answer may come from any
// thread; finishing the request always happens on the main loop. Dropped unanswered (a
// back-end fault) it answers an error rather than leaving the page waiting forever.
class PendingCall {
 public:
  explicit PendingCall(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~PendingCall() {
    if (!answered_.exchange(true)) {
      post(request_, 500, json_string("the command ended without an answer"));
    } else {
      release(request_);
    }
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  void answer(bool ok, std::string json) {
    if (answered_.exchange(true)) return;
    WebKitURISchemeRequest* request = request_;
    g_object_ref(request);
    post(request, ok ? 200 : 400, std::move(json));
  }

 private:
  struct Answer {
    WebKitURISchemeRequest* request;
    int status;
    std::string json;
  };

  // The only call that crosses into the GUI thread.
  static void post(WebKitURISchemeRequest* request, int status, std::string json) {
    auto* answer = new Answer{request, status, std::move(json)};
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* a = static_cast<Answer*>(data);
          finish_json(a->request, a->status, std::move(a->json));
          g_object_unref(a->request);
          delete a;
          return G_SOURCE_REMOVE;
        },
        answer);
  }
  static void release(WebKitURISchemeRequest* request) {
    g_idle_add(
        [](gpointer data) -> gboolean {
          g_object_unref(data);
          return G_SOURCE_REMOVE;
        },
        request);
  }

  WebKitURISchemeRequest* request_;
  std::atomic<bool> answered_{false};
};

// Events go into the page by evaluating a call of the bridge's event hook; payloads are small.
class PageEventSink final : public core::EventSink {
 public:
  void emit(std::string_view name, std::string payload_json) override {
    std::string script = "window.__TARRAVEL_EVENT__&&window.__TARRAVEL_EVENT__(";
    script += json_string(name);
    script += ",(";
    script += payload_json.empty() ? "null" : payload_json;
    script += "));";
    auto* job = new Job{this, std::move(script)};
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          if (j->sink->view_) {
            webkit_web_view_evaluate_javascript(j->sink->view_, j->script.data(),
                                                static_cast<gssize>(j->script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
          }
          delete j;
          return G_SOURCE_REMOVE;
        },
        job);
  }
  // Main thread only.
  void attach(WebKitWebView* view) { view_ = view; }

 private:
  struct Job {
    PageEventSink* sink;
    std::string script;
  };
  WebKitWebView* view_ = nullptr;
};

std::string text_member(const rapidjson::Value& object, const char* key) {
  if (!object.IsObject()) return {};
  auto it = object.FindMember(key);
  return it != object.MemberEnd() && it->value.IsString() ? it->value.GetString() : std::string();
}

bool bool_member(const rapidjson::Value& object, const char* key) {
  if (!object.IsObject()) return false;
  auto it = object.FindMember(key);
  return it != object.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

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

void apply_default_path(GtkFileChooser* chooser, const std::string& default_path, bool saving) {
  // Start in the home folder rather than GTK's "Recent" list, where nothing can be chosen.
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  if (default_path.empty()) return;
  std::filesystem::path path(default_path);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  }
  if (saving) {
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else if (std::filesystem::exists(path, ec)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

std::string paths_json(GSList* files) {
  std::string out = "[";
  bool first = true;
  for (GSList* item = files; item; item = item->next) {
    if (!first) out += ',';
    first = false;
    out += json_string(static_cast<const char*>(item->data));
  }
  return out + "]";
}

const char* button_label(int response) {
  switch (response) {
    case GTK_RESPONSE_OK: return "Ok";
    case GTK_RESPONSE_YES: return "Yes";
    case GTK_RESPONSE_NO: return "No";
    default: return "Cancel";  // Cancel, or the box closed
  }
}

GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

GtkWidget* message_box(GtkWindow* parent, const std::string& title, const std::string& text,
                       GtkMessageType type, const std::string& buttons) {
  GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          type, GTK_BUTTONS_NONE, "%s", text.c_str());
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

}  // namespace

struct GtkShell::Impl {
  std::string key;
  PageEventSink events;
  std::function<Status()> setup;
  std::function<bool(core::CommandCall)> dispatch;
  const AppContext* context = nullptr;
  WebKitWebContext* web_context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  // --- scheme ---

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Impl*>(data)->serve(request);
  }

  void serve(WebKitURISchemeRequest* request) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.substr(0, kBridgeBase.size()) == kBridgeBase) {
      bridge_call(request, path.substr(kBridgeBase.size()));
      return;
    }
    const EmbeddedAsset* asset = find_asset(context->assets, path);
    std::optional<std::string> content;
    if (asset) content = decompress_asset(*asset);
    if (!content) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %.*s",
                                  static_cast<int>(path.size()), path.data());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    finish(request, 200, std::move(*content), std::string(content_type_for(asset->path)).c_str());
  }

  void bridge_call(WebKitURISchemeRequest* request, std::string_view route) {
    // Only our own page in our own window may call; the key proves the bridge script sent it.
    if (webkit_uri_scheme_request_get_web_view(request) != view ||
        std::strcmp(webkit_uri_scheme_request_get_http_method(request), "POST") != 0) {
      finish_json(request, 403, json_string("refused"));
      return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* presented = headers ? soup_message_headers_get_one(headers, "X-Invoke-Key") : nullptr;
    if (!presented || !*presented) {
      finish_json(request, 401, json_string("missing invoke key"));
      return;
    }
    if (!invoke_key_matches(key, presented)) {
      finish_json(request, 403, json_string("wrong invoke key"));
      return;
    }
    std::string body = read_body(request);
    if (route.substr(0, 8) == "/invoke/") {
      invoke(request, route.substr(8), std::move(body));
    } else if (route.substr(0, 8) == "/dialog/") {
      dialog(request, std::string(route.substr(8)), body);
    } else {
      finish_json(request, 404, json_string("no such bridge call"));
    }
  }

  void invoke(WebKitURISchemeRequest* request, std::string_view escaped_name, std::string body) {
    gchar* unescaped = g_uri_unescape_string(std::string(escaped_name).c_str(), nullptr);
    std::string name = unescaped ? unescaped : std::string(escaped_name);
    g_free(unescaped);
    auto pending = std::make_shared<PendingCall>(request);
    core::CommandCall call;
    call.name = name;
    call.args_json = body.empty() ? "{}" : std::move(body);
    call.respond = [pending](bool ok, std::string json) { pending->answer(ok, std::move(json)); };
    if (!dispatch || !dispatch(std::move(call))) {
      pending->answer(false, json_string(core::command_not_found_text(name)));
    }
  }

  // --- dialogs ---

  struct DialogRequest {
    WebKitURISchemeRequest* request;
    bool multiple;
  };

  void dialog(WebKitURISchemeRequest* request, const std::string& kind, const std::string& body) {
    if ((kind != "open" && kind != "save" && kind != "message") ||
        !capability_allows_dialog(context->capability, kind)) {
      finish_json(request, 403, json_string("dialog." + kind + " not allowed"));
      return;
    }
    rapidjson::Document options;
    options.Parse(body.c_str(), body.size());
    if (options.HasParseError() || !options.IsObject()) options.SetObject();
    GtkWindow* parent = GTK_WINDOW(window);
    auto* pending = new DialogRequest{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), false};
    std::string title = text_member(options, "title");

    if (kind == "message") {
      GtkWidget* box = message_box(parent, title, text_member(options, "message"),
                                   message_type(text_member(options, "kind")),
                                   text_member(options, "buttons"));
      g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                         auto* p = static_cast<DialogRequest*>(data);
                         finish_json(p->request, 200, json_string(button_label(response)));
                         g_object_unref(p->request);
                         delete p;
                         gtk_widget_destroy(GTK_WIDGET(d));
                       }),
                       pending);
      gtk_widget_show_all(box);
      return;
    }

    bool saving = kind == "save";
    bool directory = !saving && bool_member(options, "directory");
    pending->multiple = !saving && bool_member(options, "multiple");
    GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = saving ? "_Save" : directory ? "_Select" : "_Open";
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        title.empty() ? nullptr : title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
        accept, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, pending->multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, saving);
    gtk_file_chooser_set_local_only(fc, TRUE);
    add_filters(fc, options);
    apply_default_path(fc, text_member(options, "defaultPath"), saving);
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                       auto* p = static_cast<DialogRequest*>(data);
                       std::string answer = "null";
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         if (files) {
                           answer = p->multiple ? paths_json(files)
                                                : json_string(static_cast<const char*>(files->data));
                         }
                         g_slist_free_full(files, g_free);
                       }
                       finish_json(p->request, 200, std::move(answer));
                       g_object_unref(p->request);
                       delete p;
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show_all(chooser);
  }

  // The page's alert() and confirm() become native message boxes.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    webkit_script_dialog_ref(dialog);
    GtkWidget* box = message_box(GTK_WINDOW(self->window), self->context->window.title,
                                 webkit_script_dialog_get_message(dialog), GTK_MESSAGE_INFO,
                                 type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? "OkCancel" : "Ok");
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer p) {
                       auto* script_dialog = static_cast<WebKitScriptDialog*>(p);
                       if (webkit_script_dialog_get_dialog_type(script_dialog) ==
                           WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                         webkit_script_dialog_confirm_set_confirmed(script_dialog,
                                                                    response == GTK_RESPONSE_OK);
                       }
                       webkit_script_dialog_close(script_dialog);
                       webkit_script_dialog_unref(script_dialog);
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     dialog);
    gtk_widget_show_all(box);
    return TRUE;
  }

  // The window shows only our page: other addresses open in the desktop's browser when the
  // user clicked them, and are dropped otherwise.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    bool ours = uri && g_str_has_prefix(uri, "tarravel://");
    if (ours && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    if (uri && !ours && webkit_navigation_action_is_user_gesture(action) &&
        (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"))) {
      (void)platform::open_link(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
};

GtkShell::GtkShell(std::string invoke_key) : impl_(std::make_unique<Impl>()) {
  impl_->key = std::move(invoke_key);
}

GtkShell::~GtkShell() = default;

core::EventSink& GtkShell::events() { return impl_->events; }

void GtkShell::set_setup(std::function<Status()> setup) { impl_->setup = std::move(setup); }

void GtkShell::set_dispatch(std::function<bool(core::CommandCall)> dispatch) {
  impl_->dispatch = std::move(dispatch);
}

Status GtkShell::build(const AppContext& context, std::optional<std::filesystem::path> web_data_dir) {
  impl_->context = &context;
  g_set_prgname(context.identity.package_name.c_str());
  g_set_application_name(context.identity.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to open the display");

  WebKitWebsiteDataManager* data_manager = nullptr;
  if (web_data_dir) {
    std::string data = (*web_data_dir / "data").string();
    std::string cache = (*web_data_dir / "cache").string();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    data_manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                   "base-cache-directory", cache.c_str(), nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  impl_->web_context = data_manager ? webkit_web_context_new_with_website_data_manager(data_manager)
                                    : webkit_web_context_new();
  if (data_manager) g_object_unref(data_manager);
  // A plain custom scheme: registering it as local or secure would break module scripts and
  // change the page's origin (and with it the stored theme).
  webkit_web_context_register_uri_scheme(impl_->web_context, kScheme, &Impl::on_scheme_request,
                                         impl_.get(), nullptr);
  return {};
}

Status GtkShell::run() {
  Impl& impl = *impl_;
  const WindowConfig& config = impl.context->window;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl.window = window;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_NONE);
  if (const auto* icon = find_asset(impl.context->icons, "/128x128.png")) {
    if (auto png = decompress_asset(*icon)) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                                  nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        // The default icon, so the dialogs carry it too.
        gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
      }
      g_object_unref(loader);
    }
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bridge_script({impl.key, std::string(kBridgeBase), false});
  const char* allow[] = {"tarravel://*/*", nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  impl.view = view;
  // WebKitGTK binds no zoom keys and no Ctrl+wheel zoom of its own, so zoom stays off as long
  // as nothing here adds them.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_html5_local_storage(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "script-dialog", G_CALLBACK(&Impl::on_script_dialog), &impl);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &impl);
  impl.events.attach(view);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));

  // The hook runs before the loop, so no call from the page is handled before it returns.
  if (impl.setup) {
    if (auto status = impl.setup(); !status) return fail("Failed to setup app: " + status.error());
  }
  webkit_web_view_load_uri(view, kPageUrl);
  gtk_main();
  return {};
}

}  // namespace tarravel::shell::gtk
