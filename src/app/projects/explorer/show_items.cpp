// The file manager service of the desktop (org.freedesktop.FileManager1), reached over D-Bus with GIO.
// Kept in this one file so that GLib's headers stay out of the rest of the program.

#include <gio/gio.h>

#include <memory>
#include <string>

#include "app/projects/explorer/file_manager.hpp"

namespace zarn::app::projects {

namespace {

// Long enough for a file manager that the bus starts on demand to take the call.
constexpr int k_call_timeout_ms = 5000;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct TextFree {
    void operator()(gchar* text) const { g_free(text); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using OwnedError = std::unique_ptr<GError, ErrorFree>;

// An empty address takes the session bus, over a connection GIO shares within the process; any
// other address opens a connection of its own. On failure the result is null and `error` holds the
// reason.
Connection connect(std::string_view bus_address, OwnedError& error) {
    GError* raw = nullptr;
    GDBusConnection* connection = nullptr;
    if (bus_address.empty()) {
        connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    } else {
        // The C call needs a null-terminated string, which a string view does not promise.
        const std::string address(bus_address);
        // The message bus flag makes GIO register with the bus on connecting, which a call to a
        // named service needs.
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &raw);
    }
    error.reset(raw);
    return Connection(connection);
}

}  // namespace

Result<void> show_item_selected(const std::filesystem::path& path, std::string_view bus_address) {
    OwnedError error;
    const Connection bus = connect(bus_address, error);
    if (!bus) {
        return fail("no session bus: {}", error ? error->message : "unknown error");
    }
    GError* raw = nullptr;
    // GLib converts only absolute paths, so a relative one ends in the error below.
    const std::unique_ptr<gchar, TextFree> uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    error.reset(raw);
    if (!uri) {
        return fail("{}", error ? error->message : "the path has no file address");
    }
    // The list holds one URI. `g_variant_new` below ends the builder and the call takes over the
    // floating result, so neither is freed here.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri.get());
    raw = nullptr;
    const std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, &raw));
    error.reset(raw);
    // A reply with no values in it is still non-null; null means a timeout or a D-Bus error.
    if (!reply) {
        return fail("{}", error ? error->message : "the file manager did not answer");
    }
    return {};
}

}  // namespace zarn::app::projects
