#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process/child_process.hpp"

// A box: a program run by bubblewrap in namespaces of its own, seeing the system's folders and
// nothing of the host but what its view names.
namespace zarn::platform::process {

// The program that makes boxes, looked up on PATH.
inline constexpr std::string_view k_bubblewrap_program = "bwrap";

enum class BoxAccess { read_only, writable, device };

// A folder or file of the host shown in the box at `target`, or at its own path when `target` is empty.
struct BoxMount {
    BoxAccess access = BoxAccess::read_only;
    std::filesystem::path source;
    std::filesystem::path target;
};

enum class BoxEnvironment { kept, cleared };

// What a box shows over the system's folders, its mounts in order (a later one covers an earlier).
// A cleared environment holds only PATH=/usr/bin and HOME=/tmp; either way TMPDIR is the box's /tmp,
// and no variable named as a credential (a key, token, secret, password) is passed in.
struct BoxView {
    std::vector<BoxMount> mounts;
    BoxEnvironment environment = BoxEnvironment::kept;
};

// bubblewrap's arguments that run `command`'s program, working folder and argument zero in `view`:
// every namespace unshared (no network, no host processes, no capabilities), killed with its starter, in
// a session of its own; read-only the system's /usr, its top-level links or folders of programs and
// libraries, and the files of /etc that programs load with (the loader's cache, the user and group
// tables, alternatives, time zone); a private /tmp, /proc and /dev; then the view's mounts. The
// arguments after `--` are the program's.
std::vector<std::string> box_arguments(const BoxView& view, const ProcessCommand& command);

// Why a box could not be made: in each case its program never ran.
enum class BoxFailure {
    not_started,    // bubblewrap could not be started (not installed, or the system refused it)
    no_namespaces,  // the system gave it no namespaces
    not_set_up,     // it made the namespaces, then failed before the program (a mount it could not make)
};

// A boxed program held back until `release`: the box's start (namespaces, mounts) is paid before the
// program is wanted. Dropping it unreleased kills the box.
class HeldBox {
public:
    // Starts bubblewrap with `command`'s streams, limits and environment edits.
    static std::expected<HeldBox, SpawnError> start(const BoxView& view, const ProcessCommand& command);

    HeldBox(HeldBox&&) noexcept = default;
    HeldBox& operator=(HeldBox&&) = delete;
    ~HeldBox();

    // Waits for bubblewrap's report that it made the box's namespaces: false when the system refused
    // them, and so the program never runs. Asked again, the first answer.
    bool came_up();
    // Lets the program run once bubblewrap has taken the release, which it reads only when the box is
    // made: the child, whose exit status is the program's (a program ended by signal N exits with
    // 128 + N). A box that ended first (its mounts failed, or it died while held) is no child.
    std::expected<ChildProcess, BoxFailure> release() &&;

private:
    HeldBox(ChildProcess child, fs::Fd release, fs::Fd report)
        : m_child(std::move(child)), m_release(std::move(release)), m_report(std::move(report)) {}

    ChildProcess m_child;
    fs::Fd m_release;
    fs::Fd m_report;
    std::optional<bool> m_came_up;
};

// The child of `command` in a new box of `view`, or why the box could not be made.
std::expected<ChildProcess, BoxFailure> start_boxed(const BoxView& view, const ProcessCommand& command);

// Idle boxes cost two small processes each: enough for the builds of a few boards.
inline constexpr std::size_t k_most_held_boxes = 8;

// Boxes held for the next start of a command, at most one per key (a build folder), so that the box's
// start is paid beside a build rather than in it. A held box is taken only while its command, this
// program's environment and the identity of every mount's source are what it was started with: a
// folder replaced since shows its new content, never the old one's. After each start a box of the same
// command is made for the next one, on a thread of its own; beyond `k_most_held_boxes` the box of the
// key started least lately goes; a box may also be made ahead of a key's first start. Dropping it kills
// every held box.
class HeldBoxes {
public:
    HeldBoxes();
    ~HeldBoxes();
    HeldBoxes(const HeldBoxes&) = delete;
    HeldBoxes& operator=(const HeldBoxes&) = delete;

    // As `start_boxed`, through the box held for `key` when it matches and is still alive.
    std::expected<ChildProcess, BoxFailure> start(const std::string& key, const BoxView& view,
                                                  const ProcessCommand& command);

    // Makes the box the next `start` of `key` with `view` and `command` would take, on the thread that
    // makes boxes, unless one is held for `key` already: a process's first build finds its box made.
    void prepare(const std::string& key, const BoxView& view, const ProcessCommand& command);

    // Waits until every box asked for so far is held or given up: for tests.
    void wait_until_prepared();
    // Whether a box is held for `key`: for tests.
    bool holds(const std::string& key);

private:
    struct Held;
    struct Request {
        std::string key;
        BoxView view;
        ProcessCommand command;
        std::uint64_t started;  // the start it follows, in the order of starts
    };
    void prepare_requests();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::unique_ptr<Held>> m_held;
    std::deque<Request> m_requests;
    std::uint64_t m_starts = 0;
    bool m_preparing = false;
    bool m_ending = false;
    std::thread m_preparer;
};

}  // namespace zarn::platform::process
