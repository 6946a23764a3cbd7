/*
 * Turns command-line arguments into a queue of project opens and gives the page commands to work
 * it off. queue_startup_project_opens keeps the arguments that name a project document, drops
 * repeats and gives each open an id; ProjectOpenState holds such entries under a mutex. Draining
 * returns the entries but leaves them in place, so they come back on the next drain until the page
 * acknowledges their ids. The two prepare commands do not touch that state and differ only in the
 * form of their error.
 */
#include "app/projects/opens/pending_opens.hpp"

#include "app/projects/document/project_document.hpp"
#include "app/projects/opens/open_preparation.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

#include "base/log/app_logger.hpp"
#include "base/path_text/file_url.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;
using path_text::file_url_path;
using path_text::percent_decoded;
using path_text::url_scheme;

namespace {

std::string_view before_fragment(std::string_view text) {
    // Without a "#", find gives npos and the whole text is kept.
    return text.substr(0, text.find('#'));
}

// The value of a zarn: link's first "path" parameter.
std::optional<std::string> zarn_link_path(std::string_view url) {
    const std::size_t question = url.find('?');
    if (question == std::string_view::npos) {
        return std::nullopt;
    }
    // The query "x=1&PATH=%2Fa.zarn#top" gives "/a.zarn": the fragment is cut first, then the
    // pairs are tried from left to right.
    std::string_view query = before_fragment(url.substr(question + 1));
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t equals = pair.find('=');
        // The key is decoded before it is compared, so an escaped or upper-case "path" matches
        // too.
        if (text::to_ascii_lowercase(percent_decoded(pair.substr(0, equals), true)) == "path") {
            // A "path" without "=" gives an empty string and not nullopt, so the caller does not
            // fall back to the link's own text.
            return equals == std::string_view::npos ? std::string{}
                                                    : percent_decoded(pair.substr(equals + 1), true);
        }
        // After the last pair the query becomes empty, which ends the loop.
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    }
    return std::nullopt;
}

// Components without empty or "." ones: the form two equal paths share.
std::vector<std::string> path_components(const fs::path& path) {
    // "/a//b/./c.zarn" and "/a/b/c.zarn" give the same list. The file system is not asked, so ".."
    // stays and a symbolic link differs from its target.
    std::vector<std::string> components;
    for (const fs::path& component : path) {
        if (!component.empty() && component != ".") {
            components.push_back(component.string());
        }
    }
    return components;
}

}  // namespace

// Returns a copy, so callers can walk the entries without holding the lock.
std::vector<PendingProjectOpen> ProjectOpenState::pending() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

// An id that matches no entry changes nothing, so acknowledging twice does no harm.
void ProjectOpenState::acknowledge(std::string_view request_id) {
    const std::string_view id = text::trim_white_space(request_id);
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](const PendingProjectOpen& entry) { return entry.request_id == id; });
}

// Returns nullopt for whatever is not a project document, including options, which start with "-".
// The file need not exist; that is left to preparation. The trimmed and unquoted views point into
// the repaired copy, which has to live as long as they do.
std::optional<fs::path> project_path_of_argument(std::string_view argument, const fs::path& base_directory) {
    const std::string valid = text::to_valid_utf8(argument);
    const std::string_view trimmed = text::trim_white_space(valid);
    const std::string_view unquoted = without_matching_quotes(trimmed);
    if (unquoted.empty() || unquoted.front() == '-') {
        return std::nullopt;
    }
    std::string candidate(unquoted);
    // With another scheme the candidate stays the argument itself, and the extension check
    // decides.
    if (const std::optional<std::string> scheme = url_scheme(unquoted)) {
        // A URL that names no local file falls back to its own text.
        if (*scheme == "file") {
            candidate = file_url_path(unquoted).value_or(candidate);
        } else if (*scheme == "zarn") {
            candidate = zarn_link_path(unquoted).value_or(candidate);
        }
    }
    fs::path path(candidate);
    // Checked after the URL is decoded, so a link is judged by the path it carries and not by its
    // own ending.
    if (!has_project_document_extension(path)) {
        return std::nullopt;
    }
    return path.is_absolute() ? path : base_directory / path;
}

std::string random_request_id() {
    Result<uuid::Uuid> id = uuid::random_uuid_v4();
    if (!id) {
        // Without system randomness the opens still need distinct ids within this run.
        log::warn("[ProjectOpen] No random request id: {}", id.error().message);
        // Static and atomic, so calls from several threads still get different numbers. The first
        // one used is 1.
        static std::atomic<std::uint64_t> counter{0};
        std::array<std::uint8_t, 16> bytes{};
        const std::uint64_t value = ++counter;
        for (std::size_t index = 0; index < 8; ++index) {
            // The low byte goes last: 258 puts 2 into byte 15 and 1 into byte 14. Counting from
            // that end keeps small numbers clear of the version and variant bits in bytes 6 and 8.
            bytes[15 - index] = static_cast<std::uint8_t>(value >> (8 * index));
        }
        return uuid::to_hyphenated_text(uuid::uuid_v4_from_random_bytes(bytes));
    }
    return uuid::to_hyphenated_text(*id);
}

// Paths are collected first and ids made afterwards, so a skipped argument uses up no id. The
// opens keep the order in which their paths first appear.
std::vector<PendingProjectOpen> queue_startup_project_opens(std::span<const std::string> arguments,
                                                            const fs::path& base_directory,
                                                            const RequestIdSource& make_request_id) {
    std::vector<fs::path> paths;
    std::vector<std::vector<std::string>> seen;
    for (const std::string& argument : arguments) {
        std::optional<fs::path> path = project_path_of_argument(argument, base_directory);
        if (!path) {
            continue;
        }
        std::vector<std::string> components = path_components(*path);
        // Compared by components, so two spellings of one path queue a single open, under the
        // first spelling.
        if (std::find(seen.begin(), seen.end(), components) != seen.end()) {
            continue;
        }
        seen.push_back(std::move(components));
        paths.push_back(std::move(*path));
    }
    std::vector<PendingProjectOpen> opens;
    for (const fs::path& path : paths) {
        opens.push_back({make_request_id(),
                         path_text::strip_verbatim_path_prefix(text::to_valid_utf8(path.string())),
                         std::string(k_cold_start_source)});
    }
    return opens;
}

json::Value serialize_pending_project_open(const PendingProjectOpen& open) {
    json::Object object;
    object.set("requestId", json::Value(open.request_id));
    object.set("path", json::Value(open.path));
    object.set("source", json::Value(open.source));
    return json::Value(std::move(object));
}

// Two of the bodies hold a reference to the state, which must outlive the returned map.
dispatch::CommandBodies project_open_command_bodies(ProjectOpenState& state) {
    return {
        {"prepare_project_open_v2",
         [](const dispatch::BodyInput& input) -> dispatch::CommandOutcome {
             auto prepared = prepare_project_open_v2(input.arguments.text("path"));
             if (!prepared) {
                 return std::unexpected(project_open_error_to_value(prepared.error()));
             }
             return serialize_prepared_project_open(*prepared);
         }},
        {"prepare_project_open",
         [](const dispatch::BodyInput& input) -> dispatch::CommandOutcome {
             auto prepared = prepare_project_open_v2(input.arguments.text("path"));
             if (!prepared) {
                 // Only the message is passed on; the code, parameters and raw cause are dropped
                 // in this form.
                 return std::unexpected(json::Value(prepared.error().message));
             }
             return serialize_prepared_project_open(*prepared);
         }},
        // The opens the command line named come from outside the page: each document joins the scope of
        // the window that takes them, that one file alone, as a file picked in a dialog does.
        {"drain_pending_project_opens",
         [&state](const dispatch::BodyInput& input) -> dispatch::CommandOutcome {
             json::Array opens;
             // The loop walks a snapshot, so the state's lock is not held while the page scope is
             // changed. Each file joins the scope before the answer that names it is returned.
             for (const PendingProjectOpen& open : state.pending()) {
                 input.context.page_scope->add_picked(
                     input.window, shell::PickedPath{open.path, shell::PickedPath::Kind::file});
                 opens.push_back(serialize_pending_project_open(open));
             }
             return json::Value(std::move(opens));
         }},
        {"acknowledge_project_open",
         [&state](const dispatch::BodyInput& input) -> dispatch::CommandOutcome {
             // Answers null whether or not an entry had that id.
             state.acknowledge(input.arguments.text("requestId"));
             return json::Value{};
         }},
    };
}

}  // namespace zarn::app::projects
