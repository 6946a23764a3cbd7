/*
 * Turns files into identities that can be compared later (path, size and SHA-256, plus
 * modification time for build files) and ties Core compile commands and the Core tree to them. A
 * path is first resolved against its permitted roots, then hashed through `SeedCheck::read`, which
 * asks `SeedMemo::read` only for files this check has not seen. A check therefore holds one
 * version of a file throughout, while a memo can serve several checks and reuses a digest only
 * while the file's status is unchanged. Overloads without a `SeedCheck` build both for a single
 * call and share nothing afterwards.
 */
#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/path_text/path_text.hpp"
#include "engine/native_relink/avr/command_rules.hpp"
#include "engine/native_relink/avr/depfiles.hpp"
#include "engine/native_relink/avr/path_guards.hpp"
#include "engine/native_relink/gate_error.hpp"
#include "engine/release_core_seed/release_core_seed.hpp"
#include "engine/release_core_seed/seed_support.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::engine::release_core_seed {

namespace fs = std::filesystem;
namespace avr = native_relink::avr;

namespace {

constexpr std::size_t k_max_depfile_bytes = 4 * 1024 * 1024;
// Counts the depfile's tokens before repeated files are merged, so a header named twice uses two
// of the 4096.
constexpr std::size_t k_max_dependencies = 4096;
// Compared with the walk's level of a folder: one at level 32 is still entered, one at level 33
// refuses the tree.
constexpr std::size_t k_max_tree_depth = 32;
constexpr std::size_t k_max_tree_files = 1024;
constexpr std::uint64_t k_max_tree_bytes = 512ULL * 1024 * 1024;

// Finds C0 controls, DEL and the UTF-8 form of the C1 controls. For example C2 85 is refused
// because 85 lies in 80 to 9F, while C2 A0 passes. The bytes are compared as unsigned, since a
// signed char from 0x80 up would be negative and count as below 0x20.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
        // U+0080 to U+009F are encoded as C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return true;
            }
        }
    }
    return false;
}

// Folds only A to Z, independent of the locale; bytes of multi-byte UTF-8 characters stay as they
// are.
std::string lower_ascii(std::string_view text) {
    std::string folded(text);
    std::ranges::transform(folded, folded.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return folded;
}

// Joins seconds and nanoseconds into one number: 2 s and 5 ns give 2,000,000,005. The limit is
// divided rather than the seconds multiplied, so the test itself cannot overflow.
Result<std::uint64_t> modified_ns(const std::timespec& modified) {
    const auto seconds = modified.tv_sec;
    const auto nanos = modified.tv_nsec;
    constexpr std::uint64_t k_billion = 1'000'000'000;
    // The sign tests must come first, because the casts after them would turn a negative value
    // into a huge positive one.
    if (seconds < 0 || nanos < 0 ||
        static_cast<std::uint64_t>(seconds) >
            (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(nanos)) / k_billion) {
        return fail("ReleaseCoreSeed file has no stable high-resolution modification time");
    }
    return static_cast<std::uint64_t>(seconds) * k_billion + static_cast<std::uint64_t>(nanos);
}

bool begins_with_components(const fs::path& path, const fs::path& root) {
    return avr::path_below(path, root).has_value();
}

// The depfile token as an absolute path: quotes dropped, a relative one joined to `base`.
fs::path resolved_token(std::string_view token, const fs::path& base) {
    return avr::unquote_absolute_path(token, base);
}

}  // namespace

// Accepts only relative paths made of ordinary components. "core/./core.a" and "core//core.a" pass
// because an inner "." or an empty component is skipped, but a leading "." as in "./core/core.a",
// a ".." anywhere or a control character is refused.
bool is_safe_relative_path(const fs::path& path) {
    if (path.empty() || path.is_absolute() || path.has_root_name() || path.has_root_directory()) {
        return false;
    }
    bool first = true;
    bool any = false;
    for (const fs::path& component : path) {
        const std::string text = component.string();
        if (text.empty() || (text == "." && !first)) {
            first = false;
            continue;
        }
        if (text == "." || text == ".." || has_control_character(text)) {
            return false;
        }
        first = false;
        any = true;
    }
    return any;
}

Result<FileIdentity> build_file_identity(const fs::path& path, const fs::path& canonical_build) {
    SeedMemo memo;
    SeedCheck check(memo);
    return build_file_identity(path, canonical_build, check);
}

namespace {

// The text key of a path below a set of roots.
std::string rooted_key(const Paths& roots, const fs::path& path) {
    // The NUL after each root keeps lists apart, as no POSIX path can contain one: root /a with
    // path /b/c and roots /a, /b with path /c give different keys. The order of the roots is part
    // of the key.
    std::string key;
    for (const fs::path& root : roots) {
        key += root.native();
        key += '\0';
    }
    key += path.native();
    return key;
}

Result<FileIdentity> find_build_file_identity(const fs::path& path, const fs::path& canonical_build,
                                              SeedCheck& check);

}  // namespace

Result<FileIdentity> build_file_identity(const fs::path& path, const fs::path& canonical_build,
                                         SeedCheck& check) {
    const std::string key = rooted_key({canonical_build}, path);
    if (auto known = check.build_identities().find(key)) {
        return *std::move(known);
    }
    // A failure returns before `emplace`, so only successes are kept and a failed path is worked
    // out again when next asked for.
    return check.build_identities().emplace(key,
                                            ZARN_TRY(find_build_file_identity(path, canonical_build, check)));
}

namespace {

Result<FileIdentity> find_build_file_identity(const fs::path& path, const fs::path& canonical_build,
                                              SeedCheck& check) {
    const fs::path canonical = ZARN_TRY(check.memo().within_build(path, canonical_build));
    // Taken from the resolved path rather than the one passed in, so different spellings of a file
    // give the same recorded relative path.
    const auto below = avr::path_below(canonical, canonical_build);
    if (!below) {
        return fail("ReleaseCoreSeed file escaped its canonical build directory");
    }
    const std::string relative = path_text::to_forward_slash_path(below->string());
    if (!is_safe_relative_path(relative)) {
        return fail("ReleaseCoreSeed file has an unsafe relative path: {}", relative);
    }
    // Size and time come with the digest from the same read, not from a new look at the file,
    // which could already describe another version.
    SeedMemo::Hashed hashed = ZARN_TRY(check.read(canonical));
    FileIdentity identity;
    identity.relative_path = relative;
    identity.size = hashed.version.size;
    identity.modified_ns = ZARN_TRY(modified_ns(hashed.version.modified));
    identity.sha256 = std::move(hashed.sha256);
    return identity;
}

}  // namespace

Result<void> verify_build_file_identity(const FileIdentity& recorded, const fs::path& canonical_build) {
    SeedMemo memo;
    SeedCheck check(memo);
    return verify_build_file_identity(recorded, canonical_build, check);
}

Result<void> verify_build_file_identity(const FileIdentity& recorded, const fs::path& canonical_build,
                                        SeedCheck& check) {
    // The recorded values come from a stored document, so the path is checked before it is joined
    // to the build folder; a ".." would otherwise lead out of it. Zero for size or time counts as
    // malformed, so an empty file does not verify.
    if (!is_safe_relative_path(recorded.relative_path) || !hash::is_sha256_hex(recorded.sha256) ||
        recorded.size == 0 || recorded.modified_ns == 0) {
        return fail("ReleaseCoreSeed build file identity is malformed");
    }
    const FileIdentity current =
        ZARN_TRY(build_file_identity(canonical_build / recorded.relative_path, canonical_build, check));
    if (current != recorded) {
        return fail("ReleaseCoreSeed build file changed: {}", recorded.relative_path);
    }
    return {};
}

namespace {

// Whether any later write must move the change time: true once it lies behind the clock by more than
// the file system's timestamp granularity (nanoseconds on the usual ones; a time in whole milliseconds
// may come from a coarse one).
bool change_time_settled(const std::timespec& changed) {
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    const auto ns = [](const std::timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    // A change time of 10.000000123 s has a part below the millisecond and needs more than 50 ms
    // of age; 10.120000000 s has none and needs more than 3 s. A time ahead of the clock gives a
    // negative age and is not settled.
    const std::int64_t margin = changed.tv_nsec % 1'000'000 != 0 ? 50'000'000 : 3'000'000'000;
    return ns(now) - ns(changed) > margin;
}

}  // namespace

// Holds the right to hash one key for as long as the object lives, so threads wanting the same
// file queue up while other files are hashed in parallel. A thread must not create a second one
// for a key it already holds: it would wait for itself.
class SeedMemo::Hashing {
public:
    Hashing(SeedMemo& memo, std::string key) : m_memo(memo), m_key(std::move(key)) {
        std::unique_lock lock(m_memo.m_hashing_lock);
        // The insert both tests for and claims the key under the lock, so of several woken waiters
        // only one gets it.
        m_memo.m_hashing_done.wait(lock, [&] { return m_memo.m_hashing.insert(m_key).second; });
    }
    ~Hashing() {
        {
            // The inner scope releases the lock before the notification, so a woken thread does
            // not run straight into a held mutex.
            const std::scoped_lock lock(m_memo.m_hashing_lock);
            m_memo.m_hashing.erase(m_key);
        }
        // All waiters share one condition variable but may want different keys; waking just one
        // could pick a thread whose key is still taken.
        m_memo.m_hashing_done.notify_all();
    }
    Hashing(const Hashing&) = delete;
    Hashing& operator=(const Hashing&) = delete;

private:
    SeedMemo& m_memo;
    std::string m_key;
};

Result<SeedMemo::Hashed> SeedMemo::read(const fs::path& canonical) {
    // This status is what the digest is filed under. It is taken before hashing, so a change
    // during hashing shows up as a difference from the second status below.
    const auto before = platform::fs::identity_of(ZARN_TRY(platform::fs::stat_no_follow(canonical)));
    const std::string key = canonical.string();
    if (auto known = m_digests.find(key); known && known->version == before) {
        return *std::move(known);
    }
    // A thread that was hashing this file may have left its digest for this version.
    const Hashing hashing(*this, key);
    // The status from before the wait still decides: if the other thread hashed a different
    // version, its digest does not match and the file is hashed here.
    if (auto known = m_digests.find(key); known && known->version == before) {
        return *std::move(known);
    }
    Hashed hashed{before, ZARN_TRY(plain(avr::hash_file_sha256(canonical)))};
    const auto after = platform::fs::identity_of(ZARN_TRY(platform::fs::stat_no_follow(canonical)));
    // A file that changed while it was hashed, or so recently that a write could still leave its change
    // time as it is, is hashed again next time.
    if (after == before && change_time_settled(before.changed)) {
        m_digests.assign(key, hashed);
    } else {
        // Drops an entry left from an earlier version. The digest just computed is still returned
        // to this caller; only its reuse is withheld.
        m_digests.erase(key);
    }
    return hashed;
}

Result<fs::path> GuardedFiles::within(const fs::path& path, const Paths& roots) {
    const std::string file_key = rooted_key(roots, path);
    // The path ends the key, so what precedes it is the roots' part. Root /b and path
    // /b/core/core.a give 17 characters; less the path's 14, the first 3 (/b and its NUL) name the
    // root list.
    const std::size_t roots_size = file_key.size() - path.native().size();
    if (auto known = m_files.find(file_key)) {
        return *std::move(known);
    }
    const avr::ManagedRoots* managed = nullptr;
    {
        // Map entries stay where they are while others are added; only `clear` drops them.
        const std::scoped_lock lock(m_lock);
        // The guard object is built once for a root list and then used outside the lock, so
        // `clear` must not run while another thread is still in this method.
        managed = &m_roots.try_emplace(file_key.substr(0, roots_size), roots).first->second;
    }
    return m_files.emplace(file_key, ZARN_TRY(plain(managed->require_within(path))));
}

void GuardedFiles::clear() {
    m_files.clear();
    const std::scoped_lock lock(m_lock);
    m_roots.clear();
}

Result<SeedMemo::Hashed> SeedCheck::read(const fs::path& canonical) {
    const std::string key = canonical.string();
    // Answers without a new status check, so a file that changes midway keeps the identity this
    // check first saw. Noticing the change takes a new `SeedCheck`.
    if (auto known = m_read.find(key)) {
        return *std::move(known);
    }
    // Two threads that read the same file both answer with the version the first one kept.
    return m_read.emplace(key, ZARN_TRY(m_memo.read(canonical)));
}

Result<fs::path> SeedCheck::directory(const fs::path& path) {
    const std::string key = path.string();
    if (auto known = m_directories.find(key)) {
        return *std::move(known);
    }
    return m_directories.emplace(key, ZARN_TRY(plain(avr::require_ordinary_directory(path))));
}

Result<ExternalFileIdentity> external_file_identity(const fs::path& path, const Paths& roots,
                                                    SeedCheck& check) {
    const std::string key = rooted_key(roots, path);
    if (auto known = check.external_identities().find(key)) {
        return *std::move(known);
    }
    // No modification time is recorded for files outside the build, so rewriting one with the same
    // bytes leaves its identity equal.
    const fs::path canonical = ZARN_TRY(check.memo().outside_build(path, roots));
    SeedMemo::Hashed hashed = ZARN_TRY(check.read(canonical));
    return check.external_identities().emplace(
        key, ExternalFileIdentity{canonical.string(), hashed.version.size, std::move(hashed.sha256)});
}

Result<ExternalFileIdentity> external_file_identity(const fs::path& path, const Paths& roots) {
    SeedMemo memo;
    SeedCheck check(memo);
    return external_file_identity(path, roots, check);
}

Result<ExternalFileIdentity> executable_identity(const fs::path& path, SeedCheck& check) {
    if (!path.is_absolute()) {
        return fail("ReleaseCoreSeed executable path is not absolute: {}", path.string());
    }
    // The file system root is its own parent, which the second test catches.
    if (!path.has_parent_path() || path.parent_path() == path) {
        return fail("ReleaseCoreSeed executable has no parent directory");
    }
    // The executable's own folder becomes the only root it is resolved against, so no list of
    // permitted tool folders is needed.
    const fs::path parent = ZARN_TRY(check.directory(path.parent_path()));
    return external_file_identity(path, {parent}, check);
}

Result<ExternalFileIdentity> executable_identity(const fs::path& path) {
    SeedMemo memo;
    SeedCheck check(memo);
    return executable_identity(path, check);
}

Result<fs::path> compiler_installation_root(const fs::path& compiler) {
    SeedMemo memo;
    SeedCheck check(memo);
    return compiler_installation_root(compiler, check);
}

Result<fs::path> compiler_installation_root(const fs::path& compiler, SeedCheck& check) {
    if (!compiler.has_parent_path() || compiler.parent_path() == compiler) {
        return fail("ReleaseCoreSeed compiler executable has no parent");
    }
    fs::path folder = compiler.parent_path();
    // /opt/avr/bin/avr-g++ and /opt/avr/avr-g++ both lead to /opt/avr. The name is folded, so
    // "Bin" is stepped over too; a relative "bin/avr-g++" fails below, having nothing above "bin".
    if (lower_ascii(folder.filename().string()) == "bin") {
        if (!folder.has_parent_path() || folder.parent_path() == folder) {
            return fail("ReleaseCoreSeed compiler bin directory has no installation root");
        }
        folder = folder.parent_path();
    }
    return check.directory(folder);
}

Result<Paths> admitted_process_roots(const Paths& paths) {
    SeedMemo memo;
    SeedCheck check(memo);
    return admitted_process_roots(paths, check);
}

Result<Paths> admitted_process_roots(const Paths& paths, SeedCheck& check) {
    std::vector<std::pair<std::string, fs::path>> roots;
    for (const fs::path& path : paths) {
        fs::path canonical = ZARN_TRY(check.directory(path));
        // `std::move` is only a cast here: the pair takes over `canonical` inside `emplace_back`,
        // after the key text has been made from it.
        roots.emplace_back(path_text::to_forward_slash_path(canonical.string()), std::move(canonical));
    }
    std::ranges::stable_sort(roots, {}, &std::pair<std::string, fs::path>::first);
    Paths admitted;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        // Equal keys are neighbours after the sort, so comparing with the previous one removes
        // repeats: /w/b, /w/a, /w/b becomes /w/a, /w/b.
        if (i == 0 || roots[i].first != roots[i - 1].first) {
            admitted.push_back(roots[i].second);
        }
    }
    if (admitted.empty()) {
        return fail("ReleaseCoreSeed has no admitted process working root");
    }
    return admitted;
}

Result<fs::path> resolve_seed_certificate_path(const fs::path& metadata_folder,
                                               const fs::path& certificate_path) {
    // Only the folders must exist, not the certificate itself, so the same check serves before it
    // is written and before it is read.
    const fs::path metadata = ZARN_TRY(plain(avr::require_ordinary_directory(metadata_folder)));
    if (!certificate_path.is_absolute()) {
        return fail("ReleaseCoreSeed certificate path must be absolute");
    }
    const std::string leaf = certificate_path.filename().string();
    if (leaf.empty() || !is_valid_utf8(leaf)) {
        return fail("ReleaseCoreSeed certificate has no UTF-8 leaf name");
    }
    if (!leaf.starts_with(k_certificate_prefix) || !leaf.ends_with(".json") || has_control_character(leaf)) {
        return fail("ReleaseCoreSeed certificate has an unsafe file name");
    }
    if (!certificate_path.has_parent_path()) {
        return fail("ReleaseCoreSeed certificate has no parent directory");
    }
    const fs::path parent = ZARN_TRY(plain(avr::require_ordinary_directory(certificate_path.parent_path())));
    // Both sides are resolved folders, so a certificate in a subfolder of the metadata folder is
    // refused, while another spelling of the same folder is accepted.
    if (path_text::to_forward_slash_path(parent.string()) !=
        path_text::to_forward_slash_path(metadata.string())) {
        return fail("ReleaseCoreSeed certificate escaped the exact metadata root");
    }
    return metadata / leaf;
}

Result<CoreObjectIdentity> bind_core_object(const CoreCompileCommand& command,
                                            const fs::path& canonical_build,
                                            const fs::path& canonical_platform_root,
                                            const Paths& process_roots) {
    SeedMemo memo;
    SeedCheck check(memo);
    return bind_core_object(command, canonical_build, canonical_platform_root, process_roots, check);
}

Result<CoreObjectIdentity> bind_core_object(const CoreCompileCommand& command,
                                            const fs::path& canonical_build,
                                            const fs::path& canonical_platform_root,
                                            const Paths& process_roots, SeedCheck& check) {
    // Capture and verification both go through this method, and verification compares its result
    // with the recorded one. Whatever it puts into `bound` must therefore depend only on the
    // command and the files, not on the order of calls.
    const fs::path directory = ZARN_TRY(check.directory(command.working_directory));
    const Paths roots = ZARN_TRY(admitted_process_roots(process_roots, check));
    if (std::ranges::none_of(roots,
                             [&](const fs::path& root) { return begins_with_components(directory, root); })) {
        return fail("ReleaseCoreSeed Core command working directory is outside current process roots: {}",
                    directory.string());
    }
    CoreObjectIdentity bound;
    bound.working_directory = directory.string();
    bound.compiler_executable = ZARN_TRY(executable_identity(command.compiler_executable, check));
    bound.source = ZARN_TRY(external_file_identity(command.source, {canonical_platform_root}, check));
    bound.object = ZARN_TRY(build_file_identity(command.object, canonical_build, check));
    bound.depfile = ZARN_TRY(build_file_identity(command.depfile, canonical_build, check));
    // The "core/" prefix keeps both outputs inside the folder that the tree digest covers.
    if (!bound.object.relative_path.starts_with("core/") || !bound.object.relative_path.ends_with(".o") ||
        !bound.depfile.relative_path.starts_with("core/") || !bound.depfile.relative_path.ends_with(".d") ||
        !hash::is_sha256_hex(command.command_sha256)) {
        return fail("ReleaseCoreSeed Core object contract is malformed");
    }
    // Reading may go one byte past the limit, so a depfile of 4,194,305 bytes is read and then
    // refused by the size test with its own message.
    auto text = platform::fs::read_regular_file_bounded(command.depfile, k_max_depfile_bytes + 1);
    if (!text || !is_valid_utf8(*text)) {
        return fail_with_cause("ReleaseCoreSeed depfile is unavailable or not UTF-8",
                               text ? Error("depfile is not valid UTF-8") : text.error());
    }
    if (text->size() > k_max_depfile_bytes) {
        return fail("ReleaseCoreSeed depfile exceeds the bounded size");
    }
    const avr::ParsedDepfile rule = ZARN_TRY(plain(avr::parse_transaction_depfile(*text)));
    // A relative target is taken from the command's working directory, as the compiler would have
    // written it from there.
    if (path_text::to_forward_slash_path(resolved_token(rule.target.text, directory).string()) !=
        path_text::to_forward_slash_path(command.object.string())) {
        return fail("ReleaseCoreSeed depfile does not target its exact Core object");
    }
    if (rule.dependencies.empty() || rule.dependencies.size() > k_max_dependencies) {
        return fail("ReleaseCoreSeed dependency count is empty or exceeds the bound");
    }
    // A dependency has to lie below the platform or the compiler's installation; these two roots
    // are the only ones offered.
    const Paths dependency_roots{
        canonical_platform_root,
        ZARN_TRY(compiler_installation_root(bound.compiler_executable.canonical_path, check))};
    const std::string source_key = path_text::to_forward_slash_path(bound.source.canonical_path);
    std::map<std::string, ExternalFileIdentity> dependencies;
    std::size_t source_count = 0;
    for (const avr::DepfileToken& token : rule.dependencies) {
        ExternalFileIdentity identity =
            ZARN_TRY(external_file_identity(resolved_token(token.text, directory), dependency_roots, check));
        std::string key = path_text::to_forward_slash_path(identity.canonical_path);
        // Counts tokens, not distinct files: a source listed twice gives 2 and is refused below,
        // while a header listed twice just overwrites its own map entry.
        source_count += key == source_key ? 1 : 0;
        dependencies.insert_or_assign(std::move(key), std::move(identity));
    }
    if (source_count != 1) {
        return fail("ReleaseCoreSeed depfile must bind its Core/variant source exactly once");
    }
    bound.command_sha256 = command.command_sha256;
    for (auto& [key, identity] : dependencies) {
        // The map hands out the dependencies sorted by path, so the order within the depfile does
        // not affect the comparison of two bindings.
        bound.dependencies.push_back(std::move(identity));
    }
    return bound;
}

namespace {

// What one entry below the Core folder adds to `listing`: a folder is entered, a file listed within the
// bounds; anything else refuses the tree.
Result<platform::fs::WalkStep> list_core_entry(CoreTreeListing& listing, const platform::fs::EntryIdentity& entry) {
    namespace pfs = platform::fs;
    if (entry.kind == pfs::WalkKind::missing) {
        return fail("cannot inspect {}: {}", entry.path, entry.error.text());
    }
    if (entry.link) {
        return fail("ReleaseCoreSeed Core tree contains a reparse/symlink entry: {}", entry.path);
    }
    if (entry.kind == pfs::WalkKind::folder) {
        if (entry.level > k_max_tree_depth) {
            return fail("ReleaseCoreSeed Core tree exceeds the depth bound");
        }
        return pfs::WalkStep::enter;
    }
    // The manifest lies in the folder it describes and holds the tree's digest, so it cannot be
    // part of that digest. It counts towards neither the file nor the byte bound.
    if (fs::path(entry.path).filename() == documents::k_release_core_seed_manifest_file_name) {
        return pfs::WalkStep::stay_out;
    }
    if (listing.files.size() >= k_max_tree_files) {
        return fail("ReleaseCoreSeed Core tree exceeds the file-count bound");
    }
    const std::uint64_t size = entry.version->own.size;
    // The sum stops at the largest value instead of wrapping round to a small one, so the byte
    // bound below still catches it.
    listing.total = size > std::numeric_limits<std::uint64_t>::max() - listing.total
                        ? std::numeric_limits<std::uint64_t>::max()
                        : listing.total + size;
    if (listing.total > k_max_tree_bytes) {
        return fail("ReleaseCoreSeed Core tree exceeds the byte bound");
    }
    listing.files.emplace_back(entry.path);
    return pfs::WalkStep::stay_out;
}

// Every file of the Core folder, each looked at once through its open folder.
Result<void> list_core_files(CoreTreeListing& listing, const fs::path& core) {
    namespace pfs = platform::fs;
    const auto entries = ZARN_TRY(pfs::walk_tree_checked(
        core, {.links = pfs::WalkLinks::record},
        [&](const pfs::EntryIdentity& entry) { return list_core_entry(listing, entry); }));
    // The first entry is taken as the Core folder itself, so a missing or non-folder "core" is
    // reported here.
    const pfs::EntryIdentity& root = entries.front();
    if (root.kind == pfs::WalkKind::missing) {
        return fail("cannot inspect {}: {}", root.path, root.error.text());
    }
    if (root.kind != pfs::WalkKind::folder) {
        return fail("ReleaseCoreSeed Core tree contains an unsafe directory");
    }
    // A folder that could not be listed would otherwise just look like one with fewer files.
    for (const pfs::EntryIdentity& entry : entries) {
        if (entry.unlisted) {
            return fail("cannot list {}: {}", entry.path, entry.error.text());
        }
    }
    return {};
}

}  // namespace

CoreTreeListing list_core_tree(const fs::path& canonical_build) {
    CoreTreeListing listing;
    // The outcome travels beside the files found so far instead of replacing them, so a refused
    // walk still hands over its partial list.
    listing.outcome = list_core_files(listing, canonical_build / "core");
    return listing;
}

Result<CoreTreeIdentity> identify_core_tree(CoreTreeListing listing, const fs::path& canonical_build,
                                            SeedCheck& check) {
    std::vector<FileIdentity> files;
    for (const fs::path& file : listing.files) {
        files.push_back(ZARN_TRY(build_file_identity(file, canonical_build, check)));
    }
    // Looked at only after the listed files: a file that fails its identity is reported ahead of a
    // refusal the walk met later.
    ZARN_TRY(std::move(listing.outcome));
    // The digest below depends on the order, so the files are sorted instead of being taken as the
    // walk met them.
    std::ranges::sort(files, {}, &FileIdentity::relative_path);
    std::set<std::string> folded;
    for (const FileIdentity& file : files) {
        // "core/A.o" and "core/a.o" fold to the same text and are refused, as they would be one
        // file on a case-folding file system.
        if (!folded.insert(lower_ascii(file.relative_path)).second) {
            return fail("ReleaseCoreSeed Core tree contains duplicate/case-colliding paths");
        }
    }
    hash::Sha256 digest;
    // The explicit 31 covers the 30 characters and the NUL after them, which a view made from the
    // literal alone would leave out.
    digest.update(std::string_view("zarn-release-core-seed-tree-v1\0", 31));
    for (const FileIdentity& file : files) {
        // The length before each path marks where it ends, so bytes cannot shift between a path
        // and the fields after it. With the time included, touching a file changes the tree digest
        // even if its content stays the same.
        digest.update_u64_le(file.relative_path.size());
        digest.update(file.relative_path);
        digest.update_u64_le(file.size);
        digest.update_u64_le(file.modified_ns);
        digest.update(file.sha256);
    }
    return CoreTreeIdentity{std::move(files), listing.total, digest.finish_hex()};
}

Result<CoreTreeIdentity> capture_core_tree_identity(const fs::path& canonical_build) {
    SeedMemo memo;
    SeedCheck check(memo);
    return capture_core_tree_identity(canonical_build, check);
}

Result<CoreTreeIdentity> capture_core_tree_identity(const fs::path& canonical_build, SeedCheck& check) {
    return identify_core_tree(list_core_tree(canonical_build), canonical_build, check);
}

std::vector<std::string> bound_core_paths(const ReleaseCoreSeedManifest& manifest) {
    // The set merges repeats and sorts, which the element-by-element comparison with the tree's
    // paths relies on.
    std::set<std::string> paths{manifest.core_archive.relative_path};
    for (const CoreObjectIdentity& object : manifest.core_objects) {
        paths.insert(object.object.relative_path);
        paths.insert(object.depfile.relative_path);
    }
    return {paths.begin(), paths.end()};
}

std::string core_command_graph_sha256(const std::vector<CoreObjectIdentity>& objects,
                                      const fs::path& canonical_build) {
    std::vector<std::array<std::string, 5>> rows;
    for (const CoreObjectIdentity& object : objects) {
        rows.push_back(
            {path_text::to_forward_slash_path(object.compiler_executable.canonical_path),
             path_text::to_forward_slash_path(object.working_directory),
             path_text::to_forward_slash_path(object.source.canonical_path),
             path_text::to_forward_slash_path((canonical_build / object.object.relative_path).string()),
             object.command_sha256});
    }
    // Sorting makes the result independent of the order of the objects. Only paths and the command
    // digest go in, not file contents, and each row adds exactly five tokens, so the flattened
    // list keeps its columns.
    std::ranges::sort(rows);
    avr::Arguments tokens;
    for (const auto& row : rows) {
        tokens.insert(tokens.end(), row.begin(), row.end());
    }
    return avr::recipe_contract_id("zarn-native-release-core-command-graph-v1", tokens);
}

std::vector<ExternalFileIdentity> compiler_executable_set(const std::vector<CoreObjectIdentity>& objects) {
    std::vector<ExternalFileIdentity> compilers;
    for (const CoreObjectIdentity& object : objects) {
        compilers.push_back(object.compiler_executable);
    }
    std::ranges::stable_sort(compilers, {}, [](const ExternalFileIdentity& compiler) {
        return path_text::to_forward_slash_path(compiler.canonical_path);
    });
    // `unique` only removes neighbours, hence the sort by the same key before it. Of several
    // objects built by one compiler the first entry stays.
    const auto repeats = std::ranges::unique(compilers, {}, [](const ExternalFileIdentity& compiler) {
        return path_text::to_forward_slash_path(compiler.canonical_path);
    });
    compilers.erase(repeats.begin(), repeats.end());
    return compilers;
}

std::string serialize_release_core_seed_manifest(const ReleaseCoreSeedManifest& manifest) {
    // The certificate seals the digest of this exact text, so a different layout would count as a
    // different manifest.
    return json::serialize(manifest, json::Layout::pretty);
}

std::string serialize_release_core_seed_certificate(const ReleaseCoreSeedCertificate& certificate) {
    return json::serialize(certificate, json::Layout::pretty);
}

}  // namespace zarn::engine::release_core_seed
