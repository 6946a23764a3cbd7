/*
 * Pins the identity digests byte by byte and checks what makes them change, match or fail.
 * Expected values are built by hand as one string and hashed in a single call, so a change in
 * field order or separators shows up here. The fixture clears the host facts and supplies a fresh
 * toolchain root for each test, and helpers provide a root check and a lease that can be told to
 * refuse. Since the tests change process-wide environment variables, they must not share a process
 * with code that reads these at the same time.
 */
#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"

#include <array>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline {
namespace {

namespace fs = std::filesystem;

// Has the accepted form of 64 lowercase hex digits; the refusal test below varies its length, case
// and digits.
const std::string k_evidence(64, 'e');

// Stands in for the lease's root check: the canonical folder, or its refusal.
fqbn::BoardTarget board(std::string_view text) {
    return fqbn::BoardTarget::decode(text).value();
}

// Passing an error code to canonical turns a missing folder into a failed Result instead of an
// exception.
Result<fs::path> canonical_folder(const fs::path& sysroot) {
    std::error_code error;
    const fs::path canonical = fs::canonical(sysroot, error);
    if (error || !fs::is_directory(canonical)) {
        return fail("toolchain identity lease sysroot must be a real directory");
    }
    return canonical;
}

// Without a refusal the check accepts whatever root and board it gets. The text is captured by
// copy, so the binding can outlive this call.
LeaseBinding lease(std::string identity, std::optional<std::string> refusal = std::nullopt) {
    return LeaseBinding{std::move(identity),
                        [refusal](const fs::path&, const fqbn::BoardTarget&) -> Result<void> {
                            if (refusal) {
                                return fail(*refusal);
                            }
                            return {};
                        }};
}

// Sets the host facts for one test and puts the old values back afterwards.
class HostFacts {
public:
    // Values are saved in the order of k_names, one entry per name, because the destructor pairs
    // them by index. An empty optional records that the variable was not set.
    HostFacts() {
        for (const char* name : k_names) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    // A variable that was absent is removed again, not set to an empty text, which would read as a
    // present value.
    ~HostFacts() {
        for (std::size_t i = 0; i < k_names.size(); ++i) {
            if (m_saved[i]) {
                ::setenv(k_names[i], m_saved[i]->c_str(), 1);
            } else {
                ::unsetenv(k_names[i]);
            }
        }
    }

    // Must name the same variables in the same order as the code under test. A name left out would
    // let the machine's real value into the digest, and another order would break the digest built
    // by hand.
    static constexpr std::array<const char*, 5> k_names = {
        "COMPUTERNAME", "PROCESSOR_IDENTIFIER", "PROCESSOR_ARCHITECTURE", "NUMBER_OF_PROCESSORS", "HOSTNAME"};

private:
    std::vector<std::optional<std::string>> m_saved;
};

class NativeRelinkIdentity : public ::testing::Test {
protected:
    // The defaults form a baseline from which a test can vary one input at a time. An empty root
    // means the fixture's own folder, and a failed computation throws from value() and fails the
    // test.
    std::string host_target(std::string_view fqbn = "arduino:avr:uno", std::string_view identity = "tc-1",
                            const fs::path& root = {}) {
        return compute_native_relink_host_target(canonical_folder, root.empty() ? m_root.path() : root,
                                                 board(fqbn), identity)
            .value();
    }

    // Built before the test body and destroyed after it, so the old environment comes back even
    // when an assertion ends the test early.
    HostFacts m_facts;
    testing::TempDir m_root;
};

TEST_F(NativeRelinkIdentity, HostTargetIsTheDigestOfRouteRootBoardIdentityAndHostFacts) {
    ::setenv("HOSTNAME", "bench-7", 1);
    // The temporary folder may be reached through a link, while the digest holds the resolved
    // path.
    const std::string canonical = fs::canonical(m_root.path()).string();
    // The digest by hand: each field ends with a zero byte up to the identity; then each host fact
    // starts with one.
    using namespace std::string_literals;
    // The s suffix matters: a plain literal would be cut at its first zero byte. The leading blank
    // in " tc-1" shows that the identity is hashed untrimmed.
    std::string stream = "zarn-native-relink-host-target-v1\0"s +
                         "zarn-native-relink-avr-release-compile-only-v2\0"s + canonical + "\0"s +
                         "arduino:avr:uno\0"s + " tc-1";
    for (const char* name : HostFacts::k_names) {
        stream += "\0"s + name + "=" + (std::string_view(name) == "HOSTNAME" ? "bench-7" : "<unset>");
    }
    EXPECT_EQ(host_target("arduino:avr:uno", " tc-1"), hash::sha256_hex(stream));
}

TEST_F(NativeRelinkIdentity, EveryInputChangesTheHostTarget) {
    testing::TempDir other_root;
    const std::string base = host_target();
    // Repeating the call with equal inputs shows the digest is stable, so the differences below
    // come from the changed input.
    EXPECT_EQ(host_target(), base);
    EXPECT_NE(host_target("arduino:avr:uno:cpu=x"), base);
    // Differs from the base in letter case alone, so the board text must not be folded before
    // hashing.
    EXPECT_NE(host_target("arduino:avr:unO"), base);
    EXPECT_NE(host_target("arduino:avr:uno", "tc-2"), base);
    EXPECT_NE(host_target("arduino:avr:uno", "tc-1", other_root.path()), base);
    // Each fact is unset again at the end of its round, so one fact differs at a time and the base
    // is valid again after the loop.
    for (const char* fact : HostFacts::k_names) {
        SCOPED_TRACE(fact);
        ::setenv(fact, "changed", 1);
        EXPECT_NE(host_target(), base);
        ::unsetenv(fact);
    }
    // A value that is not valid Unicode counts as unset.
    ::setenv("HOSTNAME", "\xff", 1);
    EXPECT_EQ(host_target(), base);
}

TEST_F(NativeRelinkIdentity, RouteIdsFollowTheFqbnPrefix) {
    // The last row belongs to none of the three families and shows the AVR route serving as the
    // fallback.
    const struct {
        const char* fqbn;
        const char* route;
    } cases[] = {
        {"arduino:samd:mkr1000", "zarn-native-relink-samd-release-compile-only-phase1-v1"},
        {"esp32:esp32:esp32s3:PSRAM=opi", "zarn-native-relink-esp32-release-compile-only-phase1-v1"},
        {"arduino:avr:uno", "zarn-native-relink-avr-release-compile-only-v2"},
        {"rp2040:rp2040:pico", "zarn-native-relink-avr-release-compile-only-v2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fqbn);
        EXPECT_EQ(native_relink_route_id(board(c.fqbn)), c.route);
    }
    // The board name is the same in both, so the family alone has to separate the targets.
    EXPECT_NE(host_target("arduino:samd:x"), host_target("arduino:avr:x"));
}

TEST_F(NativeRelinkIdentity, RefusalsCarryTheirTexts) {
    // The root is valid here, so the blank identity is what gets refused. In the next case the
    // identity is fine and the root fails.
    const auto blank =
        compute_native_relink_host_target(canonical_folder, m_root.path(), board("arduino:avr:uno"), " \t");
    EXPECT_EQ(blank.error().message, "NativeRelink target binding requires a toolchain identity");
    const auto file_root = compute_native_relink_host_target(canonical_folder, m_root / "missing",
                                                             board("arduino:avr:uno"), "t");
    EXPECT_EQ(file_root.error().message, "toolchain identity lease sysroot must be a real directory");

    // In turn: empty, one digit short, one too long, an uppercase digit, and a letter outside the
    // hex range.
    const std::string bad_hashes[] = {"", std::string(63, 'e'), std::string(65, 'e'),
                                      "E" + std::string(63, 'e'), std::string(63, 'e') + "g"};
    for (const std::string& hash : bad_hashes) {
        SCOPED_TRACE(hash);
        // The hash is judged before the lease, whose refusal would otherwise come first.
        EXPECT_EQ(native_relink_certificate_id(canonical_folder, m_root.path(), board("arduino:avr:uno"),
                                               lease("tc-1", "lease refused"), hash)
                      .error()
                      .message,
                  "NativeRelink certificate evidence hash is invalid");
    }
    // The lease's own text has to come through unchanged, without a prefix.
    EXPECT_EQ(native_relink_qualification_probe_id(canonical_folder, m_root.path(), board("arduino:avr:uno"),
                                                   lease("tc-1",
                                                         "managed Core packages changed after the "
                                                         "toolchain identity lease started"))
                  .error()
                  .message,
              "managed Core packages changed after the toolchain identity lease started");
}

TEST_F(NativeRelinkIdentity, AccessIdsDeriveFromTheHostTargetAndMatchOnlyIt) {
    using namespace std::string_literals;
    const auto probe = native_relink_qualification_probe_id(canonical_folder, m_root.path(),
                                                            board("arduino:avr:uno"), lease("tc-1"))
                           .value();
    EXPECT_EQ(probe.mode, NativeRelinkAccessMode::qualification_probe);
    EXPECT_EQ(probe.host_target, host_target());
    EXPECT_EQ(probe.access_id,
              hash::sha256_hex("zarn-native-relink-qualification-probe-v1\0"s + probe.host_target));

    // The blanks and newline around the evidence are trimmed before hashing, so the expected id
    // below uses the bare k_evidence.
    const auto certified =
        native_relink_certificate_id(canonical_folder, m_root.path(), board("arduino:avr:uno"), lease("tc-1"),
                                     "  " + k_evidence + "\n")
            .value();
    EXPECT_EQ(certified.mode, NativeRelinkAccessMode::certified);
    EXPECT_EQ(certified.access_id, hash::sha256_hex("zarn-native-relink-certified-v1\0"s +
                                                    certified.host_target + "\0"s + k_evidence));

    const auto matches = [&](const NativeRelinkAccess& access, const LeaseBinding& binding,
                             std::string_view fqbn = "arduino:avr:uno") {
        return matches_native_relink_host_target(access, canonical_folder, m_root.path(), board(fqbn),
                                                 binding);
    };
    EXPECT_TRUE(matches(probe, lease("tc-1")));
    EXPECT_TRUE(matches(certified, lease("tc-1")));
    // Another toolchain identity, another board and a refusing lease each break the match,
    // although the access itself is unchanged.
    EXPECT_FALSE(matches(certified, lease("tc-2")));
    EXPECT_FALSE(matches(certified, lease("tc-1"), "arduino:avr:nano"));
    EXPECT_FALSE(matches(certified, lease("tc-1", "toolchain identity lease target mismatch")));
    // Starts from an access that matched above and spoils one field, so that field alone explains
    // the false answer. The disabled copy below works the same way.
    NativeRelinkAccess without_id = certified;
    without_id.access_id.clear();
    EXPECT_FALSE(matches(without_id, lease("tc-1")));
    NativeRelinkAccess disabled = certified;
    disabled.mode = NativeRelinkAccessMode::disabled;
    EXPECT_FALSE(matches(disabled, lease("tc-1")));
}

TEST(NativeReleasePropertiesDigest, OrdersKeysAsBytesWhateverTheFillOrder) {
    using namespace std::string_literals;
    // Both maps hold the same entries, filled in opposite orders. The expected stream puts "a"
    // before "ab", as a prefix sorts first.
    std::unordered_map<std::string, std::string> one;
    one["ab"] = "2";
    one["a"] = "1";
    std::unordered_map<std::string, std::string> other;
    other["a"] = "1";
    other["ab"] = "2";
    // Takes the bytes as they lie in memory, which equals the digest's little-endian lengths on a
    // little-endian machine.
    const auto le64 = [](std::uint64_t value) {
        return std::string(reinterpret_cast<const char*>(&value), 8);
    };
    const std::string expected = hash::sha256_hex("zarn-native-release-expanded-properties-v1\0"s + le64(1) +
                                                  "a" + le64(1) + "1" + le64(2) + "ab" + le64(1) + "2");
    EXPECT_EQ(native_release_properties_digest(one), expected);
    EXPECT_EQ(native_release_properties_digest(other), expected);
    // With no properties, just the domain text and its zero byte are hashed.
    EXPECT_EQ(native_release_properties_digest({}),
              hash::sha256_hex("zarn-native-release-expanded-properties-v1\0"s));
}

}  // namespace
}  // namespace zarn::engine::pipeline
