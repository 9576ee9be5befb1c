/*
 * Runs the program's one window on GTK and WebKitGTK and serves everything the page loads through
 * a custom scheme: embedded assets by path, and a bridge under a fixed prefix that passes commands
 * to the dispatcher and opens native dialogs. build() must succeed before run(), and the setup and
 * dispatch hooks are set before run() loads the page. Impl holds the state that the scheme
 * handler, the window's signal handlers and the event sink share. Command answers may come from
 * any thread; PendingCall moves each one onto the main loop and always answers the page once.
 * hand_over_to_running_copy asks a copy already registered under the same identifier to show its
 * window.
 */
#include "shell/gtk/gtk_shell.h"

#include <atomic>
#include <cstring>
#include <iostream>
#include <string_view>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/app_state.h"
#include "core/json.h"
#include "platform/platform.h"
#include "shell/gtk/gui_thread.h"
#include "shell/gtk/native_dialogs.h"

namespace tarravel::shell::gtk {

namespace {

constexpr const char* kScheme = "tarravel";
constexpr const char* kPageUrl = "tarravel://localhost/";
// A path starting with this prefix goes to the bridge, and the rest picks the route:
// "/__tarravel/invoke/load" gives "/invoke/load"; the same prefix is handed to the bridge script.
constexpr std::string_view kBridgeBase = "/__tarravel";

// Answers a scheme request with `body` (moved into the stream without a copy).
void finish(WebKitURISchemeRequest* request, int status, std::string body, const char* type) {
  // The string lives on the heap so that the bytes can point into it; the free function deletes it
  // once nothing holds the bytes any more.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only the references taken in this function are dropped here; the body is freed later, through
  // the bytes' free function.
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
    // Reads until the end or an error, and both are treated the same: a failed read gives whatever
    // arrived so far, and an absent stream gives an empty body.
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
  // Its own reference keeps the request alive after the scheme handler has returned, until a
  // posted task drops it.
  explicit PendingCall(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~PendingCall() {
    // Whichever of answer() and the destructor flips the flag first sends the reply; a call the
    // dispatcher dropped without answering still gets a 500.
    if (!answered_.exchange(true)) {
      post(request_, 500, core::json::quote("the command ended without an answer"));
    } else {
      // Already answered: the reply was posted with its own reference, so this one is only
      // released, also on the main loop.
      release(request_);
    }
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  void answer(bool ok, std::string json) {
    // Only the first answer counts; a second call of respond is ignored.
    if (answered_.exchange(true)) return;
    WebKitURISchemeRequest* request = request_;
    // The posted task drops this extra reference, while the one taken in the constructor is
    // released by the destructor.
    g_object_ref(request);
    post(request, ok ? 200 : 400, std::move(json));
  }

 private:
  static void post(WebKitURISchemeRequest* request, int status, std::string json) {
    // The JSON is moved into the task; finishing and the unref both happen on the main loop.
    run_on_gui_thread([request, status, json = std::move(json)]() mutable {
      finish_json(request, status, std::move(json));
      g_object_unref(request);
    });
  }
  static void release(WebKitURISchemeRequest* request) {
    run_on_gui_thread([request] { g_object_unref(request); });
  }

  WebKitURISchemeRequest* request_;
  std::atomic<bool> answered_{false};
};

// Events go into the page by evaluating a call of the bridge's event hook; payloads are small.
class PageEventSink final : public core::EventSink {
 public:
  void emit(std::string_view name, std::string payload_json) override {
    // The guard skips the call when the page has not defined the hook yet; emit("progress", "")
    // evaluates window.__TARRAVEL_EVENT__&&window.__TARRAVEL_EVENT__(<quoted name>,(null)); where
    // the quoted name comes from core::json::quote.
    std::string script = "window.__TARRAVEL_EVENT__&&window.__TARRAVEL_EVENT__(";
    script += core::json::quote(name);
    script += ",(";
    script += payload_json.empty() ? "null" : payload_json;
    script += "));";
    // The view is read on the main loop, so an event sent before attach() is dropped.
    run_on_gui_thread([this, script = std::move(script)] {
      if (view_) {
        webkit_web_view_evaluate_javascript(view_, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      }
    });
  }
  // Main thread only.
  void attach(WebKitWebView* view) { view_ = view; }

 private:
  WebKitWebView* view_ = nullptr;
};

}  // namespace

struct GtkShell::Impl {
  ~Impl() {
    if (application) g_object_unref(application);
  }

  // The invoke key: it is compared with each bridge request's X-Invoke-Key header and handed to
  // the bridge script.
  std::string key;
  GApplication* application = nullptr;
  PageEventSink events;
  std::function<Status()> setup;
  std::function<bool(core::CommandCall)> dispatch;
  // Set by build() and kept by pointer, so the AppContext must outlive the shell.
  const AppContext* context = nullptr;
  WebKitWebContext* web_context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  // A later start on the same data asked for this window.
  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The window exists only once run() has made it; an activation before that does nothing.
    if (self->window) gtk_window_present(GTK_WINDOW(self->window));
  }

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
    // An unknown path and an asset that cannot be decompressed both end in the same not-found
    // error.
    if (asset) content = decompress_asset(*asset);
    if (!content) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %.*s",
                                  static_cast<int>(path.size()), path.data());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The content type is copied into a temporary string that lives until this statement ends,
    // long enough for c_str().
    finish(request, 200, std::move(*content), std::string(content_type_for(asset->path)).c_str());
  }

  void bridge_call(WebKitURISchemeRequest* request, std::string_view route) {
    // Only our own page in our own window may call; the key proves the bridge script sent it.
    if (webkit_uri_scheme_request_get_web_view(request) != view ||
        std::strcmp(webkit_uri_scheme_request_get_http_method(request), "POST") != 0) {
      finish_json(request, 403, core::json::quote("refused"));
      return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* presented =
        headers ? soup_message_headers_get_one(headers, "X-Invoke-Key") : nullptr;
    // An empty header counts as missing (401), while a key that is present but wrong gets 403.
    if (!presented || !*presented) {
      finish_json(request, 401, core::json::quote("missing invoke key"));
      return;
    }
    if (!invoke_key_matches(key, presented)) {
      finish_json(request, 403, core::json::quote("wrong invoke key"));
      return;
    }
    // The body is read only after the key has matched.
    std::string body = read_body(request);
    // Both prefixes are 8 characters long, so the rest is the command name or the dialog kind:
    // "/invoke/save%20game" gives "save%20game".
    if (route.substr(0, 8) == "/invoke/") {
      invoke(request, route.substr(8), std::move(body));
    } else if (route.substr(0, 8) == "/dialog/") {
      dialog(request, std::string(route.substr(8)), body);
    } else {
      finish_json(request, 404, core::json::quote("no such bridge call"));
    }
  }

  void invoke(WebKitURISchemeRequest* request, std::string_view escaped_name, std::string body) {
    gchar* unescaped = g_uri_unescape_string(std::string(escaped_name).c_str(), nullptr);
    // g_uri_unescape_string returns null for input it cannot unescape, such as a broken escape;
    // the raw name is used then.
    std::string name = unescaped ? unescaped : std::string(escaped_name);
    g_free(unescaped);
    // Shared by the respond callback, which may be copied and called on any thread; when the last
    // copy goes, the destructor answers if nobody did.
    auto pending = std::make_shared<PendingCall>(request);
    core::CommandCall call;
    call.name = name;
    // An empty body becomes an empty JSON object.
    call.args_json = body.empty() ? "{}" : std::move(body);
    call.respond = [pending](bool ok, std::string json) { pending->answer(ok, std::move(json)); };
    // Without a dispatcher, or when it declines the call, the page gets a not-found answer at
    // once.
    if (!dispatch || !dispatch(std::move(call))) {
      pending->answer(false, core::json::quote(core::command_not_found_text(name)));
    }
  }

  void dialog(WebKitURISchemeRequest* request, const std::string& kind, const std::string& body) {
    // Both checks are needed: the kind must be one of the three known operations and the
    // capability must list it.
    if ((kind != "open" && kind != "save" && kind != "message") ||
        !capability_allows_dialog(context->capability, kind)) {
      finish_json(request, 403, core::json::quote("dialog." + kind + " not allowed"));
      return;
    }
    // The reference keeps the request alive until the dialog's answer callback finishes it and
    // releases it.
    g_object_ref(request);
    show_page_dialog(GTK_WINDOW(window), kind, body, [request](std::string answer) {
      finish_json(request, 200, std::move(answer));
      g_object_unref(request);
    });
  }

  // The page's alert() and confirm() become native message boxes.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // TRUE tells WebKit that the dialog has been handled; FALSE leaves it to WebKit's default.
    return show_script_dialog(GTK_WINDOW(self->window), self->context->window.title, dialog)
               ? TRUE
               : FALSE;
  }

  // The window shows only our page: other addresses open in the desktop's browser when the
  // user clicked them, and are dropped otherwise.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    // Other decisions, such as responses, keep WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    bool ours = uri && g_str_has_prefix(uri, "tarravel://");
    // Navigation inside our scheme goes ahead, but a new window is always refused, even for our
    // own pages.
    if (ours && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    // Only links the user clicked that use http or https are handed to the desktop; whether that
    // worked is not checked.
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

// The context is kept by pointer, and gtk_init_check runs here so that a missing display is
// reported before any window is made.
Status GtkShell::build(const AppContext& context,
                       std::optional<std::filesystem::path> web_data_dir) {
  impl_->context = &context;
  g_set_prgname(context.identity.package_name.c_str());
  g_set_application_name(context.identity.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to open the display");
  // Without a session bus the program runs all the same; a later start then cannot reach it.
  impl_->application = g_application_new(core::kAppIdentifier, G_APPLICATION_DEFAULT_FLAGS);
  // The Impl pointer is passed to the handler, so Impl must outlive the application.
  g_signal_connect(impl_->application, "activate", G_CALLBACK(&Impl::on_activate), impl_.get());
  (void)g_application_register(impl_->application, nullptr, nullptr);

  WebKitWebsiteDataManager* data_manager = nullptr;
  if (web_data_dir) {
    // A given directory gets "data" and "cache" folders under it; without one WebKit's default
    // storage is used.
    std::string data = (*web_data_dir / "data").string();
    std::string cache = (*web_data_dir / "cache").string();
    data_manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                   "base-cache-directory", cache.c_str(), nullptr);
  }
  impl_->web_context = data_manager ? webkit_web_context_new_with_website_data_manager(data_manager)
                                    : webkit_web_context_new();
  // The context keeps the manager, so the local reference is dropped here.
  if (data_manager) g_object_unref(data_manager);
  // A plain custom scheme: registering it as local or secure would break module scripts and
  // change the page's origin (and with it the stored theme).
  webkit_web_context_register_uri_scheme(impl_->web_context, kScheme, &Impl::on_scheme_request,
                                         impl_.get(), nullptr);
  return {};
}

Status GtkShell::run() {
  Impl& impl = *impl_;
  // Needs build() to have succeeded first: the context and the web context both come from there.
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
  // The minimum size is set only as a geometry hint; the default size is what the window opens at.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_NONE);
  if (const auto* icon = find_asset(impl.context->icons, "/128x128.png")) {
    if (auto png = decompress_asset(*icon)) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      // The pixbuf is taken only after both the write and the close have succeeded; otherwise the
      // window keeps no icon and no error is shown.
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                                  nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        // The default icon, so the dialogs carry it too.
        gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
      }
      g_object_unref(loader);
    }
  }
  // Closing the window ends gtk_main, and with it run().
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bridge_script({impl.key, std::string(kBridgeBase), false});
  // The script goes into the top frame only, and only on our own scheme's pages, at document
  // start, so that the bridge exists before the page's own scripts run.
  const char* allow[] = {"tarravel://*/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context,
                                            "user-content-manager", content, nullptr));
  // The view holds the content manager, so the local reference is dropped here.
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
  // Events sent before this line never reach the page.
  impl.events.attach(view);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));

  // The hook runs before the loop, so no call from the page is handled before it returns.
  if (impl.setup) {
    // A failing setup ends run() before the page loads and before the main loop starts, even
    // though the window is already shown.
    if (auto status = impl.setup(); !status) return fail("Failed to setup app: " + status.error());
  }
  // Loaded only after setup, so the first request from the page already finds the program set up.
  webkit_web_view_load_uri(view, kPageUrl);
  gtk_main();
  return {};
}

int hand_over_to_running_copy() {
  // Registering with the same identifier finds out whether another copy owns it; activating the
  // remote copy runs its on_activate, which brings its window forward.
  GApplication* application = g_application_new(core::kAppIdentifier, G_APPLICATION_DEFAULT_FLAGS);
  bool handed_over = false;
  if (g_application_register(application, nullptr, nullptr) &&
      g_application_get_is_remote(application)) {
    g_application_activate(application);
    // The call is only queued; it must be out before the process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
      // The hand-over counts as done only when the flush succeeded; otherwise the user is told
      // that the program is already running.
      handed_over = g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
  }
  g_object_unref(application);
  if (handed_over) return 0;
  constexpr const char* kAlreadyRunning = "Tarravel is already running";
  std::cerr << kAlreadyRunning << std::endl;
  // Started from a menu, the player sees no error stream.
  if (gtk_init_check(nullptr, nullptr)) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", kAlreadyRunning);
    gtk_window_set_title(GTK_WINDOW(box), "Tarravel");
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  }
  // Returns 1 whenever the hand-over did not go through, whether or not the message box could be
  // shown.
  return 1;
}

}  // namespace tarravel::shell::gtk
