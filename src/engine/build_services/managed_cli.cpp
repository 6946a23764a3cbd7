/*
 * Finds the Arduino CLI below a toolchain root and determines its version at the least cost that
 * will do. The path is checked first, then the executable's identity is taken, and a version kept
 * under that identity and the sidecar's is used if there is one. Failing that, the sidecar file is
 * read, and only without a usable one is the executable hashed and, as the last resort, run.
 * Identities are taken before and after the slow steps, so a result is dropped if the executable
 * changed meanwhile.
 */
#include "engine/build_services/managed_cli.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "base/json/reader.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_memo.hpp"

namespace zarn::engine::build_services {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t k_max_sidecar_bytes = 16'384;
// Applies to the trimmed version of a sidecar; what the executable prints is not measured against
// it.
constexpr std::size_t k_max_version_bytes = 512;
// The memo's spaces for the executable's digest and for its version.
constexpr std::string_view k_version_space = "cli-version:";

std::string memo_key(std::string_view space, const fs::path& canonical_cli_path) {
    return std::string(space) + canonical_cli_path.native();
}

// The version of the open executable, as a look at its canonical path finds it while it is the same file.
std::optional<platform::fs::FileVersion> open_file_version(const platform::fs::Fd& file) {
    // Asks the open handle, not the path, so the answer belongs to the opened file even if another
    // has since taken its name.
    struct stat status {};
    if (platform::fs::disk::look(file.get(), status) != 0) {
        return std::nullopt;
    }
    return platform::fs::FileVersion{platform::fs::identity_of(status), std::nullopt};
}

void append_number(std::string& text, std::uint64_t number) {
    text += std::to_string(number);
    // The blank keeps neighbouring numbers apart: 1 and 23 give "1 23 ", 12 and 3 give "12 3 ".
    text.push_back(' ');
}

// What the version is kept under: the executable's identity and the sidecar's (or none), so that it
// stands for exactly the files it came from, as long as the process keeps it.
std::string version_key(const ManagedArduinoCli& managed, const platform::fs::FileIdentity& identity) {
    std::string key = memo_key(k_version_space, managed.canonical_cli_path);
    // A path cannot contain a zero byte, so this marks where the path ends and the numbers begin.
    key.push_back('\0');
    for (const std::uint64_t word : platform::fs::identity_words(identity)) {
        append_number(key, word);
    }
    const auto sidecar = platform::fs::file_version(
        managed.cli_path.parent_path() / k_cli_version_sidecar_name, platform::fs::FinalLink::refuse);
    if (!sidecar) {
        // Digits and blanks cannot spell this word, so a key without a sidecar differs from every
        // key with one.
        return key + "no-sidecar";
    }
    for (const std::uint64_t word : platform::fs::identity_words(sidecar->own)) {
        append_number(key, word);
    }
    return key;
}

// The own size of an entry that is neither a link nor a folder, within `max_bytes`.
std::optional<std::uint64_t> plain_file_size(const fs::path& path, std::uint64_t max_bytes) {
    auto status = platform::fs::stat_no_follow(path);
    if (!status || S_ISLNK(status->st_mode) || S_ISDIR(status->st_mode)) {
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(status->st_size);
    // An empty file is refused, while a file of exactly the maximum size passes.
    if (size < 1 || size > max_bytes) {
        return std::nullopt;
    }
    return size;
}

// A SHA-256 digest written in hex has 64 digits; upper and lower case both pass. The cast matters
// because isxdigit is undefined for negative char values.
bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// The three string members of a sidecar document; none for any other shape.
struct SidecarDocument {
    std::string schema;
    std::string sha256;
    std::string version;
};

// Accepts an object with exactly the three known members, each a string, and nothing but white
// space after it. Unknown and repeated names are refused on the way, so a final count of three
// proves that none is missing.
std::optional<SidecarDocument> parse_sidecar(std::string_view text) {
    json::Reader reader(text, json::Utf8Check::strings_taken);
    auto start = reader.peek_value_start();
    if (!start || *start != '{') {
        return std::nullopt;
    }
    reader.eat();
    std::map<std::string, std::string, std::less<>> members;
    bool first = true;
    while (true) {
        // An empty outer optional is a syntax error, an empty inner one the end of the object.
        auto key = reader.next_key(first);
        if (!key) {
            return std::nullopt;
        }
        if (!*key) {
            break;
        }
        std::string name(**key);
        if (name != "schema" && name != "sha256" && name != "version") {
            return std::nullopt;
        }
        if (!reader.parse_colon()) {
            return std::nullopt;
        }
        auto value_start = reader.peek_value_start();
        if (!value_start || *value_start != '"') {
            return std::nullopt;
        }
        reader.eat();
        auto value = reader.parse_string();
        // emplace reports false for a name already in the map, which turns a duplicate member into
        // a refusal instead of letting one value win.
        if (!value || !members.emplace(std::move(name), std::string(*value)).second) {
            return std::nullopt;
        }
    }
    if (!reader.end_object() || !reader.end_document() || members.size() != 3) {
        return std::nullopt;
    }
    return SidecarDocument{members["schema"], members["sha256"], members["version"]};
}

// Runs "arduino-cli version" and takes its whole trimmed output as the version.
std::optional<std::string> query_cli_version(const fs::path& executable) {
    auto command = platform::process::make_command(executable.string(), {"version"});
    command.stdin_mode = platform::process::StreamMode::inherit;
    auto output = run_managed_subprocess(command, nullptr);
    // A CLI that cannot be started, ends with a non-zero status or prints invalid UTF-8 gives no
    // version, whatever it wrote.
    if (!output || output->status != 0 || !text::is_valid_utf8(output->stdout_bytes)) {
        return std::nullopt;
    }
    const std::string_view version = text::trim_white_space(output->stdout_bytes);
    if (version.empty()) {
        return std::nullopt;
    }
    return std::string(version);
}

}  // namespace

std::optional<ManagedArduinoCli> resolve_managed_arduino_cli(const fs::path& root) {
    // Looks at the root itself, so a link in its place is refused. Links further up its path are
    // allowed, and the canonical form resolves them for the comparisons below.
    if (!platform::fs::disk::is_folder(root, platform::fs::disk::Links::own)) {
        return std::nullopt;
    }
    const auto canonical_root = canonical_path(root);
    if (!canonical_root || !platform::fs::disk::is_folder(*canonical_root)) {
        return std::nullopt;
    }
    const fs::path bin = root / "bin";
    if (!platform::fs::disk::is_folder(bin, platform::fs::disk::Links::own)) {
        return std::nullopt;
    }
    const auto canonical_bin = canonical_path(bin);
    // The path test also accepts the root itself, so equality is excluded separately: bin has to
    // lie strictly below the root once everything is resolved.
    if (!canonical_bin || *canonical_bin == *canonical_root ||
        !path_text::is_same_or_below(*canonical_bin, *canonical_root) ||
        !platform::fs::disk::is_folder(*canonical_bin)) {
        return std::nullopt;
    }
    fs::path cli_path = bin / sysroot::k_arduino_cli_file_name;
    if (!plain_file_size(cli_path, k_max_managed_cli_bytes)) {
        return std::nullopt;
    }
    auto canonical_cli = canonical_path(cli_path);
    // The resolved executable must sit directly in the resolved bin folder; being somewhere below
    // it is not enough.
    if (!canonical_cli || canonical_cli->parent_path() != *canonical_bin ||
        !platform::fs::disk::is_file(*canonical_cli)) {
        return std::nullopt;
    }
    return ManagedArduinoCli{std::move(cli_path), std::move(*canonical_cli), *canonical_root};
}

// Opens the executable but reads none of its content, so it is cheap enough to call before and
// after slower work. The size limits are tested again here because the file may have changed since
// its path was resolved.
std::optional<platform::fs::FileIdentity> executable_file_identity(const ManagedArduinoCli& managed) {
    auto opened = open_file_identity(managed.cli_path, managed.canonical_root.string());
    if (!opened || opened->kind != IdentityKind::file || opened->identity.size < 1 ||
        opened->identity.size > k_max_managed_cli_bytes) {
        return std::nullopt;
    }
    return opened->identity;
}

// Takes the identity from an open handle, then uses a digest kept for that version of the file or
// hashes the content. The first handle stays open during the read so that the same file can be
// asked for its identity again afterwards.
std::optional<ManagedCliStat> stat_file_identity(const ManagedArduinoCli& managed,
                                                 std::timespec read_started) {
    auto opened = open_file_identity(managed.cli_path, managed.canonical_root.string());
    if (!opened || opened->kind != IdentityKind::file || opened->identity.size < 1 ||
        opened->identity.size > k_max_managed_cli_bytes) {
        return std::nullopt;
    }
    // The executable is the largest single file a first compile hashes, and more than one step needs it.
    const std::optional<platform::fs::FileVersion> version = open_file_version(opened->handle);
    if (!version) {
        return std::nullopt;
    }
    if (const auto kept = platform::fs::kept_file_digest(managed.canonical_cli_path, version)) {
        return ManagedCliStat{managed.canonical_cli_path, opened->identity, *kept};
    }
    const auto reading = open_read_no_follow(managed.cli_path);
    if (!reading) {
        return std::nullopt;
    }
    const auto hashed = hash_file_with_identity(*reading, opened->identity);
    // An identity that moved during the read means the digest may mix old and new content, so it
    // is neither returned nor kept.
    if (!hashed || file_identity_by_handle(opened->handle, IdentityKind::file) != opened->identity) {
        return std::nullopt;
    }
    // Filed under the version seen before the read and with the time before it began. A time taken
    // after the read could make a file written just before it look settled, and a later change
    // within the same clock tick would then go unnoticed.
    platform::fs::keep_file_digest(managed.canonical_cli_path, *version, read_started, hashed->sha256);
    return ManagedCliStat{managed.canonical_cli_path, opened->identity, hashed->sha256};
}

// Checks where the sidecar lies before reading it and its shape before trusting any member. Every
// failure gives the same empty result, which sends the caller on to the next source.
std::optional<std::string> read_cli_version_sidecar(const ManagedArduinoCli& managed, SidecarCheck check,
                                                    std::string_view expected_sha256) {
    if (!managed.canonical_cli_path.has_parent_path() || !managed.cli_path.has_parent_path()) {
        return std::nullopt;
    }
    const fs::path sidecar = managed.cli_path.parent_path() / k_cli_version_sidecar_name;
    const auto size = plain_file_size(sidecar, k_max_sidecar_bytes);
    if (!size) {
        return std::nullopt;
    }
    const auto canonical_sidecar = canonical_path(sidecar);
    // The sidecar has to resolve into the executable's own folder, so one that leads elsewhere
    // does not describe this CLI.
    if (!canonical_sidecar || canonical_sidecar->parent_path() != managed.canonical_cli_path.parent_path() ||
        !path_text::is_same_or_below(*canonical_sidecar, managed.canonical_root)) {
        return std::nullopt;
    }
    const auto text = platform::fs::read_regular_file_bounded(*canonical_sidecar, k_max_sidecar_bytes);
    // A length other than the one measured before shows that the file changed between the two
    // steps.
    if (!text || text->size() != *size) {
        return std::nullopt;
    }
    const auto document = parse_sidecar(*text);
    if (!document || document->schema != k_cli_version_sidecar_schema) {
        return std::nullopt;
    }
    const bool digest_ok =
        check == SidecarCheck::quick
            ? is_hex_digest(text::trim_white_space(document->sha256))
            : text::to_ascii_lowercase(document->sha256) == text::to_ascii_lowercase(expected_sha256);
    const std::string_view version = text::trim_white_space(document->version);
    if (!digest_ok || version.empty() || version.size() > k_max_version_bytes) {
        return std::nullopt;
    }
    return std::string(version);
}

std::string resolve_arduino_cli_version(const fs::path& root) {
    const auto managed = resolve_managed_arduino_cli(root);
    if (!managed) {
        return std::string(k_unknown_cli_version);
    }
    const auto identity = executable_file_identity(*managed);
    if (!identity) {
        return std::string(k_unknown_cli_version);
    }
    // Taken before any source is asked, so that it can be compared with the key found at the end.
    const std::string key = version_key(*managed, *identity);
    if (const auto kept = platform::fs::file_memo().find<std::string>(key)) {
        return *kept;
    }
    // This answer is returned without being kept, so a usable sidecar is read again on each call
    // and spares both hashing and running the executable.
    if (auto version = read_cli_version_sidecar(*managed, SidecarCheck::quick)) {
        return *version;
    }
    const auto stat = stat_file_identity(*managed);
    if (!stat) {
        return std::string(k_unknown_cli_version);
    }
    std::optional<std::string> version =
        read_cli_version_sidecar(*managed, SidecarCheck::verified, hash::to_hex(stat->sha256));
    if (!version) {
        version = query_cli_version(stat->canonical_cli_path);
    }
    // A failure becomes an ordinary result here and can be kept like a version: a CLI that exits
    // with 1 is run once, and the next call finds "unknown_cli" without running it again.
    const std::string result = version.value_or(std::string(k_unknown_cli_version));
    const auto after = executable_file_identity(*managed);
    // An executable that is gone by now has no identity and compares unequal too, so a version
    // found for a replaced or removed file is not returned.
    if (after != stat->identity) {
        return std::string(k_unknown_cli_version);
    }
    // Kept only for the versions of both files it was found with: nothing changed while it was found.
    if (version_key(*managed, *after) == key) {
        platform::fs::file_memo().keep(key, {}, platform::fs::file_clock_now(), result);
    }
    return result;
}

}  // namespace zarn::engine::build_services
