/*
 * Runs file and folder picks for pages that have no native dialog. `open` stores a pick with its
 * reply and sends the window an address; the document shown there uses the pick's secret in `call`
 * to read the request, browse folders, and choose or cancel. One mutex guards the pending picks
 * and the remembered folders. A pick leaves the list through `take`, which yields its reply under
 * the lock, and the reply is called only after the lock is released, so it can come back into this
 * class.
 */
#include "app/shell/served_picker.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "app/shell/folder_browser.hpp"
#include "app/shell/request_checks.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"

namespace zarn::app::shell {

PickerAnswer refused_answer(unsigned status, std::string text) {
    json::Object body;
    body.set("error", std::move(text));
    return PickerAnswer{status, json::Value(std::move(body))};
}

namespace {

PickerAnswer done() {
    return PickerAnswer{200, json::Value(json::Object{})};
}

// A missing key or a value that is no boolean, such as the text "true", counts as false. `options`
// has to be an object, which `open` ensures before a pick is stored.
bool flag(const json::Value& options, std::string_view key) {
    const json::Value* value = options.as_object().find(key);
    return value != nullptr && value->kind() == json::Kind::boolean && value->as_bool();
}

// Any request kind other than "save" is treated as an open dialog, and its `directory` option then
// decides between a folder and files. A save request ignores that option.
std::string pick_kind(const DialogRequest& request) {
    if (request.kind == "save") {
        return "save";
    }
    return flag(request.options, "directory") ? "folder" : "open";
}

// What the picker shows of the page's options; the page's texts are only shown there.
json::Value shown_request(const std::string& kind, const json::Value& options) {
    json::Object shown;
    shown.set("kind", kind);
    // Uses the same rule as `chosen_answer`: a folder or save pick that asks for `multiple` is
    // shown as single, because more than one path would be refused there.
    shown.set("multiple", kind == "open" && flag(options, "multiple"));
    for (const std::string_view key : {"title", "defaultPath"}) {
        if (const std::string* text = json::find_string(options, key)) {
            shown.set(std::string(key), *text);
        }
    }
    const json::Value* filters = options.as_object().find("filters");
    // The document gets an array here even when the page sent no filters or something else in
    // their place.
    shown.set("filters", filters != nullptr && filters->kind() == json::Kind::array ? *filters : json::Value(json::Array{}));
    return json::Value(std::move(shown));
}

// What makes picks alike for where the next one starts: the pick's kind and the extensions it asks for.
std::string pick_key(const std::string& kind, const json::Value& options) {
    // Built as the kind followed by one line per extension: an open pick for png and jpg gives
    // "open\npng\njpg". Filter names do not count, but the order of the extensions does.
    std::string key = kind;
    const json::Value* filters = options.as_object().find("filters");
    if (filters == nullptr || filters->kind() != json::Kind::array) {
        return key;
    }
    for (const json::Value& filter : filters->as_array()) {
        const json::Value* extensions = filter.kind() == json::Kind::object ? filter.as_object().find("extensions") : nullptr;
        if (extensions == nullptr || extensions->kind() != json::Kind::array) {
            // A malformed filter adds nothing to the key and does not fail the pick.
            continue;
        }
        for (const json::Value& extension : extensions->as_array()) {
            if (extension.kind() == json::Kind::string) {
                key += "\n" + extension.as_string();
            }
        }
    }
    return key;
}

}  // namespace

ServedPicker::ServedPicker(EventSink& events, std::uint16_t port, ShellFolders folders)
    : m_events(events), m_port(port), m_folders(std::move(folders)) {}

void ServedPicker::open(DialogRequest request, CommandReply reply) {
    // The helpers above read the options as an object, so anything else is replaced by an empty
    // one, which means a single file with no filters.
    if (request.options.kind() != json::Kind::object) {
        request.options = json::Object{};
    }
    auto id = make_launch_token();
    auto secret = make_launch_token();
    if (!id || !secret) {
        // Reports the token that failed: the secret's error when the id was made, otherwise the
        // id's.
        reply(std::unexpected(json::Value((id ? secret : id).error().message)));
        return;
    }
    std::string kind = pick_kind(request);
    // Answers the window's earlier pick with null. It has to run before the push, since it
    // searches by window and could otherwise cancel the new pick.
    end_window(request.window);
    const std::string window = request.window;
    {
        const std::lock_guard lock(m_mutex);
        // Stored before the address is sent, so a document that loads at once finds its pick. The
        // id is copied because the address below still needs it.
        m_pending.push_back(Pending{*id, std::move(*secret), window, std::move(kind), std::move(request.options),
                                    std::move(reply)});
    }
    json::Object shown;
    shown.set("url", fmt::format("{}{}?pick={}", site_origin(Site::picker, m_port), k_picker_path, *id));
    m_events.emit_to(window, k_picker_event, json::Value(std::move(shown)));
}

void ServedPicker::end_window(const std::string& window) {
    CommandReply reply;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = std::ranges::find(m_pending, window, &Pending::window);
        if (found == m_pending.end()) {
            return;
        }
        // The reply is moved out under the lock and called after it, so a reply that opens another
        // pick does not block on the mutex.
        reply = take(*found);
    }
    reply(json::Value(nullptr));
}

std::optional<std::string> ServedPicker::secret_of(std::string_view pick) const {
    const std::lock_guard lock(m_mutex);
    const auto found = std::ranges::find_if(m_pending, [&](const Pending& pending) { return token_matches(pick, pending.id); });
    if (found == m_pending.end()) {
        return std::nullopt;
    }
    return found->secret;
}

// The pointer refers to an element of `m_pending`, so it holds only while the lock is kept and the
// list is unchanged.
ServedPicker::Pending* ServedPicker::find_by_secret(std::string_view secret) {
    const auto found =
        std::ranges::find_if(m_pending, [&](const Pending& pending) { return token_matches(secret, pending.secret); });
    return found == m_pending.end() ? nullptr : &*found;
}

// The pick must still be in the list, as the search result is used unchecked. `pending` is
// normally the very element erased here, so callers must not touch it afterwards.
CommandReply ServedPicker::take(const Pending& pending) {
    const auto found = std::ranges::find(m_pending, pending.id, &Pending::id);
    CommandReply reply = std::move(found->reply);
    m_pending.erase(found);
    return reply;
}

PickerAnswer ServedPicker::call(std::string_view name, std::string_view secret, std::string_view body) {
    auto args = json::parse(body.empty() ? std::string_view("{}") : body);
    if (!args || args->kind() != json::Kind::object) {
        return refused_answer(400, "the picker's call is not a JSON object");
    }
    // Declared outside the locked block so that both outlive it: they are filled under the lock
    // and used once it is released.
    CommandReply reply;
    json::Value answer;
    {
        const std::lock_guard lock(m_mutex);
        Pending* pending = find_by_secret(secret);
        if (pending == nullptr) {
            return refused_answer(403, "Forbidden");
        }
        // Reading the request leaves the pick pending, so a reloaded document can ask again.
        if (name == "request") {
            json::Value shown = shown_request(pending->kind, pending->options);
            const auto last = m_last_folders.find(pick_key(pending->kind, pending->options));
            if (last != m_last_folders.end()) {
                shown.as_object().set("lastFolder", last->second);
            }
            return PickerAnswer{200, std::move(shown)};
        }
        if (name == "browse") {
            // The home comes first, then the project roots when a source for them was given.
            std::vector<std::filesystem::path> places{m_folders.home};
            if (m_folders.project_roots) {
                std::ranges::copy(m_folders.project_roots(), std::back_inserter(places));
            }
            auto listing = browse_folder(*args, browse_roots(places));
            if (!listing) {
                return refused_answer(400, listing.error().as_string());
            }
            // The home goes through `browse_roots` like the shortcuts do, so both are spelled the
            // same way. When nothing comes back for it, the document gets null.
            const auto home = browse_roots(std::span(&m_folders.home, 1));
            listing->as_object().set("home", home.empty() ? json::Value(nullptr) : json::Value(home.front().string()));
            return PickerAnswer{200, std::move(*listing)};
        }
        if (name == "cancel") {
            answer = json::Value(nullptr);
        } else if (name == "choose") {
            auto chosen = chosen_answer(*pending, *args);
            if (!chosen) {
                // A refused choice returns before `take`, so the pick stays open and the user can
                // choose again.
                return refused_answer(400, std::move(chosen.error()));
            }
            answer = std::move(*chosen);
            // Has to run before `take`, which erases the pick whose kind and options form the key.
            keep_last_folder(*pending, answer);
        } else {
            return refused_answer(404, fmt::format("unknown picker call `{}`", name));
        }
        reply = take(*pending);
    }
    reply(std::move(answer));
    return done();
}

void ServedPicker::keep_last_folder(const Pending& pending, const json::Value& answer) {
    // `chosen_answer` refuses an empty choice, so the array has a first element. With several
    // files chosen, the first one alone decides the folder.
    const json::Value& first = answer.kind() == json::Kind::array ? answer.as_array().front() : answer;
    const std::filesystem::path picked = first.as_string();
    // A folder pick keeps the folder itself, a file or save pick its parent: "/home/u/a.png" is
    // remembered as "/home/u".
    m_last_folders[pick_key(pending.kind, pending.options)] =
        (pending.kind == "folder" ? picked : picked.parent_path()).string();
}

std::expected<json::Value, std::string> ServedPicker::chosen_answer(const Pending& pending, const json::Value& args) {
    const json::Value* paths = args.as_object().find("paths");
    if (paths == nullptr || paths->kind() != json::Kind::array ||
        !std::ranges::all_of(paths->as_array(), [](const json::Value& path) { return path.kind() == json::Kind::string; })) {
        return std::unexpected("missing argument `paths`");
    }
    const bool many = pending.kind == "open" && flag(pending.options, "multiple");
    const std::size_t count = paths->as_array().size();
    // Zero paths are refused for every kind, and two paths for a single pick give "2 paths chosen
    // for one pick".
    if (count == 0 || (!many && count != 1)) {
        return std::unexpected(fmt::format("{} paths chosen for one pick", count));
    }
    const PickKind kind = pending.kind == "folder" ? PickKind::folder
                          : pending.kind == "save" ? PickKind::save
                                                   : PickKind::file;
    json::Array picked;
    for (const json::Value& path : paths->as_array()) {
        // One path that may not be picked fails the whole choice, so the dialog is never answered
        // with part of it.
        auto taken = pick_in_browser(path.as_string(), kind);
        if (!taken) {
            return std::unexpected(std::move(taken.error()));
        }
        picked.emplace_back(taken->path.string());
    }
    // A pick that allows several files is answered with an array even when one was chosen; other
    // picks get a plain string.
    if (many) {
        return json::Value(std::move(picked));
    }
    return std::move(picked.front());
}

}  // namespace zarn::app::shell
