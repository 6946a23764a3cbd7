#include "engine/backends/linux_worker/worker_transport.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::backends::linux_worker {

namespace {

using documents::linux_backend::LinuxWorkerTransport;

constexpr std::size_t k_max_identifier_length = 100;
constexpr std::string_view k_worker_stage_prefix = "/tmp/zarn-product-";
constexpr std::string_view k_copy_program =
    "import shutil,sys; from pathlib import Path; a,b=map(Path,sys.argv[1:]); assert a.is_dir() and not "
    "b.exists(); shutil.copytree(a,b)";

bool is_identifier(std::string_view text) {
    return !text.empty() && text.size() <= k_max_identifier_length &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return text::is_ascii_alphanumeric(c) || c == '_' || c == '-'; });
}

bool has_parent_component(std::string_view path) {
    const std::vector<std::string_view> components = text::split_all(path, '/');
    return std::find(components.begin(), components.end(), "..") != components.end();
}

// The path after "<container>:" when `endpoint` names the worker.
std::optional<std::string_view> worker_path(const Config& config, std::string_view endpoint) {
    if (endpoint.size() > config.container.size() && endpoint.starts_with(config.container) &&
        endpoint[config.container.size()] == ':') {
        return endpoint.substr(config.container.size() + 1);
    }
    return std::nullopt;
}

Result<std::vector<std::string>> translate_exec(const Config& config,
                                                const std::vector<std::string>& operation) {
    const std::size_t target = operation.size() > 1 && operation[1] == "-i" ? 2 : 1;
    if (operation.size() <= target + 1 || operation[target] != config.container) {
        return fail("Invalid WSL execution target");
    }
    return std::vector<std::string>(operation.begin() + static_cast<std::ptrdiff_t>(target) + 1,
                                    operation.end());
}

Result<std::vector<std::string>> translate_copy(const Config& config,
                                                const std::vector<std::string>& operation) {
    const std::string& source = operation[1];
    const std::string& destination = operation[2];
    std::string from;
    std::string to;
    if (const auto staged = worker_path(config, destination)) {
        if (!staged->starts_with(k_worker_stage_prefix) || has_parent_component(*staged)) {
            return fail("Invalid WSL staging path");
        }
        from = ZARN_TRY(wsl_transfer_path(source));
        to = std::string(*staged);
    } else if (const auto exported = worker_path(config, source)) {
        if (!exported->starts_with(k_worker_stage_prefix) || !exported->ends_with("/export") ||
            has_parent_component(*exported)) {
            return fail("Invalid WSL export path");
        }
        from = std::string(*exported);
        to = ZARN_TRY(wsl_transfer_path(destination));
    } else {
        return fail("WSL transfer must have exactly one local and one worker endpoint");
    }
    return std::vector<std::string>{"/usr/bin/python3", "-c", std::string(k_copy_program), from, to};
}

Result<std::vector<std::string>> translate_for_wsl(const Config& config,
                                                   const std::vector<std::string>& operation) {
    if (!operation.empty() && operation[0] == "exec") {
        return translate_exec(config, operation);
    }
    if (operation.size() == 3 && operation[0] == "cp") {
        return translate_copy(config, operation);
    }
    return fail("Unsupported WSL transport operation");
}

// UTF-16LE pairs to UTF-8; a lone surrogate becomes U+FFFD and a trailing odd byte is dropped.
std::string utf16le_to_utf8(std::string_view bytes) {
    std::string out;
    const auto unit = [&](std::size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t first = unit(i);
        if (first >= 0xD800 && first <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) <= 0xDFFF) {
            text::append_utf8(
                out, 0x10000 + ((char32_t{first} - 0xD800) << 10) + (char32_t{unit(i + 1)} - 0xDC00));
            ++i;
        } else if (first >= 0xD800 && first <= 0xDFFF) {
            text::append_utf8(out, 0xFFFD);
        } else {
            text::append_utf8(out, first);
        }
    }
    return out;
}

bool looks_like_utf16le(std::string_view bytes) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        return true;
    }
    for (std::size_t i = 1; i < bytes.size(); i += 2) {
        if (bytes[i] == '\0') {
            return true;
        }
    }
    return false;
}

}  // namespace

Result<void> check_worker_scope(const Config& config) {
    const std::filesystem::path launcher(config.docker_path);
    if (!launcher.is_absolute() || !platform::fs::disk::is_file(launcher)) {
        return fail("Local worker launcher unavailable");
    }
    if (config.transport == LinuxWorkerTransport::sandbox &&
        !(std::filesystem::path(config.context).is_absolute() &&
          platform::fs::disk::is_folder(config.context))) {
        return fail("Local worker launcher unavailable");
    }
    const bool identifiers_valid = config.transport == LinuxWorkerTransport::docker
                                       ? is_identifier(config.container) && is_identifier(config.context)
                                       : is_identifier(config.container);
    if (!identifiers_valid) {
        return fail("Invalid local worker identifier");
    }
    if (config.worker_root != "/lab") {
        return fail("Only the already-qualified local worker root is enabled");
    }
    if (config.allowed_fqbns.empty()) {
        return fail("No exact FQBN has been enabled");
    }
    if (config.direct_mapped_exchange && config.transport == LinuxWorkerTransport::docker) {
        return fail("Direct mapped exchange requires WSL");
    }
    return {};
}

platform::process::ProcessCommand launcher_command(const Config& config) {
    platform::process::ProcessCommand command = platform::process::make_command(config.docker_path, {});
    command.environment = {{"DOCKER_HOST", std::nullopt}, {"DOCKER_CONTEXT", std::nullopt}};
    return command;
}

Result<platform::process::ProcessCommand> worker_transport_command(
    const Config& config, const std::vector<std::string>& operation) {
    platform::process::ProcessCommand command = launcher_command(config);
    if (config.transport == LinuxWorkerTransport::docker) {
        command.arguments = {"--context", config.context};
        command.arguments.insert(command.arguments.end(), operation.begin(), operation.end());
        return command;
    }
    if (config.transport == LinuxWorkerTransport::sandbox) {
        // The sandbox shares the stage folder itself: its commands come from `sandbox_command`.
        return fail("Unsupported sandbox transport operation");
    }
    const std::vector<std::string> translated = ZARN_TRY(translate_for_wsl(config, operation));
    command.arguments = {"-d", config.container, "-u", "root", "--cd", "/lab", "--exec"};
    command.arguments.insert(command.arguments.end(), translated.begin(), translated.end());
    return command;
}

Result<std::string> wsl_transfer_path(std::string_view local_path) {
    std::string path(local_path.starts_with("\\\\?\\") ? local_path.substr(4) : local_path);
    std::replace(path.begin(), path.end(), '\\', '/');
    const char drive = static_cast<char>(path.empty() ? '\0' : path[0] | 0x20);
    const bool drive_path =
        path.size() >= 3 && drive >= 'a' && drive <= 'z' && path[1] == ':' && path[2] == '/';
    if (!drive_path) {
        return fail("WSL transfer requires a local absolute drive path");
    }
    if (path.find(':', 2) != std::string::npos || path.find('\0') != std::string::npos ||
        has_parent_component(path)) {
        return fail("Unsafe WSL transfer path");
    }
    return "/mnt/" + std::string(1, drive) + path.substr(2);
}

std::string decode_wsl_list_output(std::string_view bytes) {
    const bool utf16 = looks_like_utf16le(bytes);
    std::string decoded = utf16 ? utf16le_to_utf8(bytes) : text::to_valid_utf8(bytes);
    constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";
    while (decoded.starts_with(k_byte_order_mark)) {
        decoded.erase(0, k_byte_order_mark.size());
    }
    if (utf16) {
        std::erase(decoded, '\0');
    }
    return decoded;
}

namespace {

// Calls `take` with each chunk until the end of the stream.
template <class Take>
Result<void> read_chunks(const platform::process::Fd& stream, Take take) {
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(stream.get(), buffer, sizeof buffer);
        if (got == 0) {
            return {};
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("Cannot read the worker output: {}", platform::fs::SystemError{errno}.text());
        }
        take(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

}  // namespace

std::string read_worker_stderr_text(const platform::process::Fd& stream, std::size_t limit) {
    std::string bytes;
    (void)read_chunks(stream, [&](std::string_view chunk) {
        bytes.append(chunk.substr(0, limit - std::min(limit, bytes.size())));
    });
    return text::to_valid_utf8(bytes);
}

Result<std::string> read_worker_stdout_lines(const platform::process::Fd& stream, std::size_t limit) {
    std::string text;
    std::string pending;
    const auto keep = [&](std::string_view line) {
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (text.size() < limit) {
            text.append(line).push_back('\n');
        }
    };
    ZARN_TRY(read_chunks(stream, [&](std::string_view chunk) {
        pending.append(chunk);
        std::size_t begin = 0;
        for (std::size_t end = pending.find('\n'); end != std::string::npos;
             end = pending.find('\n', begin)) {
            keep(std::string_view(pending).substr(begin, end - begin));
            begin = end + 1;
        }
        pending.erase(0, begin);
    }));
    if (!pending.empty()) {
        keep(pending);
    }
    return text::to_valid_utf8(text);
}

Result<WorkerOutput> run_with_time_limit(platform::process::ProcessCommand command,
                                         std::chrono::seconds limit) {
    command.stdin_mode = platform::process::StreamMode::discard;
    command.stdout_mode = platform::process::StreamMode::pipe;
    command.stderr_mode = platform::process::StreamMode::pipe;
    auto child = platform::process::ChildProcess::spawn(command);
    if (!child) {
        return fail("Cannot start {}: {}", command.program, child.error().message);
    }
    const platform::process::Fd out = child->take_stdout();
    const platform::process::Fd err = child->take_stderr();
    WorkerOutput output;
    std::thread out_reader([&] { output.standard_output = read_worker_stderr_text(out); });
    std::thread err_reader([&] { output.standard_error = read_worker_stderr_text(err); });
    auto status = child->wait_until(std::chrono::steady_clock::now() + limit);
    if (!status || !*status) {
        child->kill_tree();
    }
    out_reader.join();
    err_reader.join();
    if (!status) {
        return std::unexpected(std::move(status.error()));
    }
    if (!*status) {
        return fail("Linux worker transport timeout");
    }
    output.status = **status;
    return output;
}

Result<WorkerOutput> run_worker_transport_with_timeout(const Config& config,
                                                       const std::vector<std::string>& operation,
                                                       std::chrono::seconds limit) {
    return run_with_time_limit(ZARN_TRY(worker_transport_command(config, operation)), limit);
}

Result<void> check_wsl_worker_ready(const Config& config) {
    platform::process::ProcessCommand list = launcher_command(config);
    list.arguments = {"--list", "--quiet"};
    if (!config.allow_cold_start) {
        list.arguments.emplace_back("--running");
    }
    const WorkerOutput listed = ZARN_TRY(run_with_time_limit(std::move(list), std::chrono::seconds(10)));
    const std::string names = decode_wsl_list_output(listed.standard_output);
    const std::vector<std::string_view> lines = text::split_all(names, '\n');
    const bool registered = std::any_of(lines.begin(), lines.end(), [&](std::string_view line) {
        return text::trim_white_space(line) == config.container;
    });
    if (!listed.status.success() || !registered) {
        return fail(
            "Configured local WSL worker is not registered/running; nothing is installed automatically");
    }
    const WorkerOutput probe = ZARN_TRY(run_worker_transport_with_timeout(
        config,
        {"exec", config.container, "/usr/bin/python3", "-c",
         "from pathlib import Path; assert Path('/lab/bin/arduino-cli').is_file(); assert "
         "Path('/mnt/c').is_dir(); print('ready')"},
        std::chrono::seconds(30)));
    if (!probe.status.success() ||
        text::trim_white_space(text::to_valid_utf8(probe.standard_output)) != "ready") {
        return fail("Configured WSL worker did not become ready");
    }
    return {};
}

}  // namespace zarn::engine::backends::linux_worker
