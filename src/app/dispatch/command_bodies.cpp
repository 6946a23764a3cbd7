/*
 * Implements the greeting, update, storage and system-path commands and keeps the table that maps
 * their names to functions. A body takes its decoded arguments and the shared `CommandContext`
 * from `BodyInput` and returns a JSON value or a rejection; `from_result` and `reject` bring
 * internal errors into that form. The update bodies leave flags in the shared update state, while
 * the reminder preference lives in a file below the product root that one body writes and another
 * reads back.
 */
#include "app/dispatch/command_bodies.hpp"

#include <system_error>

#include <fmt/format.h>

#include "app/dispatch/storage_relocation.hpp"
#include "app/dispatch/system_paths.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/version/version.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::dispatch {
namespace {

constexpr std::size_t k_preferences_size_limit = 1024 * 1024;

// Only the error's message reaches the caller, as a JSON text; whatever else the error holds is
// dropped here.
CommandOutcome from_result(Result<json::Value> result) {
    if (!result) {
        return std::unexpected(json::Value{result.error().message});
    }
    return std::move(*result);
}

CommandOutcome reject(std::string_view text) {
    return std::unexpected(json::Value{text});
}

CommandOutcome greet(const BodyInput& input) {
    // Built in one block: the name may be most of a large message.
    constexpr std::string_view k_before = "Hello, ";
    constexpr std::string_view k_after = "! Zarn LAB is listening.";
    const std::string_view name = input.arguments.text("name");
    std::string text;
    // For the name `Ada` this reserves 7 + 3 + 24 = 34 bytes.
    text.reserve(k_before.size() + name.size() + k_after.size());
    text.append(k_before).append(name).append(k_after);
    return json::Value{std::move(text)};
}

CommandOutcome app_update_cancel(const BodyInput& input) {
    input.context.update.cancel_requested.store(true);
    return json::Value{};
}

CommandOutcome app_update_home(const BodyInput& input) {
    // Checked before any flag is stored, so a call from another window changes nothing.
    if (input.window != "main") {
        return reject(k_update_main_window_only);
    }
    bool home = input.arguments.flag("home");
    input.context.update.home_page_active.store(home);
    // Leaving the page also requests a cancel; coming back with `home` true does not withdraw a
    // request already set.
    if (!home) {
        input.context.update.cancel_requested.store(true);
    }
    return json::Value{};
}

CommandOutcome app_update_status(const BodyInput& input) {
    json::Object status;
    status.set("currentVersion", json::Value{version::k_application_version});
    status.set("suppressReminders", json::Value{read_update_reminders_suppressed(input.context.paths)});
    return json::Value{std::move(status)};
}

CommandOutcome app_update_preferences(const BodyInput& input) {
    Result<std::filesystem::path> folder = resolve_updates_dir(input.context.paths);
    if (!folder) {
        return reject(folder.error().message);
    }
    json::Object preferences;
    // The document is written whole from this one member, so a further preference must be set here
    // too, or the next save drops it.
    preferences.set("suppressReminders", json::Value{input.arguments.flag("suppressReminders")});
    std::string text = json::write(json::Value{std::move(preferences)});
    if (auto written = platform::fs::write_file_atomically(*folder / "preferences.json", text); !written) {
        return reject(written.error().message);
    }
    return json::Value{};
}

CommandOutcome app_storage_status(const BodyInput& input) {
    return from_result(storage_status(input.context.environment));
}

CommandOutcome app_storage_plan(const BodyInput& input) {
    return from_result(
        storage_plan(input.context, input.arguments.text("target"), input.arguments.flag("includeExternal")));
}

CommandOutcome app_storage_schedule(const BodyInput& input) {
    return from_result(storage_schedule(input.context, input.arguments.text("target"),
                                        input.arguments.flag("includeExternal")));
}

CommandOutcome app_storage_cancel(const BodyInput& input) {
    return from_result(storage_cancel(input.context));
}

CommandOutcome system_paths(const BodyInput& input) {
    return from_result(get_system_paths(input.context.paths));
}

}  // namespace

// The keys must equal the names in the command table. The plan, schedule and cancel bodies are
// marked blocking; the others are plain callables and default to `BodyPool::task`.
const CommandBodies& command_bodies() {
    static const CommandBodies bodies{
        {"greet", greet},
        {"app_update_cancel", app_update_cancel},
        {"app_update_home", app_update_home},
        {"app_update_status", app_update_status},
        {"app_update_preferences", app_update_preferences},
        {"app_storage_status", app_storage_status},
        {"app_storage_plan", blocking_body(app_storage_plan)},
        {"app_storage_schedule", blocking_body(app_storage_schedule)},
        {"app_storage_cancel", blocking_body(app_storage_cancel)},
        {"get_system_paths", system_paths},
    };
    return bodies;
}

CommandBodies merge_command_bodies(std::initializer_list<const CommandBodies*> tables) {
    CommandBodies merged;
    for (const CommandBodies* table : tables) {
        // `insert` skips a key already present, so the earlier table in the list wins. Keys are
        // views: the names they point at must outlive the merged map.
        merged.insert(table->begin(), table->end());
    }
    return merged;
}

std::string not_available_text(std::string_view name) {
    return fmt::format("Command {} is not available yet", name);
}

Result<std::filesystem::path> resolve_updates_dir(const ApplicationPaths& paths) {
    std::filesystem::path folder = ZARN_TRY(paths.product_root()) / "updates";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // `create_directories` returns false for a folder that already exists, so success is read from
    // the error code instead.
    if (error) {
        return fail(error.message());
    }
    return folder;
}

// Looking the preference up also creates the updates folder if it is missing.
bool read_update_reminders_suppressed(const ApplicationPaths& paths) {
    Result<std::filesystem::path> folder = resolve_updates_dir(paths);
    if (!folder) {
        return false;
    }
    Result<std::string> text =
        platform::fs::read_regular_file_bounded(*folder / "preferences.json", k_preferences_size_limit);
    if (!text) {
        return false;
    }
    Result<json::Value> document = json::parse(*text, json::Utf8Check::strings_taken);
    if (!document || document->kind() != json::Kind::object) {
        return false;
    }
    const json::Value* value = document->as_object().find("suppressReminders");
    // A text "true" is not a boolean and so gives false, as does an absent member.
    return value && value->kind() == json::Kind::boolean && value->as_bool();
}

}  // namespace zarn::app::dispatch
