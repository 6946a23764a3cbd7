/*
 * Turns a page's facility calls into work on windows, dialogs, files, paths, events and the URL
 * opener, and answers with a JSON value or a JSON error text. `handle` is the gate: it tests the
 * permission, makes sure the arguments are an object, then routes by facility. The other
 * operations return a result that `handle` passes to `reply`, while a dialog carries `reply` along
 * and answers when the window system does. A file operation runs in two steps: the shared
 * `PageScope` resolves the path for the calling window, then `fs_op_on_checked_path` works on that
 * resolved path. Paths picked in a dialog are added to the same scope, so an earlier dialog
 * decides what later file calls of that window may reach.
 */
#include "app/shell/facilities.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <iterator>
#include <cerrno>

#include <fmt/format.h>

#include "base/json/members.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/path_guard.hpp"

namespace zarn::app::shell {

namespace {

namespace disk = platform::fs::disk;

// Large enough for any project file or export the page reads.
constexpr std::size_t k_max_read_bytes = 256u * 1024 * 1024;

// A missing key and a value of another kind both read as false, so neither the text "true" nor the
// number 1 switches an option on. `args` has to be an object already, which `handle` sees to.
bool bool_arg(const json::Value& args, std::string_view key) {
    const json::Value* value = args.as_object().find(key);
    return value != nullptr && value->kind() == json::Kind::boolean && value->as_bool();
}

// Reads a size the page sent, with 100000 as the upper bound: 250000 gives 100000, 640.9 gives 640
// and -3.5 gives 0. A missing key or a value of another kind gives `fallback`, which is not
// bounded itself.
int int_arg(const json::Value& args, std::string_view key, int fallback) {
    const json::Value* value = args.as_object().find(key);
    if (value == nullptr) {
        return fallback;
    }
    switch (value->kind()) {
        case json::Kind::u64:
            // The bound is applied at 64 bits, before the narrowing: 4294967297 would otherwise
            // wrap to 1 as an int.
            return static_cast<int>(std::min<std::uint64_t>(value->as_u64(), 100000));
        case json::Kind::f64:
            return static_cast<int>(std::clamp(value->as_f64(), 0.0, 100000.0));
        default:
            return fallback;
    }
}

// The error side of a `CommandResult` is a JSON value too, so a refusal is a JSON text rather than
// an error object.
CommandResult refuse(std::string text) {
    return std::unexpected(json::Value(std::move(text)));
}

// For operations that have nothing to tell but success: null when done, and on failure the error's
// message alone.
CommandResult from_result(const Result<void>& result) {
    if (!result) {
        return refuse(result.error().message);
    }
    return json::Value(nullptr);
}

// The same words also answer an argument of the wrong kind where the caller tests for it, as
// `join` does when `paths` is no array.
CommandResult missing_arg(std::string_view key) {
    return refuse(fmt::format("missing argument `{}`", key));
}

// The three flags are independent. A listing sets two of them for a link to a file (`isFile` and
// `isSymlink`), and an entry that is none of the three kinds has them all false.
json::Value entry_kinds(bool file, bool directory, bool link) {
    json::Object kinds;
    kinds.set("isFile", file);
    kinds.set("isDirectory", directory);
    kinds.set("isSymlink", link);
    return kinds;
}

// The entries of a folder at a checked path, listed through the folder opened with no link on the way;
// an entry's kinds follow its own link, as a listing shows them.
CommandResult read_resolved_folder(const std::filesystem::path& path) {
    // The folder stays open through the loop below, so each entry is looked at by its name within
    // this very folder, not by a path that could lead elsewhere by then.
    auto folder = platform::fs::open_resolved_folder(path);
    if (!folder) {
        return refuse(fmt::format("failed to read directory {}: {}", path.string(), folder.error().text()));
    }
    auto listed = platform::fs::list_folder_entries(*folder, path);
    if (!listed) {
        return refuse(fmt::format("failed to read directory {}: {}", path.string(), listed.error().message));
    }
    json::Array entries;
    for (const platform::fs::FolderEntry& item : *listed) {
        const std::string name = item.path.filename().string();
        struct stat target {};
        // A link whose target cannot be looked at, such as a dangling one, counts as missing here
        // but is still listed, with `isSymlink` true and the other two false.
        const disk::Kind reached = disk::look(folder->get(), name.c_str(), target, 0) == 0
                                       ? disk::kind_of(target.st_mode)
                                       : disk::Kind::missing;
        // The first two flags tell what the name leads to, the third what the entry itself is: a
        // link to a folder is `isDirectory` and `isSymlink` at once.
        json::Value entry =
            entry_kinds(reached == disk::Kind::file, reached == disk::Kind::folder, item.kind == disk::Kind::link);
        entry.as_object().set("name", name);
        entries.push_back(std::move(entry));
    }
    return json::Value(std::move(entries));
}

// The "stat" answer for the entry a look at the path itself told.
json::Value entry_record(const struct stat& info) {
    // One look decides the three flags, so at most one is true here, unlike in a folder listing.
    const disk::Kind kind = disk::kind_of(info.st_mode);
    json::Value record = entry_kinds(kind == disk::Kind::file, kind == disk::Kind::folder, kind == disk::Kind::link);
    // Only an ordinary file reports its byte count. For a folder or a link the size is 0, although
    // the system keeps a number for those as well.
    record.as_object().set("size", kind == disk::Kind::file ? json::Value(static_cast<std::uint64_t>(info.st_size))
                                                            : json::Value(0));
    const std::timespec modified = platform::fs::identity_of(info).modified;
    // Milliseconds since the epoch, with the rest cut off: 1000 s and 500000000 ns give 1000500.
    // The seconds are 64 bits wide before they are multiplied, which leaves room for the factor.
    record.as_object().set("mtime", std::int64_t{modified.tv_sec} * 1000 + modified.tv_nsec / 1000000);
    return record;
}

// The extensions of a save dialog's filters ({name, extensions}), in order.
std::vector<std::string> filter_extensions(const json::Value& options) {
    // Malformed parts are skipped rather than refused, so a broken filter only shortens the list.
    // The order matters to `remember_picked`, which appends the first extension to a name that has
    // none of them.
    std::vector<std::string> extensions;
    const json::Value* filters = options.as_object().find("filters");
    if (filters == nullptr || filters->kind() != json::Kind::array) {
        return extensions;
    }
    for (const json::Value& filter : filters->as_array()) {
        const json::Value* listed = filter.kind() == json::Kind::object ? filter.as_object().find("extensions") : nullptr;
        if (listed == nullptr || listed->kind() != json::Kind::array) {
            continue;
        }
        for (const json::Value& extension : listed->as_array()) {
            // An extension taken here can become the end of a path the page may write, so it must
            // be a plain piece of a file name. `*` stands for any name and gives no ending to
            // append, and a text with a dot in it, such as `tar.gz`, is left out.
            if (extension.kind() == json::Kind::string && extension.as_string() != "*" &&
                platform::fs::is_safe_file_name(extension.as_string()) &&
                extension.as_string().find('.') == std::string::npos) {
                extensions.push_back(extension.as_string());
            }
        }
    }
    return extensions;
}

// Whether the file name ends in one of the extensions, letters compared without case.
bool has_one_of(std::string_view path, const std::vector<std::string>& extensions) {
    const auto lower = [](std::string_view text) {
        std::string out(text);
        // `std::tolower` is defined only for values of an unsigned char, so the parameter type
        // keeps bytes above 127 from arriving as negative numbers.
        std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return out;
    };
    const std::string name = lower(path);
    return std::ranges::any_of(extensions, [&](const std::string& extension) {
        // The dot belongs to the comparison: with `csv` listed, `plot.CSV` matches and `logcsv`
        // does not.
        return name.ends_with("." + lower(extension));
    });
}

}  // namespace

// Builds the lists `PageScope` judges by. The data roots go into both the readable folders and the
// kept ones, while the examples are only readable: they are absent from the kept list, so a write
// there fails for lying outside the writable roots. The project roots are handed on as the
// function itself, not as a list taken now.
StandingScope standing_scope(const ShellFolders& folders) {
    StandingScope scope{{folders.app_config, folders.app_data, folders.examples}, folders.project_roots,
                        {folders.app_config, folders.app_data}};
    std::ranges::copy(folders.data_roots, std::back_inserter(scope.folders));
    std::ranges::copy(folders.data_roots, std::back_inserter(scope.kept));
    scope.private_trees = folders.private_roots;
    return scope;
}

// `windows` and `events` are held as references and must outlive this object. The scope is shared,
// so a pick added here also counts for the other holders of the same pointer.
Facilities::Facilities(ShellFolders folders, std::shared_ptr<PageScope> scope, WindowSystem& windows,
                       EventSink& events, UrlOpener opener)
    : m_folders(std::move(folders)),
      m_scope(std::move(scope)),
      m_windows(windows),
      m_events(events),
      m_opener(std::move(opener)) {}

// Takes `call` and `reply` by value because a dialog may answer after this method has returned.
// The permission test comes before anything else, so a refused call reaches no operation.
void Facilities::handle(FacilityCall call, CommandReply reply) {
    if (!operation_allowed(call.window, call.facility, call.op)) {
        reply(refuse(fmt::format("{}.{} not allowed", call.facility, call.op)));
        return;
    }
    if (call.args.kind() != json::Kind::object) {
        // The operations read `args` as an object without testing it. A call with null or an array
        // is therefore treated as one with no members, and fails later as a missing argument where
        // one is needed.
        call.args = json::Object{};
    }
    // `call` and `reply` are moved away here, so this branch has to return: neither may be used
    // below.
    if (call.facility == "dialog") {
        dialog_op(std::move(call), std::move(reply));
        return;
    }
    // The last arm is not tested by name: whatever is none of the facilities above it goes to
    // `opener_op`. A facility added to the permission sets needs an arm of its own here.
    CommandResult result = call.facility == "event"    ? event_op(call)
                           : call.facility == "window" ? window_op(call)
                           : call.facility == "fs"     ? fs_op(call)
                           : call.facility == "path"   ? path_op(call)
                                                       : opener_op(call);
    reply(std::move(result));
}

CommandResult Facilities::event_op(const FacilityCall& call) {
    if (call.op == "listen" || call.op == "unlisten") {
        // Every event reaches every connected window; the page keeps its own listener table.
        return json::Value(nullptr);
    }
    const std::string* event = json::find_string(call.args, "event");
    if (event == nullptr) {
        return missing_arg("event");
    }
    const json::Value* payload = call.args.as_object().find("payload");
    // An event without a payload is still sent, with null in its place.
    const json::Value payload_value = payload == nullptr ? json::Value(nullptr) : *payload;
    if (call.op == "emit") {
        m_events.emit(*event, payload_value);
        return json::Value(nullptr);
    }
    // What is neither listen, unlisten nor emit is handled as an emit to one window, so the
    // permission test decides which names get this far.
    const std::string* target = json::find_string(call.args, "target");
    if (target == nullptr) {
        return missing_arg("target");
    }
    m_events.emit_to(*target, *event, payload_value);
    return json::Value(nullptr);
}

// The first two operations concern the shell as a whole and are answered before a label is worked
// out. The rest act on one window.
CommandResult Facilities::window_op(const FacilityCall& call) {
    if (call.op == "in_browser") {
        return json::Value(m_windows.in_browser());
    }
    if (call.op == "list") {
        json::Array labels;
        for (std::string& label : m_windows.window_labels()) {
            labels.emplace_back(std::move(label));
        }
        return json::Value(std::move(labels));
    }
    const std::string* given_label = json::find_string(call.args, "label");
    // Without a label the call is about the window that sent it, so a page can close or focus
    // itself without knowing its own name.
    const std::string label = given_label == nullptr ? call.window : *given_label;
    if (call.op == "create") {
        // The label is judged first: `third` is refused here whatever URL comes with it.
        if (!is_app_window(label)) {
            return refuse(fmt::format("window label `{}` not allowed", label));
        }
        const std::string* url = json::find_string(call.args, "url");
        const std::string* title = json::find_string(call.args, "title");
        // The members are set by position, so this order must match `WindowSpec`. A create with
        // nothing but a label gives an untitled 800 by 600 window on `/index.html`, with minimum
        // sizes of 0 and not centered.
        WindowSpec spec{label,
                        title == nullptr ? std::string() : *title,
                        url == nullptr ? std::string("/index.html") : *url,
                        int_arg(call.args, "width", 800),
                        int_arg(call.args, "height", 600),
                        int_arg(call.args, "minWidth", 0),
                        int_arg(call.args, "minHeight", 0),
                        bool_arg(call.args, "center")};
        // One leading slash names a path on the host that serves the app. `//other.example/`
        // starts with a slash too, but a browser reads it as a URL with a host of its own, hence
        // the second test.
        if (!spec.url_path.starts_with('/') || spec.url_path.starts_with("//")) {
            return refuse("a window may only show the app's own pages");
        }
        return from_result(m_windows.create_window(spec));
    }
    if (call.op == "show") {
        return from_result(m_windows.show(label));
    }
    if (call.op == "set_focus") {
        return from_result(m_windows.set_focus(label));
    }
    if (call.op == "close") {
        return from_result(m_windows.close(label));
    }
    if (call.op == "destroy") {
        return from_result(m_windows.destroy(label));
    }
    if (call.op == "toggle_maximize") {
        return from_result(m_windows.toggle_maximize(label));
    }
    return refuse(fmt::format("window.{} is not available in this shell", call.op));
}

void Facilities::dialog_op(FacilityCall call, CommandReply reply) {
    // Only an `open` with `directory` true picks a folder. It is read here because the arguments
    // are moved into the request below.
    const PickedPath::Kind kind = call.op == "open" && bool_arg(call.args, "directory")
                                      ? PickedPath::Kind::folder
                                      : PickedPath::Kind::file;
    // The answers to ask, confirm and message are no paths, so they must not widen the scope even
    // if one is a text.
    const bool picks_paths = call.op == "open" || call.op == "save";
    std::vector<std::string> extensions = call.op == "save" ? filter_extensions(call.args) : std::vector<std::string>();
    std::string window = call.window;
    // The callback keeps `this`, so this object must outlive a dialog that is still open. It has
    // its own copy of the window's label, as `call` ends with this method.
    m_windows.run_dialog(DialogRequest{call.window, call.op, std::move(call.args)},
                         [this, window, kind, picks_paths, extensions = std::move(extensions),
                          reply = std::move(reply)](CommandResult answer) {
                             // The pick joins the scope before the reply goes out, because the
                             // page may use the path as soon as it has the answer. A failed dialog
                             // adds nothing.
                             if (answer && picks_paths) {
                                 remember_picked(window, *answer, kind, extensions);
                             }
                             reply(std::move(answer));
                         });
}

void Facilities::remember_picked(const std::string& window, const json::Value& answer, PickedPath::Kind kind,
                                 const std::vector<std::string>& extensions) {
    // Serves an array of picks and a single one alike. A value that is no text, such as null, adds
    // nothing.
    const auto add = [&](const json::Value& value) {
        if (value.kind() != json::Kind::string) {
            return;
        }
        m_scope->add_picked(window, PickedPath{value.as_string(), kind});
        // The page saves a name typed without the filter's extension with it.
        if (!extensions.empty() && !has_one_of(value.as_string(), extensions)) {
            // With `csv` and `txt` listed, the answer `log` adds `log` and `log.csv`, while
            // `notes.txt` already has a listed ending and adds only itself. An `open` comes with
            // an empty list and never gets here.
            m_scope->add_picked(window, PickedPath{value.as_string() + "." + extensions.front(), kind});
        }
    };
    if (answer.kind() == json::Kind::array) {
        for (const json::Value& value : answer.as_array()) {
            add(value);
        }
    } else {
        add(answer);
    }
}

// Callers must go on with the path returned here, not with the text in the arguments: the check
// holds for the resolved path only.
std::expected<std::filesystem::path, json::Value> Facilities::scoped_path(const FacilityCall& call, PathUse use) {
    const std::string* text = json::find_string(call.args, "path");
    if (text == nullptr) {
        return std::unexpected(json::Value("missing argument `path`"));
    }
    auto path = m_scope->check(call.window, *text, use);
    if (!path) {
        return std::unexpected(json::Value(std::move(path.error())));
    }
    return std::move(*path);
}

CommandResult Facilities::fs_op(const FacilityCall& call) {
    // An operation that changes the disk must be named here. One left out would be judged by the
    // rules for reading, which also cover folders the page may not write.
    const bool writes = call.op == "write_file" || call.op == "write_text_file" || call.op == "mkdir";
    auto path = scoped_path(call, writes ? PathUse::write : PathUse::read);
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    return fs_op_on_checked_path(call, *path);
}

// Makes no scope check of its own: the caller must have checked `path` for the use that fits the
// operation. `call.args` still holds the path as the page wrote it, which is not to be used here.
CommandResult fs_op_on_checked_path(const FacilityCall& call, const std::filesystem::path& path) {
    if (call.op == "exists" || call.op == "stat") {
        // The entry itself: a link found here was put in place after the check resolved the path.
        struct stat info {};
        // `errno` is saved at once, because the formatting below may call functions that change
        // it.
        const int failure = disk::look(path.c_str(), info) == 0 ? 0 : errno;
        // Whatever the cause, a failed look answers false: a missing file, or a path that goes on
        // below an ordinary file.
        if (call.op == "exists") {
            return json::Value(failure == 0);
        }
        if (failure != 0) {
            return refuse(fmt::format("failed to get metadata of {}: {}", path.string(),
                                      platform::fs::SystemError{failure}.text()));
        }
        return entry_record(info);
    }
    if (call.op == "read_file" || call.op == "read_text_file") {
        auto file = platform::fs::open_ordinary_file(path, platform::fs::FinalLink::refuse_any_link);
        if (!file) {
            return refuse(fmt::format("cannot open {}: {}", path.string(), platform::fs::open_error_text(file.error())));
        }
        // Reads from the file opened above rather than by its path, so the file that passed the
        // open is the one that is read. The bound is 268435456 bytes for one call.
        auto bytes = platform::fs::read_bounded(*file, k_max_read_bytes, path);
        if (!bytes) {
            return refuse(bytes.error().message);
        }
        if (call.op == "read_file") {
            // Raw bytes need not be valid text and could not travel as a JSON string. Base64 turns
            // each 3 bytes into 4 characters.
            return json::Value(base64_encode(*bytes));
        }
        // The content is refused whole, not repaired. A page that wants the bytes as they are can
        // use `read_file`.
        if (!text::is_valid_utf8(*bytes)) {
            return refuse(fmt::format("{}{}: {}", k_text_refusal_start, path.string(), k_not_utf8_reason));
        }
        return json::Value(std::move(*bytes));
    }
    if (call.op == "write_file" || call.op == "write_text_file") {
        const bool binary = call.op == "write_file";
        const std::string* given = json::find_string(call.args, binary ? "data" : "contents");
        if (given == nullptr) {
            return missing_arg(binary ? "data" : "contents");
        }
        // An empty optional means malformed base64, an optional holding an empty text means no
        // bytes. The two must stay apart, or an empty file could not be written.
        std::optional<std::string> bytes =
            binary ? base64_decode(*given) : std::optional<std::string>(*given);
        if (!bytes) {
            return refuse("`data` is not base64 text");
        }
        return from_result(platform::fs::write_resolved_file_atomically(path, *bytes));
    }
    if (call.op == "read_dir") {
        return read_resolved_folder(path);
    }
    if (call.op == "mkdir") {
        const auto parents = bool_arg(call.args, "recursive") ? platform::fs::MissingParents::create
                                                              : platform::fs::MissingParents::refuse;
        if (auto made = platform::fs::create_resolved_folder(path, parents); !made) {
            return refuse(fmt::format("failed to create directory {}: {}", path.string(), made.error().text()));
        }
        return json::Value(nullptr);
    }
    return refuse(fmt::format("fs.{} is not available in this shell", call.op));
}

// Works on the text of the paths and the configured folders and touches no file, so no scope check
// is needed: getting a path from here does not make it readable.
CommandResult Facilities::path_op(const FacilityCall& call) {
    if (call.op == "resolve_directory") {
        const std::string* directory = json::find_string(call.args, "directory");
        const std::filesystem::path* folder = directory == nullptr        ? nullptr
                                              : *directory == "appData"   ? &m_folders.app_data
                                              : *directory == "appConfig" ? &m_folders.app_config
                                              : *directory == "document"  ? &m_folders.documents
                                              : *directory == "home"      ? &m_folders.home
                                                                          : nullptr;
        // Covers a name outside the four and also a known folder that was left unset, whose empty
        // path would otherwise reach the page as an answer.
        if (folder == nullptr || folder->empty()) {
            return refuse("unknown base directory");
        }
        return json::Value(folder->string());
    }
    if (call.op == "join") {
        const json::Value* parts = call.args.as_object().find("paths");
        if (parts == nullptr || parts->kind() != json::Kind::array) {
            return missing_arg("paths");
        }
        std::filesystem::path joined;
        for (const json::Value& part : parts->as_array()) {
            if (part.kind() != json::Kind::string) {
                return refuse("`paths` must hold texts");
            }
            // An absolute part replaces what was joined before it: `/a` and `/b` give `/b`. Dots
            // are resolved only after the loop, so `/a/b`, `../c` and `d.txt` first make
            // `/a/b/../c/d.txt`, then `/a/c/d.txt`.
            joined /= part.as_string();
        }
        return json::Value(joined.lexically_normal().string());
    }
    const std::string* text = json::find_string(call.args, "path");
    if (text == nullptr) {
        return missing_arg("path");
    }
    const std::filesystem::path path(*text);
    // A trailing slash counts as an empty last name: `/a/b/` gives `/a/b` here and an empty text
    // for `basename`.
    if (call.op == "dirname") {
        return json::Value(path.parent_path().string());
    }
    if (call.op == "basename") {
        return json::Value(path.filename().string());
    }
    if (call.op == "extname") {
        const std::string extension = path.extension().string();
        // The standard library keeps the dot, which is cut here: `b.tar.gz` gives `gz`. An empty
        // extension, as of `.bashrc`, must skip the cut, since `substr(1)` throws on an empty
        // text.
        return json::Value(extension.empty() ? extension : extension.substr(1));
    }
    if (call.op == "is_absolute") {
        return json::Value(path.is_absolute());
    }
    // Both names do the same: `/a/./b/../c` becomes `/a/c` by its text alone, without following
    // links.
    if (call.op == "normalize" || call.op == "resolve") {
        return json::Value(path.lexically_normal().string());
    }
    return refuse(fmt::format("path.{} is not available in this shell", call.op));
}

CommandResult Facilities::opener_op(const FacilityCall& call) {
    if (call.op != "open_url") {
        return refuse(fmt::format("opener.{} is not available in this shell", call.op));
    }
    const std::string* url = json::find_string(call.args, "url");
    if (url == nullptr) {
        return missing_arg("url");
    }
    if (!opener_url_allowed(*url)) {
        return refuse(fmt::format("Not allowed to open url {}", *url));
    }
    return from_result(m_opener(*url));
}

}  // namespace zarn::app::shell
