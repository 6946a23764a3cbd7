// The GLib side of the shell, which a headless run needs too; GTK and WebKitGTK stay in the desktop
// module.
#include "app/shell/main_loop.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

namespace zarn::app::shell {

// Always later: g_main_context_invoke would run it at once on whichever thread finds the context
// unowned, such as before the loop starts or after it ends.
void on_main_loop(std::function<void()> work) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

struct MainLoop::State {
    GMainLoop* loop = nullptr;
    guint sigint = 0;
    guint sigterm = 0;
};

MainLoop::MainLoop() : m_state(std::make_unique<State>()) {
    m_state->loop = g_main_loop_new(nullptr, FALSE);
    const auto stop = [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_CONTINUE;
    };
    m_state->sigint = g_unix_signal_add(SIGINT, stop, m_state->loop);
    m_state->sigterm = g_unix_signal_add(SIGTERM, stop, m_state->loop);
}

MainLoop::~MainLoop() {
    g_source_remove(m_state->sigint);
    g_source_remove(m_state->sigterm);
    g_main_loop_unref(m_state->loop);
}

void MainLoop::run() {
    g_main_loop_run(m_state->loop);
}

void MainLoop::quit() {
    // Also ends a loop that has not started yet: the quit waits in the context's queue.
    GMainLoop* loop = g_main_loop_ref(m_state->loop);
    on_main_loop([loop] {
        g_main_loop_quit(loop);
        g_main_loop_unref(loop);
    });
}

Result<void> open_with_system(const std::string& url) {
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
    GError* error = nullptr;
    // Without DO_NOT_REAP GLib reaps the child itself.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
        std::string text = error->message;
        g_error_free(error);
        return fail("Failed to open {}: {}", url, text);
    }
    return {};
}

}  // namespace zarn::app::shell
