// The desktop module: the one translation unit that includes GTK and WebKitGTK. It is built as a
// module of its own and uses the program's main loop, logger, JSON values and navigation rule.
#include "app/shell/desktop.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "app/shell/main_loop.hpp"
#include "app/shell/navigation.hpp"
#include "base/log/app_logger.hpp"

namespace zarn::app::shell {

namespace {

// Gives null for a missing key, a value that is not a string and options that are not an object,
// so callers treat malformed options as absent. The pointer refers into `options` and is valid
// only as long as that value lives unchanged.
const std::string* option_text(const json::Value& options, std::string_view key) {
    if (options.kind() != json::Kind::object) {
        return nullptr;
    }
    const json::Value* value = options.as_object().find(key);
    return value != nullptr && value->kind() == json::Kind::string ? &value->as_string() : nullptr;
}

// Only a JSON true counts; a missing key, a number or the string "true" gives false.
bool option_flag(const json::Value& options, std::string_view key) {
    if (options.kind() != json::Kind::object) {
        return false;
    }
    const json::Value* value = options.as_object().find(key);
    return value != nullptr && value->kind() == json::Kind::boolean && value->as_bool();
}

Result<void> connect_display() {
    // Unlike `gtk_init`, this call returns when no display can be opened instead of ending the
    // program, so the caller gets an error it can handle.
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail("Cannot open the display");
    }
    return {};
}

}  // namespace

// Callers may be on other threads, while GTK calls belong on the main loop's thread. The methods
// that act on windows therefore check the label against the mirrored list, hand the work to the
// main loop and return. Success means that the work was handed over, not that it is done.
class DesktopWindowSystem final : public WindowSystem {
public:
    DesktopWindowSystem(DesktopConfig config, EventSink& events);
    ~DesktopWindowSystem() override;

    // On the main loop's thread, before the loop runs.
    Result<void> open_main_window(const WindowSpec& spec);

    std::vector<std::string> window_labels() override;
    Result<void> create_window(const WindowSpec& spec) override;
    Result<void> show(const std::string& label) override;
    Result<void> set_focus(const std::string& label) override;
    Result<void> close(const std::string& label) override;
    Result<void> destroy(const std::string& label) override;
    Result<void> toggle_maximize(const std::string& label) override;
    void run_dialog(DialogRequest request, CommandReply reply) override;

    // Public so that the GTK callbacks and helper functions outside the class can name it.
    struct State;

private:
    // Shared with handed-over work and with each window's signal handlers, which may run after the
    // call that created them has returned.
    std::shared_ptr<State> m_state;
};

struct DesktopWindowSystem::State {
    DesktopConfig config;
    // Held by reference, so the sink must outlive this state and everything that shares it.
    EventSink& events;
    WebKitWebContext* context = nullptr;
    // GTK thread only.
    std::map<std::string, GtkWindow*> windows;
    // Mirrors the keys of `windows` for other threads.
    std::mutex labels_mutex;
    std::vector<std::string> labels;

    State(DesktopConfig given, EventSink& sink) : config(std::move(given)), events(sink) {}

    std::string page_url(const std::string& path) const {
        // The token follows the #, a part of the URL that browsers do not send in the HTTP
        // request; the page's script can read it from its own location.
        return fmt::format("http://127.0.0.1:{}{}#token={}", config.port, path, config.token);
    }

    bool has_label(const std::string& label) {
        const std::lock_guard lock(labels_mutex);
        return std::ranges::find(labels, label) != labels.end();
    }

    // Must follow each change to `windows`, on the GTK thread; otherwise `has_label` and
    // `window_labels` answer from an old list. The list is rebuilt whole under the lock, so a
    // reader sees the old or the new one, not a mix.
    void set_labels() {
        const std::lock_guard lock(labels_mutex);
        labels.clear();
        for (const auto& [label, window] : windows) {
            labels.push_back(label);
        }
    }

    GtkWindow* find(const std::string& label) {
        const auto found = windows.find(label);
        return found == windows.end() ? nullptr : found->second;
    }

    // A connected page decides itself (it may hold unsaved work); a page that never connected
    // cannot answer, so its window closes at once.
    void request_close(const std::string& label) {
        const std::vector<std::string> connected = config.connected_windows();
        if (std::ranges::find(connected, label) != connected.end()) {
            // The window stays open here; it goes away when a later `destroy` call names it.
            events.emit_to(label, "close-requested", nullptr);
        } else if (GtkWindow* window = find(label)) {
            gtk_widget_destroy(GTK_WIDGET(window));
        }
    }
};

namespace {

using State = DesktopWindowSystem::State;

// The user data of a window's signal handlers. It owns a copy of the label because the spec it
// came from may be gone when a signal fires.
struct WindowLink {
    std::shared_ptr<State> state;
    std::string label;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    const auto* link = static_cast<const WindowLink*>(data);
    // Requests for a new window are refused whatever their target; windows are opened through
    // `create_window` instead.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A navigation without a URI is refused like one that the rule rejects. The log line gets
        // an empty text for it, since a null pointer cannot be formatted as a string.
        if (uri == nullptr || !navigation_allowed(uri, link->state->config.port)) {
            log::warn("Kept window {} on the app's pages instead of {}", link->label,
                      uri == nullptr ? "" : uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    // FALSE leaves the decision to WebKit's default handling, which covers allowed navigations and
    // response decisions.
    return FALSE;
}

// A drag from the file manager is the user's own hand: the files it carries join the window's scope, and
// the page then opens them by path. A drag that started in our own window carries what its page wrote.
void on_drag_data_received(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user) {
    const auto* link = static_cast<const WindowLink*>(user);
    if (gtk_drag_get_source_widget(drag) != nullptr) {
        return;
    }
    gchar** uris = gtk_selection_data_get_uris(data);
    // Null means that the drag carries no URI list, for example when it is plain text.
    if (uris == nullptr) {
        return;
    }
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
        // Local files only: a URI with another host gives none.
        if (gchar* file = g_filename_from_uri(*uri, nullptr, nullptr)) {
            link->state->config.file_dropped(link->label, file);
            g_free(file);
        }
    }
    g_strfreev(uris);
}

// Runs when the user closes the window through the window manager. TRUE stops GTK from destroying
// the window itself, so a connected page has time to answer the close request.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    const auto* link = static_cast<const WindowLink*>(data);
    link->state->request_close(link->label);
    return TRUE;
}

// Each way of closing a window ends here, so this is the one place that removes its entry. The
// callback for "main" comes last, when both the map and the label list no longer hold the window.
void on_destroy(GtkWidget*, gpointer data) {
    const auto* link = static_cast<const WindowLink*>(data);
    link->state->windows.erase(link->label);
    link->state->set_labels();
    if (link->label == "main") {
        link->state->config.main_window_closed();
    }
}

// Runs on the GTK thread and expects a label that is not in use: a second window under the same
// label would replace the first one's entry in the map. GTK owns the top-level window; the map
// keeps a plain pointer that `on_destroy` removes.
void open_window(const std::shared_ptr<State>& state, const WindowSpec& spec) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    // One positive minimum is enough to set the hints; the other side then stays at 0 and is not
    // limited.
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = spec.min_width;
        hints.min_height = spec.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (spec.centered) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    // All windows use the one context, so their pages share cookies, storage and cache.
    GtkWidget* view = webkit_web_view_new_with_context(state->context);
    gtk_container_add(GTK_CONTAINER(window), view);

    // One link serves all the handlers below, so only a single connection may carry `free_link`; a
    // second would delete the link twice.
    auto* link = new WindowLink{state, spec.label};
    const auto free_link = [](gpointer data, GClosure*) { delete static_cast<WindowLink*>(data); };
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), link, nullptr,
                          GConnectFlags{});
    g_signal_connect_data(view, "drag-data-received", G_CALLBACK(on_drag_data_received), link, nullptr,
                          GConnectFlags{});
    g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete), link, nullptr, GConnectFlags{});
    // The link is freed with the last handler that uses it.
    g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), link, free_link, GConnectFlags{});

    // The window is registered before its page starts to load, so requests that name its label can
    // find it by then.
    state->windows[spec.label] = window;
    state->set_labels();
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), state->page_url(spec.url_path).c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
}

// Applies the page's filters ({name, extensions}) to a file chooser.
void add_filters(GtkFileChooser* chooser, const json::Value& options) {
    if (options.kind() != json::Kind::object) {
        return;
    }
    const json::Value* filters = options.as_object().find("filters");
    if (filters == nullptr || filters->kind() != json::Kind::array) {
        return;
    }
    for (const json::Value& filter : filters->as_array()) {
        const std::string* name = option_text(filter, "name");
        const json::Value* extensions =
            filter.kind() == json::Kind::object ? filter.as_object().find("extensions") : nullptr;
        // A filter without an array of extensions is skipped, while one without a name is kept
        // with an empty name.
        if (extensions == nullptr || extensions->kind() != json::Kind::array) {
            continue;
        }
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, name == nullptr ? "" : name->c_str());
        for (const json::Value& extension : extensions->as_array()) {
            if (extension.kind() == json::Kind::string) {
                // The extension comes without a dot: "ino" gives the pattern "*.ino".
                gtk_file_filter_add_pattern(gtk_filter, fmt::format("*.{}", extension.as_string()).c_str());
            }
        }
        // The chooser takes over the new filter's floating reference, so there is nothing to
        // release here.
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

// Carries what a response handler needs after `show_dialog` has returned. The handler takes
// ownership and deletes it, so each link serves one response.
struct DialogLink {
    CommandReply reply;
    bool multiple = false;
    std::string kind;
};

// Answers null when the user cancels, an array of paths when several files may be chosen, and
// otherwise one path. With `multiple` set, a single chosen file still comes as an array of one.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogLink> link(static_cast<DialogLink*>(data));
    json::Value answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        json::Array paths;
        for (GSList* item = files; item != nullptr; item = item->next) {
            paths.emplace_back(static_cast<const char*>(item->data));
        }
        // The chooser hands over both the list and the names in it, so both are freed, after the
        // loop has read them.
        g_slist_free_full(files, g_free);
        if (link->multiple) {
            answer = std::move(paths);
        } else if (!paths.empty()) {
            answer = std::move(paths.front());
        }
    }
    // A native chooser is not a widget that GTK keeps; this drops the reference that `show_dialog`
    // got on creation.
    g_object_unref(dialog);
    link->reply(std::move(answer));
}

// A plain message answers null whichever way it is closed. For the other kinds only Yes or OK
// gives true; No, Cancel and closing the dialog give false.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogLink> link(static_cast<DialogLink*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (link->kind == "message") {
        link->reply(json::Value(nullptr));
        return;
    }
    link->reply(json::Value(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK));
}

// Returns while the dialog is still open; the response handler sends the reply later. If the
// calling window is gone, `parent` is null and the dialog opens without one.
void show_dialog(const std::shared_ptr<State>& state, const DialogRequest& request, CommandReply reply) {
    GtkWindow* parent = state->find(request.window);
    const std::string* title = option_text(request.options, "title");
    if (request.kind == "open" || request.kind == "save") {
        const bool save = request.kind == "save";
        const bool directory = option_flag(request.options, "directory");
        // "save" takes precedence, so the "directory" option matters only when opening.
        const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                            : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                        : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title == nullptr ? (save ? "Save" : "Open") : title->c_str(), parent, action, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        const bool multiple = !save && option_flag(request.options, "multiple");
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (const std::string* path = option_text(request.options, "defaultPath")) {
            const std::filesystem::path given(*path);
            // When saving, "/home/u/blink.ino" gives the folder "/home/u" and the suggested name
            // "blink.ino". A bare "blink.ino" sets the name alone. A path that ends in a slash has
            // no file name and is taken as the folder.
            if (save && given.has_filename()) {
                if (given.has_parent_path()) {
                    gtk_file_chooser_set_current_folder(chooser, given.parent_path().c_str());
                }
                gtk_file_chooser_set_current_name(chooser, given.filename().c_str());
            } else {
                gtk_file_chooser_set_current_folder(chooser, path->c_str());
            }
        }
        add_filters(chooser, request.options);
        auto* link = new DialogLink{std::move(reply), multiple, request.kind};
        g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), link);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        return;
    }
    const std::string* message = option_text(request.options, "message");
    const GtkButtonsType buttons = request.kind == "ask"       ? GTK_BUTTONS_YES_NO
                                   : request.kind == "confirm" ? GTK_BUTTONS_OK_CANCEL
                                                               : GTK_BUTTONS_OK;
    // This "kind" is the page's choice of icon and is separate from `request.kind`, which picks
    // the buttons. Unknown values fall back to the information icon.
    const std::string* kind = option_text(request.options, "kind");
    const GtkMessageType type = kind == nullptr      ? GTK_MESSAGE_INFO
                                : *kind == "warning" ? GTK_MESSAGE_WARNING
                                : *kind == "error"   ? GTK_MESSAGE_ERROR
                                                     : GTK_MESSAGE_INFO;
    // The message is passed as an argument to "%s", so a percent sign in the page's text is shown
    // as it is and not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s",
                                               message == nullptr ? "" : message->c_str());
    if (title != nullptr) {
        gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
    }
    auto* link = new DialogLink{std::move(reply), false, request.kind};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), link);
    gtk_widget_show_all(dialog);
}

}  // namespace

DesktopWindowSystem::DesktopWindowSystem(DesktopConfig config, EventSink& events)
    : m_state(std::make_shared<State>(std::move(config), events)) {
    const std::filesystem::path& folder = m_state->config.website_data_folder;
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", folder.c_str(), "base-cache-directory", (folder / "cache").c_str(), nullptr);
    // The context keeps its own reference to the manager, so the one from its creation can be
    // dropped.
    m_state->context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
}

DesktopWindowSystem::~DesktopWindowSystem() {
    // Iterates over a copy because destroying a window runs `on_destroy`, which erases from the
    // original map. The context is released after the windows that use it.
    for (const auto& [label, window] : std::map(m_state->windows)) {
        gtk_widget_destroy(GTK_WIDGET(window));
    }
    g_object_unref(m_state->context);
}

Result<void> DesktopWindowSystem::open_main_window(const WindowSpec& spec) {
    open_window(m_state, spec);
    return {};
}

std::vector<std::string> DesktopWindowSystem::window_labels() {
    const std::lock_guard lock(m_state->labels_mutex);
    return m_state->labels;
}

// The label is checked twice. The first check gives the caller an error at once; the second runs
// on the main loop, because two calls for "x" can both pass the first before either window is
// open. The later one then does nothing, though its caller was told of success.
Result<void> DesktopWindowSystem::create_window(const WindowSpec& spec) {
    if (m_state->has_label(spec.label)) {
        return fail("a window with label `{}` already exists", spec.label);
    }
    on_main_loop([state = m_state, spec] {
        if (state->find(spec.label) == nullptr) {
            open_window(state, spec);
        }
    });
    return {};
}

namespace {

// Shared path of the methods that act on an existing window. The window may close between the
// label check and the handed-over work, so it is looked up again there and a missing one is
// ignored. `work` is a plain function pointer, so the lambdas passed in cannot capture; they get
// what they need as parameters.
Result<void> with_window(const std::shared_ptr<State>& state, const std::string& label,
                         void (*work)(const std::shared_ptr<State>&, const std::string&, GtkWindow*)) {
    if (!state->has_label(label)) {
        return fail("window not found");
    }
    on_main_loop([state, label, work] {
        if (GtkWindow* window = state->find(label)) {
            work(state, label, window);
        }
    });
    return {};
}

}  // namespace

Result<void> DesktopWindowSystem::show(const std::string& label) {
    return with_window(m_state, label, [](const auto&, const auto&, GtkWindow* window) {
        gtk_widget_show_all(GTK_WIDGET(window));
        // Showing alone may leave the window behind others or minimized; presenting also raises
        // it.
        gtk_window_present(window);
    });
}

Result<void> DesktopWindowSystem::set_focus(const std::string& label) {
    return with_window(m_state, label,
                       [](const auto&, const auto&, GtkWindow* window) { gtk_window_present(window); });
}

Result<void> DesktopWindowSystem::close(const std::string& label) {
    return with_window(m_state, label,
                       [](const std::shared_ptr<State>& state, const std::string& name, GtkWindow*) {
                           // Goes the same way as the window manager's close button, so a
                           // connected page may keep its window open. `destroy` does not ask.
                           state->request_close(name);
                       });
}

Result<void> DesktopWindowSystem::destroy(const std::string& label) {
    return with_window(m_state, label, [](const auto&, const auto&, GtkWindow* window) {
        gtk_widget_destroy(GTK_WIDGET(window));
    });
}

Result<void> DesktopWindowSystem::toggle_maximize(const std::string& label) {
    return with_window(m_state, label, [](const auto&, const auto&, GtkWindow* window) {
        if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
        } else {
            gtk_window_maximize(window);
        }
    });
}

void DesktopWindowSystem::run_dialog(DialogRequest request, CommandReply reply) {
    // `mutable` lets the reply be moved out of the lambda, so the lambda is good for one run.
    on_main_loop([state = m_state, request = std::move(request), reply = std::move(reply)]() mutable {
        show_dialog(state, request, std::move(reply));
    });
}

namespace {

std::unique_ptr<WindowSystem> make_window_system(DesktopConfig config, EventSink& events) {
    return std::make_unique<DesktopWindowSystem>(std::move(config), events);
}

Result<void> open_main_window(WindowSystem& windows, const WindowSpec& spec) {
    // The cast is unchecked: `windows` must be the object that `make_window_system` returned.
    return static_cast<DesktopWindowSystem&>(windows).open_main_window(spec);
}

}  // namespace

}  // namespace zarn::app::shell

extern "C" {
// Found by name when the program loads the module.
__attribute__((visibility("default"))) extern const zarn::app::shell::DesktopModule zarn_desktop_module;
// A namespace-scope constant has internal linkage by default; the `extern` declaration above gives
// this one a symbol that can be looked up. The functions are matched to the struct's fields by
// position. The display must be connected before the other two are called, since they use GTK and
// WebKit.
const zarn::app::shell::DesktopModule zarn_desktop_module{
    zarn::app::shell::connect_display,
    zarn::app::shell::make_window_system,
    zarn::app::shell::open_main_window,
};
}
