/*
 * Three commands carry an update forward through records in `context.update`: the check stores a
 * verified offer, the download turns that offer into a verified installer, and the install hands
 * the installer to the launcher as a request file. Each command first claims the update slot and
 * holds the guard until it returns. A step works from the record its predecessor stored and
 * refuses when that is empty, so the order is check, download, install. Cancellation is
 * cooperative: flags in the shared state are polled at chosen points, and a refusal text travels
 * back to the page as the command's error.
 */
#include "app/update/update_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "app/dispatch/storage_relocation.hpp"
#include "app/records/app_update.hpp"
#include "app/update/update_network.hpp"
#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "base/version/version.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/temp_file.hpp"
#include "update_protocol/signed_manifest.hpp"

namespace zarn::app::update {

namespace disk = platform::fs::disk;

namespace {

using dispatch::BodyInput;
using dispatch::CommandOutcome;
using platform::http::Flow;
using Clock = std::chrono::steady_clock;

constexpr std::string_view k_canceled = "已取消下载";
constexpr std::string_view k_unsupported_install = "当前安装不支持自动升级，请使用完整安装包";
constexpr std::string_view k_installer_name = "setup.tar.gz";
// The transfer writes under this name and the file takes the final name after verification, so a
// `setup.tar.gz` in a download folder has passed the checks.
constexpr std::string_view k_partial_installer_name = "setup.tar.gz.part";
constexpr std::size_t k_package_id_limit = 4096;

CommandOutcome reject(std::string_view text) {
    return std::unexpected(json::Value{text});
}

// Pairs the system's text with the number, so on Linux EEXIST reads "File exists (os error 17)".
std::string system_text(int code) {
    return fmt::format("{} (os error {})", platform::fs::SystemError{code}.text(), code);
}

// Redirects count as failures here: 302 is refused just like 503. 204 lies inside the range, so
// the check has to single it out itself.
bool is_success(long status) {
    return status >= 200 && status <= 299;
}

std::string status_text(long status) {
    return fmt::format("{} {}", status, platform::http::reason_phrase(status));
}

// True once the user pressed cancel or left the home page.
bool update_abandoned(const dispatch::UpdateState& state) {
    return state.cancel_requested.load() || !state.home_page_active.load();
}

// The returned guard is the claim itself. Callers keep it in a local for the whole command;
// dropping it early would let go of the slot while work still runs. A pending storage change is
// passed along because it bears on whether an update may begin.
Result<dispatch::UpdateOperationGuard> claim_update_slot(const dispatch::CommandContext& context) {
    return dispatch::begin_update_operation(context.update,
                                            dispatch::is_storage_change_pending(context.environment));
}

// Hands out a copy so that the lock is released before the caller starts long work such as a
// transfer. A damaged lock is an error, while an empty optional is a normal answer meaning that
// the preceding step has not stored anything.
template <class T>
Result<std::optional<T>> copy_of(runtime::PoisonMutex<std::optional<T>>& record) {
    auto locked = record.lock();
    if (locked.damaged()) {
        return fail(std::string(dispatch::k_poisoned_lock));
    }
    return *locked;
}

template <class T>
Result<void> replace(runtime::PoisonMutex<std::optional<T>>& record, T value) {
    auto locked = record.lock();
    if (locked.damaged()) {
        return fail(std::string(dispatch::k_poisoned_lock));
    }
    *locked = std::move(value);
    return {};
}

// The answer of a check: the body as it arrived, or why there is none.
struct CheckFetch {
    // Stays empty until a response head arrives, which is how a network failure is told apart:
    // with a head it is a failed read, without one the service could not be reached.
    std::optional<long> status;
    std::string body;
    bool too_large = false;
};

// Answers null when there is nothing to offer and the manifest as JSON when there is. The body is
// collected in memory under a size limit, then its signature is verified, its version compared,
// and the offer stored for the download command.
CommandOutcome check_for_update(const BodyInput& input, const UpdateOptions& options) {
    dispatch::CommandContext& context = input.context;
    Result<dispatch::UpdateOperationGuard> slot = claim_update_slot(context);
    if (!slot) {
        return reject(slot.error().message);
    }
    // Only an automatic check honours suppressed reminders; one started by hand goes on to the
    // network.
    if (!input.arguments.flag("manual") && dispatch::read_update_reminders_suppressed(context.paths)) {
        return json::Value{};
    }
    const Result<update_protocol::Channel> channel = update_protocol::configured_update_channel(
        context.environment(update_protocol::k_update_channel_setting));
    if (!channel) {
        return reject(channel.error().message);
    }
    platform::http::StreamRequest request = update_request(channel->endpoint, options.check_timeout);
    request.headers.push_back("Cache-Control: no-cache");
    CheckFetch fetch;
    platform::http::StreamHandlers handlers;
    handlers.on_head = [&](const platform::http::ResponseHead& head) {
        fetch.status = head.status;
        // Stopping at the head skips a body that would not be used. The status is recorded first
        // because the code after the transfer chooses its answer from it.
        return is_success(head.status) && head.status != 204 ? Flow::go_on : Flow::stop;
    };
    handlers.on_piece = [&](std::string_view piece) {
        // The sum is tested before appending, so the buffer cannot grow past the limit whatever
        // length the server announced. A body of exactly the limit still passes.
        if (fetch.body.size() + piece.size() > update_protocol::k_envelope_size_limit) {
            fetch.too_large = true;
            return Flow::stop;
        }
        fetch.body.append(piece);
        return Flow::go_on;
    };
    const auto ended = platform::http::stream_get(request, handlers);
    // A handler that returns `Flow::stop` does not end up here: such a stop counts as a normal
    // end, and the flag and status below explain it.
    if (!ended) {
        return reject(record_last_network_error(
            context.paths, fetch.status ? "读取更新清单失败" : "暂时无法检查更新", ended.error()));
    }
    if (fetch.too_large) {
        return reject(update_protocol::k_envelope_too_large);
    }
    const long status = fetch.status.value_or(0);
    // Must precede the success test, since 204 is also a 2xx status and would otherwise go on to
    // verification with an empty body.
    if (status == 204) {
        return json::Value{};
    }
    if (!is_success(status)) {
        return reject(fmt::format("更新服务暂不可用（{}）", status_text(status)));
    }
    Result<update_protocol::Manifest> manifest =
        update_protocol::verify_signed_manifest(fetch.body, *channel);
    if (!manifest) {
        return reject(manifest.error().message);
    }
    const Result<bool> newer = update_protocol::is_newer_version(*manifest, version::k_application_version);
    if (!newer) {
        return reject(newer.error().message);
    }
    // An offer that is not newer, or whose user has left or canceled meanwhile, looks the same to
    // the page as no update, and nothing is stored.
    if (!*newer || update_abandoned(context.update)) {
        return json::Value{};
    }
    // The envelope is kept as raw text and later becomes a string in the JSON install request, so
    // it has to be valid UTF-8.
    if (!text::is_valid_utf8(fetch.body)) {
        return reject("invalid utf-8 sequence in the update envelope");
    }
    // The answer is built before the manifest is moved into the record below; swapping the two
    // would serialize a moved-from object.
    json::Value result = json::to_value(*manifest);
    if (auto stored =
            replace(context.update.verified, dispatch::VerifiedUpdate{std::move(*manifest), fetch.body});
        !stored) {
        return reject(stored.error().message);
    }
    return result;
}

// A download's folder: unless the download succeeded, its partial installer and then the folder, when
// empty, are removed.
class DownloadFolder {
public:
    explicit DownloadFolder(std::filesystem::path path) : m_path(std::move(path)) {}
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;
    // Errors are ignored because a destructor has no way to report them and the partial file may
    // not exist, for instance when the server refused at the head. The file goes first, since a
    // folder that still holds it could not be removed.
    ~DownloadFolder() {
        if (!m_kept) {
            std::error_code ignored;
            std::filesystem::remove(partial(), ignored);
            std::filesystem::remove(m_path, ignored);  // only an empty folder goes
        }
    }

    std::filesystem::path partial() const { return m_path / k_partial_installer_name; }
    std::filesystem::path installer() const { return m_path / k_installer_name; }
    void keep() { m_kept = true; }

private:
    std::filesystem::path m_path;
    bool m_kept = false;
};

// One transfer of the installer into the partial file.
class InstallerTransfer {
public:
    // Keeps references to the context, options, manifest and folder, so all of them must outlive
    // the transfer.
    InstallerTransfer(const BodyInput& input, const UpdateOptions& options,
                      const update_protocol::Manifest& manifest, const DownloadFolder& folder)
        : m_context(input.context), m_options(options), m_manifest(manifest), m_folder(folder) {}

    // The transfer's refusal, when it ended with one.
    std::optional<std::string> run() {
        platform::http::StreamHandlers handlers;
        handlers.on_head = [this](const platform::http::ResponseHead& head) { return on_head(head); };
        handlers.on_piece = [this](std::string_view piece) { return on_piece(piece); };
        handlers.on_tick = [this] { return on_tick(); };
        handlers.tick = m_options.cancel_tick;
        const auto ended =
            platform::http::stream_get(update_request(m_manifest.url, m_options.download_timeout), handlers);
        // A refusal set by a handler outranks the way the stream ended, so the user sees the
        // specific reason rather than a general connection failure.
        if (m_refusal) {
            return m_refusal;
        }
        if (!ended) {
            // An open file proves that a good head arrived, so the error is an interrupted
            // download; otherwise the download failed before it began.
            return record_last_network_error(m_context.paths, m_file.valid() ? "下载连接中断" : "下载失败",
                                             ended.error());
        }
        // Covers a stream that ended without an error yet never delivered an accepted head: there
        // is no file to sync, so it is reported as an input/output error.
        if (!m_file.valid()) {
            return std::string(platform::fs::SystemError{EIO}.text());
        }
        // Syncing before the close lets a late write error surface here, ahead of verification and
        // the rename.
        if (auto synced = platform::fs::sync(m_file); !synced) {
            return system_text(synced.error().code);
        }
        m_file.reset();
        return std::nullopt;
    }

    // Tells every window how far the download is.
    void emit_progress(std::string_view stage) const {
        json::Object progress;
        progress.set("downloaded", json::Value{m_received});
        progress.set("total", json::Value{m_manifest.size});
        progress.set("stage", json::Value{stage});
        m_context.emit_event("app-update-progress", json::Value{std::move(progress)});
    }

private:
    // Returning `refuse(...)` from a handler does two things at once: it keeps the text for `run`
    // and stops the stream.
    Flow refuse(std::string text) {
        m_refusal = std::move(text);
        return Flow::stop;
    }

    Flow on_head(const platform::http::ResponseHead& head) {
        if (!is_success(head.status)) {
            return refuse(fmt::format("安装包下载失败（{}）", status_text(head.status)));
        }
        // A length is optional in a response. When it is missing, an oversized body is caught
        // piece by piece and a short one by the later verification.
        if (head.length && *head.length != m_manifest.size) {
            return refuse("安装包大小与发布清单不符");
        }
        // `O_EXCL` and `O_NOFOLLOW` insist on creating a new file rather than opening something
        // already at that path or following a link there. Mode 0600 keeps it to the current user.
        m_file.reset(
            ::open(m_folder.partial().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!m_file.valid()) {
            return refuse(system_text(errno));
        }
        // The first piece always gets its progress event.
        m_last_event = Clock::now() - std::chrono::seconds(1);
        // The stall clock starts at the head, so a server that sends a head and then no body is
        // caught as well.
        m_last_piece = Clock::now();
        return Flow::go_on;
    }

    Flow on_piece(std::string_view piece) {
        if (update_abandoned(m_context.update)) {
            return refuse(std::string(k_canceled));
        }
        m_received += piece.size();
        // Checked before the write, so the partial file never grows beyond the manifest's size.
        // With a size of 300,003, a piece bringing the count to 300,004 is refused and not
        // written.
        if (m_received > m_manifest.size) {
            return refuse("下载内容超过发布清单大小");
        }
        if (auto written = platform::fs::write_all(m_file, piece); !written) {
            return refuse(system_text(written.error().code));
        }
        const Clock::time_point now = Clock::now();
        // Limits events to one per spacing, 100 ms by default, however small the pieces are. The
        // last piece may therefore pass without an event of its own.
        if (now - m_last_event >= m_options.progress_spacing) {
            emit_progress("downloading");
            m_last_event = now;
        }
        m_last_piece = now;
        return Flow::go_on;
    }

    // Ticks notice a cancel or a stall while no data arrives, when `on_piece` is not called. The
    // stall limit applies once the file is open; before that, the request's own timeout bounds the
    // wait.
    Flow on_tick() {
        if (update_abandoned(m_context.update)) {
            return refuse(std::string(k_canceled));
        }
        if (m_file.valid() && Clock::now() - m_last_piece >= m_options.stall_limit) {
            return refuse("下载连接超时，请重试");
        }
        return Flow::go_on;
    }

private:
    dispatch::CommandContext& m_context;
    const UpdateOptions& m_options;
    const update_protocol::Manifest& m_manifest;
    const DownloadFolder& m_folder;
    // Invalid until a head has been accepted, which also makes it the mark for "the body has
    // begun" in `run` and `on_tick`.
    platform::fs::Fd m_file;
    std::uint64_t m_received = 0;
    Clock::time_point m_last_event;
    Clock::time_point m_last_piece;
    std::optional<std::string> m_refusal;
};

CommandOutcome download_update(const BodyInput& input, const UpdateOptions& options) {
    dispatch::CommandContext& context = input.context;
    Result<dispatch::UpdateOperationGuard> slot = claim_update_slot(context);
    if (!slot) {
        return reject(slot.error().message);
    }
    // Works on a copy, so the offer's manifest and envelope stay the same for this download even
    // if the shared record changes.
    const Result<std::optional<dispatch::VerifiedUpdate>> verified = copy_of(context.update.verified);
    if (!verified) {
        return reject(verified.error().message);
    }
    if (!*verified) {
        return reject("请先检查更新");
    }
    const Result<std::filesystem::path> updates = dispatch::resolve_updates_dir(context.paths);
    if (!updates) {
        return reject(updates.error().message);
    }
    const Result<uuid::Uuid> unique = uuid::random_uuid_v4();
    if (!unique) {
        return reject(unique.error().message);
    }
    // A random folder name keeps downloads apart, so a new one does not collide with an installer
    // left by an earlier one.
    const std::filesystem::path folder_path = *updates / uuid::to_hyphenated_text(*unique);
    std::error_code error;
    std::filesystem::create_directories(folder_path, error);
    if (error) {
        return reject(system_text(error.value()));
    }
    // Declared before the transfer, so it is destroyed after it: the file is closed by the time
    // the folder's cleanup removes it.
    DownloadFolder folder(folder_path);
    const update_protocol::Manifest& manifest = (*verified)->manifest;
    InstallerTransfer transfer(input, options, manifest, folder);
    if (std::optional<std::string> refusal = transfer.run()) {
        return reject(*refusal);
    }
    if (context.update.cancel_requested.load()) {
        return reject(k_canceled);
    }
    transfer.emit_progress("verifying");
    // Verification runs on the partial name. A file that fails is removed by `folder` and never
    // appears under the installer's name.
    if (Result<void> checked = update_protocol::verify_installer_file(folder.partial(), manifest); !checked) {
        return reject(checked.error().message);
    }
    // Verifying can take a while, so the flags are read again before the installer is put in place
    // and recorded.
    if (update_abandoned(context.update)) {
        return reject(k_canceled);
    }
    if (auto moved = platform::fs::rename_no_replace(folder.partial(), folder.installer()); !moved) {
        return reject(system_text(moved.error().code));
    }
    // Comes after the rename, so a failed rename still has its partial file and folder cleaned up.
    folder.keep();
    if (auto stored =
            replace(context.update.downloaded,
                    dispatch::DownloadedUpdate{manifest, (*verified)->envelope, folder.installer()});
        !stored) {
        return reject(stored.error().message);
    }
    return json::Value{};
}

// Refuses while a foreground build or an upload session runs.
Result<void> require_idle_builds(const dispatch::CommandContext& context) {
    constexpr std::string_view busy = "请等待编译或上传完成后再升级";
    {
        auto registry = context.foreground.registry->lock();
        if (registry.damaged()) {
            return fail(std::string(dispatch::k_poisoned_lock));
        }
        if (!registry->active.empty()) {
            return fail(std::string(busy));
        }
    }
    auto upload = context.upload->slot.lock();
    if (upload.damaged()) {
        return fail(std::string(dispatch::k_poisoned_lock));
    }
    if (upload->active) {
        return fail(std::string(busy));
    }
    return {};
}

// The installation the running program belongs to, when it can update itself.
Result<std::filesystem::path> updatable_install_root(const UpdateOptions& options) {
    const std::filesystem::path executable = ZARN_TRY(options.executable_path());
    const std::filesystem::path bin = executable.parent_path();
    const std::filesystem::path root = bin.parent_path();
    if (bin.empty() || root.empty() || !disk::is_folder(bin) ||
        !disk::is_folder(root)) {
        return fail("安装目录无效");
    }
    const Result<std::string> package_id =
        platform::fs::read_regular_file_bounded(root / "package-id.txt", k_package_id_limit);
    // Surrounding white space is dropped, so a trailing newline in the file is fine, but the id
    // itself must match exactly, including case. An unreadable or missing file counts as an
    // unsupported installation.
    if (!package_id || text::trim_white_space(*package_id) != k_package_id) {
        return fail(std::string(k_unsupported_install));
    }
    const Result<struct stat> helper =
        platform::fs::stat_no_follow(root / "engine" / "bin" / "update-helper");
    // Links are not followed, so a symbolic link in the helper's place is not a regular file and
    // is refused.
    if (!helper || !S_ISREG(helper->st_mode)) {
        return fail(std::string(k_unsupported_install));
    }
    return root;
}

// Writes the request under a temporary name and links it into place without replacing anything, so
// the launcher sees either no request or a whole one.
Result<void> write_update_request(const std::filesystem::path& path, std::string_view text) {
    // A bare file name such as `request.json` has an empty parent, which would not name a folder,
    // so the current one is used. The temporary file lies in the same folder because a link cannot
    // cross file systems.
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    const std::string name = path.filename().string();
    const auto cannot_schedule = [](const platform::fs::SystemError& error) {
        return fail("无法安排升级：{}", system_text(error.code));
    };
    const uuid::Uuid unique = ZARN_TRY(uuid::random_uuid_v4());
    auto temp = platform::fs::TempFile::create(
        folder, fmt::format(".{}.{}.tmp", name, uuid::to_simple_text(unique)), 0600);
    if (!temp) {
        return cannot_schedule(temp.error());
    }
    if (auto written = platform::fs::write_all(temp->file(), text); !written) {
        return fail(system_text(written.error().code));
    }
    // `ExistingFile::keep` turns an existing request into an error, so a second install cannot
    // overwrite one that is still waiting.
    if (auto moved = temp->move_into_place(name, platform::fs::ExistingFile::keep); !moved) {
        return cannot_schedule(moved.error());
    }
    return {};
}

// Every precondition is tested before the request is written, since that file is what commits to
// the update; the exit is scheduled only once it is in place.
CommandOutcome install_update(const BodyInput& input, const UpdateOptions& options) {
    dispatch::CommandContext& context = input.context;
    Result<dispatch::UpdateOperationGuard> slot = claim_update_slot(context);
    if (!slot) {
        return reject(slot.error().message);
    }
    if (Result<void> idle = require_idle_builds(context); !idle) {
        return reject(idle.error().message);
    }
    const Result<std::optional<dispatch::DownloadedUpdate>> downloaded = copy_of(context.update.downloaded);
    if (!downloaded) {
        return reject(downloaded.error().message);
    }
    if (!*downloaded) {
        return reject("请先下载并验证更新");
    }
    const std::optional<std::string> request_path = context.environment(k_update_request_setting);
    if (!request_path) {
        return reject("请从 Zarn 启动器启动软件后更新");
    }
    const Result<std::filesystem::path> root = updatable_install_root(options);
    if (!root) {
        return reject(root.error().message);
    }
    const records::UpdateInstallRequest request{
        .schema = records::k_update_install_request_schema,
        .install_root = text::to_valid_utf8(root->string()),
        .installer = text::to_valid_utf8((*downloaded)->installer.string()),
        .envelope = (*downloaded)->envelope,
        .current_version = std::string(version::k_application_version),
    };
    if (Result<void> written = write_update_request(*request_path, json::serialize(request)); !written) {
        return reject(written.error().message);
    }
    // The answer reaches the page before the application ends.
    context.blocking_pool.execute([exit_application = context.exit_application, delay = options.exit_delay] {
        // The wait happens on a pool thread, letting the command return at once. The callback and
        // the delay are captured by value because the task outlives this call.
        std::this_thread::sleep_for(delay);
        if (exit_application) {
            exit_application(0);
        }
    });
    return json::Value{};
}

}  // namespace

dispatch::CommandBodies update_command_bodies(UpdateOptions options) {
    // The options are frozen here and shared by the three bodies; changing the caller's own copy
    // afterwards has no effect on them.
    const auto shared = std::make_shared<const UpdateOptions>(std::move(options));
    return {
        {"app_update_check", dispatch::blocking_body([shared](const BodyInput& input) {
             return check_for_update(input, *shared);
         })},
        {"app_update_download", dispatch::blocking_body([shared](const BodyInput& input) {
             return download_update(input, *shared);
         })},
        {"app_update_install", [shared](const BodyInput& input) { return install_update(input, *shared); }},
    };
}

}  // namespace zarn::app::update
