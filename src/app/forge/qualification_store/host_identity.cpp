/*
 * Reduces the running machine and a toolchain root to one SHA-256. The facts are read first, each
 * on its own so that one failure leaves the others usable, and are then hashed as name=value items
 * in a fixed order behind a tag. Reading and hashing are separate steps, so an identity can also
 * be computed from given facts.
 */
#include "app/forge/qualification_store/host_identity.hpp"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "app/forge/qualification_store/store_files.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::app::forge {
namespace {

namespace fs = std::filesystem;

// Hashed ahead of the items, so changing this text changes the identity of each host and evidence
// bound to the old one no longer matches.
constexpr std::string_view k_tag = "zarn-forge-host-environment-v2";
constexpr std::string_view k_unset = "<unset>";
constexpr std::size_t k_small_file_limit = 1024 * 1024;

// The architecture this program was built for; the kernel's own answer goes in separately as the
// "machine" fact, and the two can differ.
constexpr std::string_view build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#else
    return "unknown";
#endif
}

// Links are resolved, so two paths to one folder give the same text. If that fails the given path
// is used, and trailing slashes are dropped: "/opt/tools//" becomes "/opt/tools", while "/" stays.
std::string root_text(const fs::path& toolchain_root) {
    std::error_code error;
    const fs::path resolved = fs::canonical(toolchain_root, error);
    std::string text = (error ? toolchain_root : resolved).string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// Length (64-bit little-endian) and bytes, so no item can run into the next.
void feed_item(hash::Sha256& hasher, std::string_view item) {
    // Without the length, the items "ab" and "c" would hash like "a" and "bc".
    hasher.update_u64_le(item.size());
    hasher.update(item);
}

// A fact that is absent or not valid UTF-8 still yields an item, as in "cpu-model=<unset>", so the
// number and order of items stay fixed.
std::string fact_item(std::string_view name, const std::optional<std::string>& value) {
    const bool usable = value && text::is_valid_utf8(*value);
    return std::string(name) + "=" + (usable ? *value : std::string(k_unset));
}

std::optional<std::string> machine_id() {
    auto content = read_file_bounded("/etc/machine-id", k_small_file_limit);
    if (content && content->ends_with('\n')) {
        content->pop_back();
    }
    return content;
}

// The model named by the first processor's record of /proc/cpuinfo. It is read line block by block and
// no further: the kernel formats the records of all processors only for a reader that asks for them.
std::optional<std::string> cpu_model() {
    platform::fs::Fd file(::open("/proc/cpuinfo", O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return std::nullopt;
    }
    // Keeps what was read so far, because a line may begin in one block and end in the next.
    std::string text;
    std::array<char, 1024> block{};
    while (text.size() < k_small_file_limit) {
        const ssize_t got = ::read(file.get(), block.data(), block.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(block.data(), static_cast<std::size_t>(got));
        std::string_view rest = text;
        while (true) {
            const std::size_t end = rest.find('\n');
            // The last line is still unfinished; it is looked at again once the next block has
            // been appended.
            if (end == std::string_view::npos) {
                break;
            }
            const std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end + 1);
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos &&
                text::trim_white_space(line.substr(0, colon)) == "model name") {
                return std::string(text::trim_white_space(line.substr(colon + 1)));
            }
        }
    }
    return std::nullopt;
}

}  // namespace

ForgeHostFacts read_forge_host_facts() {
    ForgeHostFacts facts;
    facts.machine_id = machine_id();
    struct utsname names {};
    if (::uname(&names) == 0) {
        facts.node_name = names.nodename;
        facts.machine = names.machine;
    }
    if (const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN); cpus > 0) {
        // Processors taken offline or brought back change this count, and with it the host
        // identity.
        facts.online_cpus = std::to_string(cpus);
    }
    facts.cpu_model = cpu_model();
    return facts;
}

std::string forge_host_identity(const fs::path& toolchain_root, const ForgeHostFacts& facts) {
    hash::Sha256 hasher;
    hasher.update(k_tag);
    // The length is given because a view made from the bare literal would end at the NUL and be
    // empty.
    hasher.update(std::string_view("\0", 1));
    // The order and spelling of these items are part of the identity; moving or renaming one makes
    // stored evidence stop matching.
    feed_item(hasher, "os=linux");
    feed_item(hasher, std::string("arch=") + std::string(build_arch()));
    feed_item(hasher, "sysroot=" + root_text(toolchain_root));
    feed_item(hasher, fact_item("machine-id", facts.machine_id));
    feed_item(hasher, fact_item("nodename", facts.node_name));
    feed_item(hasher, fact_item("online-cpus", facts.online_cpus));
    feed_item(hasher, fact_item("machine", facts.machine));
    feed_item(hasher, fact_item("cpu-model", facts.cpu_model));
    return hasher.finish_hex();
}

std::string compute_forge_host_identity(const fs::path& toolchain_root) {
    return forge_host_identity(toolchain_root, read_forge_host_facts());
}

}  // namespace zarn::app::forge
