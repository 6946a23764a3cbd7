#include "platform/process/box.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace zarn::platform::process {

namespace {

namespace stdfs = std::filesystem;

// Top-level folders of programs and libraries: links on a merged /usr, folders elsewhere.
constexpr std::array<std::string_view, 6> k_system_tops = {"/bin",   "/sbin",  "/lib",
                                                           "/lib32", "/lib64", "/libx32"};
// What programs read of /etc as they load and start: the loader's cache, names of users and groups,
// the alternatives links of /usr/bin and the time zone. No other file of /etc is shown.
constexpr std::array<std::string_view, 8> k_system_settings = {
    "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d",  "/etc/alternatives",
    "/etc/passwd",      "/etc/group",      "/etc/nsswitch.conf", "/etc/localtime"};
constexpr std::string_view k_terminal_folder = "/dev/pts";

void add(std::vector<std::string>& arguments, std::initializer_list<std::string_view> words) {
    for (const std::string_view word : words) {
        arguments.emplace_back(word);
    }
}

void add_system_top(std::vector<std::string>& arguments, std::string_view top) {
    const std::string path(top);
    std::error_code error;
    const auto status = stdfs::symlink_status(path, error);
    if (error) {
        return;
    }
    if (stdfs::is_symlink(status)) {
        const stdfs::path target = stdfs::read_symlink(path, error);
        if (!error) {
            add(arguments, {"--symlink", target.native(), path});
        }
    } else if (stdfs::is_directory(status)) {
        add(arguments, {"--ro-bind", path, path});
    }
}

std::string_view mount_option(BoxAccess access) {
    switch (access) {
        case BoxAccess::writable:
            return "--bind-try";
        case BoxAccess::device:
            return "--dev-bind-try";
        case BoxAccess::read_only:
            break;
    }
    return "--ro-bind-try";
}

// The box's own terminal folder is a file system of its own in which no node can be made for a
// host's terminal: a terminal shown from the host replaces it by an empty folder.
void add_mounts(std::vector<std::string>& arguments, const std::vector<BoxMount>& mounts) {
    bool terminal_folder_replaced = false;
    for (const BoxMount& mount : mounts) {
        const stdfs::path& target = mount.target.empty() ? mount.source : mount.target;
        if (mount.access == BoxAccess::device && target.parent_path() == k_terminal_folder &&
            !terminal_folder_replaced) {
            add(arguments, {"--tmpfs", k_terminal_folder});
            terminal_folder_replaced = true;
        }
        add(arguments, {mount_option(mount.access), mount.source.native(), target.native()});
    }
}

// A variable named as a credential (an API key, a token, a password) stays outside every box: no
// build program needs one, and a hook could write it into what the build leaves.
bool names_secret(std::string_view name) {
    constexpr std::array<std::string_view, 6> k_secret_words = {"KEY",      "TOKEN",  "SECRET",
                                                                "PASSWORD", "PASSWD", "CREDENTIAL"};
    std::string upper(name);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return std::ranges::any_of(k_secret_words,
                               [&](std::string_view word) { return upper.find(word) != std::string::npos; });
}

// The secret-named variables the program would get: this program's and those the command sets.
std::vector<std::string> secret_variable_names(const ProcessCommand& command) {
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (names_secret(name)) {
            names.emplace_back(name);
        }
    }
    for (const EnvironmentEdit& edit : command.environment) {
        if (edit.value && names_secret(edit.name) && std::ranges::find(names, edit.name) == names.end()) {
            names.push_back(edit.name);
        }
    }
    return names;
}

std::optional<int> pipe_ends(fs::Fd& read_end, fs::Fd& write_end) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return errno;
    }
    read_end = fs::Fd(ends[0]);
    write_end = fs::Fd(ends[1]);
    return std::nullopt;
}

}  // namespace

std::vector<std::string> box_arguments(const BoxView& view, const ProcessCommand& command) {
    std::vector<std::string> arguments;
    add(arguments, {"--unshare-all", "--die-with-parent", "--new-session", "--cap-drop", "ALL"});
    if (view.environment == BoxEnvironment::cleared) {
        add(arguments, {"--clearenv", "--setenv", "PATH", "/usr/bin", "--setenv", "HOME", "/tmp"});
    }
    // Temporary files go to the box's own /tmp, wherever the caller's TMPDIR pointed.
    add(arguments, {"--setenv", "TMPDIR", "/tmp"});
    for (const std::string& name : secret_variable_names(command)) {
        add(arguments, {"--unsetenv", name});
    }
    add(arguments, {"--ro-bind", "/usr", "/usr"});
    for (const std::string_view top : k_system_tops) {
        add_system_top(arguments, top);
    }
    for (const std::string_view setting : k_system_settings) {
        add(arguments, {"--ro-bind-try", setting, setting});
    }
    add(arguments, {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
    add_mounts(arguments, view.mounts);
    if (command.working_directory) {
        add(arguments, {"--chdir", command.working_directory->native()});
    }
    if (command.argument_zero) {
        add(arguments, {"--argv0", *command.argument_zero});
    }
    arguments.emplace_back("--");
    arguments.push_back(command.program);
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    return arguments;
}

std::expected<HeldBox, SpawnError> HeldBox::start(const BoxView& view, const ProcessCommand& command) {
    fs::Fd hold_read;
    fs::Fd hold_write;
    fs::Fd report_read;
    fs::Fd report_write;
    for (auto [read_end, write_end] :
         {std::pair{&hold_read, &hold_write}, std::pair{&report_read, &report_write}}) {
        if (const auto error = pipe_ends(*read_end, *write_end)) {
            return std::unexpected(SpawnError{SpawnStage::start, std::system_category().message(*error)});
        }
    }
    ProcessCommand boxed = command;
    boxed.program = std::string(k_bubblewrap_program);
    boxed.argument_zero.reset();
    boxed.working_directory.reset();
    // bubblewrap reads the hold just before it runs the program, and reports the namespaces it made
    // once it has made them.
    boxed.arguments = {"--block-fd", std::to_string(hold_read.get()), "--info-fd",
                       std::to_string(report_write.get())};
    const std::vector<std::string> rest = box_arguments(view, command);
    boxed.arguments.insert(boxed.arguments.end(), rest.begin(), rest.end());
    boxed.passed_files = {&hold_read, &report_write};
    auto child = ChildProcess::spawn(boxed);
    if (!child) {
        return std::unexpected(std::move(child).error());
    }
    return HeldBox(std::move(*child), std::move(hold_write), std::move(report_read));
}

HeldBox::~HeldBox() {
    // Killed before its hold closes: an ended hold would let the program run.
    if (m_release.valid()) {
        (void)m_child.kill_tree();
    }
}

bool HeldBox::came_up() {
    if (!m_came_up) {
        // The report is one JSON object that ends with "}\n"; an end of the pipe before it means the
        // namespaces were refused. bubblewrap writes it once and never again.
        std::string report;
        char buffer[512];
        while (!report.ends_with("}\n")) {
            const ssize_t count = ::read(m_report.get(), buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            report.append(buffer, static_cast<std::size_t>(count));
        }
        m_came_up = report.ends_with("}\n");
        m_report = fs::Fd();
    }
    return *m_came_up;
}

std::expected<ChildProcess, BoxFailure> HeldBox::release() && {
    // bubblewrap reads the byte after its mounts, just before the program, and closes the hold; a box
    // that ended before closed it too, the byte unread (or refused, when it had ended already).
    if (!fs::write_to_pipe(m_release, "r")) {
        return std::unexpected(BoxFailure::not_set_up);
    }
    pollfd hold{m_release.get(), 0, 0};
    while (::poll(&hold, 1, -1) < 0 && errno == EINTR) {
    }
    int unread = 0;
    if (::ioctl(m_release.get(), FIONREAD, &unread) != 0 || unread != 0) {
        return std::unexpected(BoxFailure::not_set_up);
    }
    m_release = fs::Fd();
    return std::move(m_child);
}

}  // namespace zarn::platform::process

namespace zarn::platform::process {

namespace {

// Everything a held box was started with that the start of a command may differ in.
std::string start_signature(const BoxView& view, const ProcessCommand& command) {
    std::string signature;
    const auto add_word = [&signature](std::string_view word) {
        signature += word;
        signature.push_back('\0');
    };
    for (const std::string& word : box_arguments(view, command)) {
        add_word(word);
    }
    add_word("environment");
    for (const EnvironmentEdit& edit : command.environment) {
        add_word(edit.name);
        add_word(edit.value ? "=" + *edit.value : "unset");
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        add_word(*entry);
    }
    add_word(command.answer_variable ? "answer " + *command.answer_variable : "no answer");
    add_word("streams");
    for (const StreamMode mode : {command.stdin_mode, command.stdout_mode, command.stderr_mode}) {
        add_word(std::to_string(static_cast<int>(mode)));
    }
    add_word(std::to_string(command.limits.address_space_bytes.value_or(0)));
    add_word(std::to_string(command.limits.cpu_seconds.value_or(0)));
    return signature;
}

// Device and inode of each mount's source as a link-following look finds them now; zero for one missing.
std::vector<std::uint64_t> mount_identities(const BoxView& view) {
    std::vector<std::uint64_t> identities;
    for (const BoxMount& mount : view.mounts) {
        struct stat status {};
        const bool found = ::stat(mount.source.c_str(), &status) == 0;
        identities.push_back(found ? static_cast<std::uint64_t>(status.st_dev) : 0);
        identities.push_back(found ? static_cast<std::uint64_t>(status.st_ino) : 0);
    }
    return identities;
}

bool can_hold(const ProcessCommand& command) {
    return command.stdout_file == nullptr && command.stderr_file == nullptr && command.passed_files.empty();
}

}  // namespace

std::expected<ChildProcess, BoxFailure> start_boxed(const BoxView& view, const ProcessCommand& command) {
    auto held = HeldBox::start(view, command);
    if (!held) {
        return std::unexpected(BoxFailure::not_started);
    }
    if (!held->came_up()) {
        return std::unexpected(BoxFailure::no_namespaces);
    }
    return std::move(*held).release();
}

struct HeldBoxes::Held {
    std::string signature;
    std::vector<std::uint64_t> identities;
    HeldBox box;
    std::uint64_t started;  // the last start of its key
};

HeldBoxes::HeldBoxes() : m_preparer([this] { prepare_requests(); }) {}

HeldBoxes::~HeldBoxes() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_preparer.join();
}

std::expected<ChildProcess, BoxFailure> HeldBoxes::start(const std::string& key, const BoxView& view,
                                                         const ProcessCommand& command) {
    if (!can_hold(command)) {
        return start_boxed(view, command);
    }
    std::unique_ptr<Held> held;
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_held.find(key); found != m_held.end()) {
            held = std::move(found->second);
            m_held.erase(found);
        }
        m_requests.push_back(Request{key, view, command, ++m_starts});
    }
    m_changed.notify_all();
    if (held && held->signature == start_signature(view, command) &&
        held->identities == mount_identities(view)) {
        // A box that died while held takes no release: a new box runs the program.
        if (auto child = std::move(held->box).release()) {
            return child;
        }
    }
    held.reset();
    return start_boxed(view, command);
}

void HeldBoxes::prepare(const std::string& key, const BoxView& view, const ProcessCommand& command) {
    if (!can_hold(command)) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        const bool asked =
            std::ranges::any_of(m_requests, [&key](const Request& request) { return request.key == key; });
        if (m_held.contains(key) || asked) {
            return;
        }
        m_requests.push_back(Request{key, view, command, ++m_starts});
    }
    m_changed.notify_all();
}

void HeldBoxes::wait_until_prepared() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_requests.empty() && !m_preparing; });
}

bool HeldBoxes::holds(const std::string& key) {
    std::lock_guard lock(m_mutex);
    return m_held.contains(key);
}

void HeldBoxes::prepare_requests() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [this] { return m_ending || !m_requests.empty(); });
        if (m_ending) {
            m_held.clear();
            return;
        }
        Request request = std::move(m_requests.front());
        m_requests.pop_front();
        m_preparing = true;
        lock.unlock();
        // The identities are taken before the box mounts its sources: a source replaced while it
        // starts no longer matches.
        std::vector<std::uint64_t> identities = mount_identities(request.view);
        std::string signature = start_signature(request.view, request.command);
        auto box = HeldBox::start(request.view, request.command);
        std::unique_ptr<Held> held;
        if (box && box->came_up()) {
            held = std::make_unique<Held>(
                Held{std::move(signature), std::move(identities), std::move(*box), request.started});
        }
        lock.lock();
        m_preparing = false;
        if (held) {
            if (m_held.size() >= k_most_held_boxes && !m_held.contains(request.key)) {
                m_held.erase(std::ranges::min_element(
                    m_held, {}, [](const auto& entry) { return entry.second->started; }));
            }
            m_held[request.key] = std::move(held);
        }
        m_changed.notify_all();
    }
}

}  // namespace zarn::platform::process
