/*
 * Decides whether a worker's answer may be accepted, in two independent steps. The first compares
 * the receipt with the request and then, for a claimed success, looks at the target, the compile
 * flags and the leftover processes. The second reads the exported files named in the receipt and
 * compares their sizes and digests. Both treat a missing member or one of the wrong kind as a
 * refusal wherever evidence is required.
 */
#include "engine/backends/linux_worker/worker_receipt.hpp"

#include <set>
#include <string>
#include <string_view>

#include "base/hash/sha256.hpp"
#include "base/json/members.hpp"
#include "base/json/writer.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::backends::linux_worker {

namespace {

// Larger than any firmware image, map or partition table of the worker's targets.
constexpr std::size_t k_max_artifact_bytes = 512ull * 1024 * 1024;

// Same kind and value whatever the order of object members; 1 and 1.0 stay different.
bool json_equal(const json::Value& a, const json::Value& b) {
    // Sorted output makes {"a":1,"b":2} and {"b":2,"a":1} the same text, so comparing texts
    // ignores member order at every depth.
    return json::write(a, json::Layout::compact_sorted) == json::write(b, json::Layout::compact_sorted);
}

// Absent on both sides counts as equal.
bool same_member(const json::Value& a, const json::Value& b, std::string_view key) {
    const json::Value* left = json::find_member(a, key);
    const json::Value* right = json::find_member(b, key);
    // With one pointer null, comparing the pointers is true only when both are.
    return left == nullptr || right == nullptr ? left == right : json_equal(*left, *right);
}

// Strict on kind: the number 1 does not count as true, nor does an absent member.
bool is_true(const json::Value* value) {
    return value != nullptr && *value == json::Value(true);
}

bool is_false(const json::Value* value) {
    return value != nullptr && *value == json::Value(false);
}

// Accepts a single path component only, so that joining it to the export folder cannot lead out of
// it.
bool is_safe_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string_view::npos;
}

}  // namespace

Result<void> check_worker_receipt(const json::Value& receipt, const json::Value& request) {
    for (std::string_view key : {"protocol", "requestId", "fqbn", "sourceSha256", "buildSignature"}) {
        if (!same_member(receipt, request, key)) {
            return fail("Linux receipt request mismatch: {}", key);
        }
    }
    // An absent or non-boolean "success" also counts as failure and returns here, before the
    // success-only checks.
    if (!is_true(json::find_member(receipt, "success"))) {
        return {};
    }
    const json::Value* resolved = json::find_member(receipt, "resolvedProperties");
    const json::Value* identity = json::find_member(request, "resolvedIdentity");
    // An absent member is compared as a default value, so a receipt without properties cannot
    // match a request that has an identity.
    if (!json_equal(resolved != nullptr ? *resolved : json::Value(),
                    identity != nullptr ? *identity : json::Value())) {
        return fail("Linux resolved target mismatch");
    }
    if (!is_true(json::find_member(receipt, "compileStarted")) ||
        !is_false(json::find_member(receipt, "fallbackAllowed"))) {
        return fail("Linux success without an authoritative compile");
    }
    const json::Value* cleanup = json::find_member(receipt, "processCleanup");
    const json::Value* remaining =
        cleanup != nullptr ? json::find_member(*cleanup, "remainingChildren") : nullptr;
    // The list must be present and empty; a receipt that says nothing about remaining children
    // fails. The kind is tested before as_array() is used.
    if (remaining == nullptr || remaining->kind() != json::Kind::array || !remaining->as_array().empty()) {
        return fail("Linux compiler cleanup incomplete");
    }
    return {};
}

Result<void> verify_worker_artifacts(const std::filesystem::path& export_folder, const json::Value& receipt) {
    const json::Value* artifacts = json::find_member(receipt, "artifacts");
    if (artifacts == nullptr || artifacts->kind() != json::Kind::array) {
        return fail("Missing exported artifact manifest");
    }
    // Serves twice: to catch repeated names, and at the end to show that both firmware files were
    // listed.
    std::set<std::string> seen;
    for (const json::Value& artifact : artifacts->as_array()) {
        const json::Value* name = json::find_member(artifact, "name");
        if (name == nullptr || name->kind() != json::Kind::string) {
            return fail("Invalid artifact name");
        }
        // Must come before the path is built from the name. An unsafe name is not added to the
        // set, since the first test ends the condition.
        if (!is_safe_name(name->as_string()) || !seen.insert(name->as_string()).second) {
            return fail("Unsafe or duplicate artifact name");
        }
        // A link in the export folder is refused like any unreadable file.
        const std::string bytes = ZARN_TRY(
            platform::fs::read_regular_file_bounded(export_folder / name->as_string(), k_max_artifact_bytes));
        const json::Value* size = json::find_member(artifact, "bytes");
        const json::Value* sha256 = json::find_member(artifact, "sha256");
        // The size is compared as an integer value, so 3.0 does not match a file of 3 bytes.
        if (size == nullptr || *size != json::Value(static_cast<std::uint64_t>(bytes.size())) ||
            sha256 == nullptr || *sha256 != json::Value(hash::sha256_hex(bytes))) {
            return fail("Exported artifact hash mismatch: {}", name->as_string());
        }
    }
    if (!seen.contains("sketch.ino.bin") || !seen.contains("sketch.ino.elf")) {
        return fail("Missing firmware outputs");
    }
    return {};
}

}  // namespace zarn::engine::backends::linux_worker
