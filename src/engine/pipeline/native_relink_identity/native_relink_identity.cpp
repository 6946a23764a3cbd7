/*
 * Derives the SHA-256 texts that tie a NativeRelink permission to one host, toolchain root, board
 * and toolchain identity. The host target digest is the base: probe and certificate ids hash it
 * again under their own domain text, and matching recomputes it and compares. Paths that start
 * from a lease run the lease's check before anything is hashed. The byte layout of each digest is
 * a contract, since a changed order, separator or domain text makes earlier ids stop matching.
 */
#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::pipeline {

namespace {

namespace fs = std::filesystem;

// The order here is the order in which the facts are hashed, so moving an entry changes the host
// target.
constexpr std::array<std::string_view, 5> k_host_facts = {
    "COMPUTERNAME", "PROCESSOR_IDENTIFIER", "PROCESSOR_ARCHITECTURE", "NUMBER_OF_PROCESSORS", "HOSTNAME"};

// The closing zero byte keeps neighbouring fields apart: "ab" then "c" hashes differently from "a"
// then "bc". The explicit length 1 is needed because a plain "\0" literal would convert to an
// empty view.
void update_field(hash::Sha256& hasher, std::string_view text) {
    hasher.update(text);
    hasher.update(std::string_view("\0", 1));
}

std::string host_fact_value(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !text::is_valid_utf8(value)) {
        return "<unset>";
    }
    return value;
}

// Zero bytes stand between the fields but not after the last: domain "d" with fields "a" and "b"
// hashes d, 0, a, 0, b. The separator starts empty because the domain already brought its own zero
// byte.
std::string digest_after_domain(std::string_view domain, std::initializer_list<std::string_view> fields) {
    hash::Sha256 hasher;
    update_field(hasher, domain);
    std::string_view separator;
    for (const std::string_view field : fields) {
        hasher.update(separator);
        hasher.update(field);
        separator = std::string_view("\0", 1);
    }
    return hasher.finish_hex();
}

Result<std::string> leased_host_target(const LeaseSysrootCheck& check_sysroot, const fs::path& sysroot,
                                       const fqbn::BoardTarget& board, const LeaseBinding& lease) {
    // Runs first, so a lease that no longer holds refuses before the root is resolved or the
    // environment read.
    ZARN_TRY(lease.check(sysroot, board));
    return compute_native_relink_host_target(check_sysroot, sysroot, board, lease.toolchain_identity);
}

}  // namespace

std::string_view native_relink_access_mode_name(NativeRelinkAccessMode mode) {
    switch (mode) {
        case NativeRelinkAccessMode::qualification_probe:
            return "qualification-probe";
        case NativeRelinkAccessMode::certified:
            return "certified";
        case NativeRelinkAccessMode::disabled:
            // Leaves the switch for the shared return, which also answers for a value outside the
            // enum.
            break;
    }
    return "disabled";
}

std::string_view native_relink_route_id(const fqbn::BoardTarget& board) {
    if (board.is_samd()) {
        return "zarn-native-relink-samd-release-compile-only-phase1-v1";
    }
    if (board.is_esp32()) {
        return "zarn-native-relink-esp32-release-compile-only-phase1-v1";
    }
    return "zarn-native-relink-avr-release-compile-only-v2";
}

Result<std::string> compute_native_relink_host_target(const LeaseSysrootCheck& check_sysroot,
                                                      const fs::path& sysroot, const fqbn::BoardTarget& board,
                                                      std::string_view toolchain_identity) {
    // The canonical path is what gets hashed, so two spellings of one folder give the same target.
    // When the root and the identity are both bad, the root's refusal wins.
    const fs::path canonical_root = ZARN_TRY(check_sysroot(sysroot));
    // Trimming serves only this test. The identity is hashed as given, so " tc-1" and "tc-1" yield
    // different targets.
    if (text::trim_white_space(toolchain_identity).empty()) {
        return fail("NativeRelink target binding requires a toolchain identity");
    }
    hash::Sha256 hasher;
    update_field(hasher, "zarn-native-relink-host-target-v1");
    update_field(hasher, native_relink_route_id(board));
    update_field(hasher, text::to_valid_utf8(canonical_root.native()));
    update_field(hasher, board.text());
    // No separator follows the identity; each host fact begins with its own zero byte.
    hasher.update(toolchain_identity);
    for (const std::string_view fact : k_host_facts) {
        hasher.update(std::string_view("\0", 1));
        hasher.update(fact);
        hasher.update("=");
        hasher.update(host_fact_value(fact));
    }
    return hasher.finish_hex();
}

Result<NativeRelinkAccess> native_relink_qualification_probe_id(const LeaseSysrootCheck& check_sysroot,
                                                                const fs::path& sysroot,
                                                                const fqbn::BoardTarget& board,
                                                                const LeaseBinding& lease) {
    std::string host_target = ZARN_TRY(leased_host_target(check_sysroot, sysroot, board, lease));
    std::string access_id = digest_after_domain("zarn-native-relink-qualification-probe-v1", {host_target});
    return NativeRelinkAccess{std::move(host_target), std::move(access_id),
                              NativeRelinkAccessMode::qualification_probe};
}

Result<NativeRelinkAccess> native_relink_certificate_id(const LeaseSysrootCheck& check_sysroot,
                                                        const fs::path& sysroot,
                                                        const fqbn::BoardTarget& board,
                                                        const LeaseBinding& lease,
                                                        std::string_view evidence_hash) {
    // The trimmed view is also what enters the id, so a trailing newline in the given hash does
    // not alter it.
    const std::string_view evidence = text::trim_white_space(evidence_hash);
    if (!hash::is_sha256_hex(evidence)) {
        return fail("NativeRelink certificate evidence hash is invalid");
    }
    std::string host_target = ZARN_TRY(leased_host_target(check_sysroot, sysroot, board, lease));
    std::string access_id = digest_after_domain("zarn-native-relink-certified-v1", {host_target, evidence});
    return NativeRelinkAccess{std::move(host_target), std::move(access_id),
                              NativeRelinkAccessMode::certified};
}

bool matches_native_relink_host_target(const NativeRelinkAccess& access,
                                       const LeaseSysrootCheck& check_sysroot, const fs::path& sysroot,
                                       const fqbn::BoardTarget& board, const LeaseBinding& lease) {
    // Tested before the lease, so a disabled or empty access costs no root lookup and no hashing.
    if (access.mode == NativeRelinkAccessMode::disabled || access.access_id.empty()) {
        return false;
    }
    const auto host_target = leased_host_target(check_sysroot, sysroot, board, lease);
    return host_target && *host_target == access.host_target;
}

std::string native_release_properties_digest(const std::unordered_map<std::string, std::string>& properties) {
    hash::Sha256 hasher;
    update_field(hasher, "zarn-native-release-expanded-properties-v1");
    // Pointers into the map are sorted instead of copies of the texts; they stay valid because the
    // map is not changed here.
    std::vector<const std::pair<const std::string, std::string>*> ordered;
    ordered.reserve(properties.size());
    for (const auto& entry : properties) {
        ordered.push_back(&entry);
    }
    // Keys compare as byte strings, so a key that is a prefix of another comes first.
    std::ranges::sort(ordered, {}, [](const auto* entry) -> const std::string& { return entry->first; });
    for (const auto* entry : ordered) {
        const auto& [key, value] = *entry;
        // Each text is preceded by its length, so no byte inside a key or value can shift a
        // boundary. The entry "a" = "1" is hashed as 1 in eight bytes, "a", 1 in eight bytes, "1".
        hasher.update_u64_le(key.size());
        hasher.update(key);
        hasher.update_u64_le(value.size());
        hasher.update(value);
    }
    return hasher.finish_hex();
}

}  // namespace zarn::engine::pipeline
