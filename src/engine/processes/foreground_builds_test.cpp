/*
 * Checks run id parsing, the foreground build registry with its shutdown drain, and the board
 * compile guards. Tests of how long ended ids are remembered use a clock moved by hand, so ten
 * minutes pass without sleeping, while the drain test waits in real time on a thread pool. Inner
 * braces and optional resets end a registration or guard at a chosen point, and the expectations
 * after them depend on that release.
 */
#include "engine/processes/foreground_builds.hpp"

#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/fqbn/fqbn.hpp"
#include "engine/processes/build_activity.hpp"

namespace zarn::engine::processes {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fqbn::BoardTarget board(std::string_view text) {
    return fqbn::BoardTarget::decode(text).value();
}

constexpr std::string_view k_uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A monotonic clock the test moves by hand.
struct ManualClock {
    Clock::time_point now = Clock::time_point() + 10'000s;
    MonotonicClock function() {
        // The function captures this, so it sees later changes to now; the clock must therefore
        // outlive the state that uses it and must not be moved.
        return [this] { return now; };
    }
};

// Zero padding to twelve digits makes each number a distinct UUID already in canonical form: 7
// ends in 000000000007.
std::string uuid_number(int n) {
    return fmt::format("00000000-0000-4000-8000-{:012d}", n);
}

// Surrounding white space is dropped and digits may have any case, but the urn:uuid: prefix must
// be lower case, hyphens must stand in their usual places, and braces are accepted only around the
// hyphenated form.
TEST(RunIds, AcceptsTheFourUuidFormsInAnyCase) {
    struct Case {
        std::string input;
        std::optional<std::string> expected;
    };
    const std::string canonical(k_uuid);
    const std::vector<Case> cases = {
        {"  0F8FAD5B-D9CB-469F-A165-70867728950E \t", canonical},
        {"0f8fad5bd9cb469fa16570867728950e", canonical},
        {"{0f8fad5b-d9cb-469f-a165-70867728950E}", canonical},
        {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", canonical},
        {"URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt},
        {"0f8fad5b-d9cb-469fa165-70867728950e-", std::nullopt},
        {"{0f8fad5bd9cb469fa16570867728950e}", std::nullopt},
        {"0f8fad5b-d9cb-469f-a165-70867728950g", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto normalized = normalize_build_run_id(c.input);
        if (c.expected) {
            EXPECT_EQ(normalized, *c.expected);
        } else {
            EXPECT_EQ(normalized.error().message, "Build runId must be a UUID");
        }
    }
}

// The limit is inclusive, so 256 bytes pass and 257 fail. The last row contains the bytes 90 and
// 8C, which would be refused if bytes were tested instead of decoded characters.
TEST(RunIds, ChatRunIdsAreBoundedTextWithoutControls) {
    struct Case {
        std::string input;
        std::string outcome;
    };
    // The explicit length 3 keeps the text after the NUL, where a plain literal would end. The
    // literals are split before b because b is a hex digit and would otherwise be read as part of
    // the escape.
    const std::vector<Case> cases = {
        {"  run-1 ", "run-1"},
        {" \t ", "runId is empty"},
        {std::string(256, 'r'), std::string(256, 'r')},
        {std::string(257, 'r'), "runId is too long (maximum 256 bytes)"},
        {std::string("a\0b", 3), "runId contains control characters"},
        {"a\x7f"
         "b",
         "runId contains control characters"},
        {"a\xC2\x85"
         "b",
         "runId contains control characters"},
        {"\xE8\xBF\x90\xE8\xA1\x8C", "\xE8\xBF\x90\xE8\xA1\x8C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto validated = validate_run_id(c.input);
        // The outcome column holds the trimmed id on success and the error message on failure.
        EXPECT_EQ(validated ? *validated : validated.error().message, c.outcome);
    }
}

TEST(ForegroundBuilds, SameUuidInAnotherFormIsADuplicate) {
    ForegroundBuildState state;
    auto build = register_foreground_build(state, " 0F8FAD5B-D9CB-469F-A165-70867728950E ");
    ASSERT_TRUE(build.has_value());
    EXPECT_EQ(build->run_id(), k_uuid);
    // The braced form normalises to the same key as the live build. The text below is no UUID and
    // fails before the registry is consulted.
    EXPECT_EQ(register_foreground_build(state, "{0f8fad5b-d9cb-469f-a165-70867728950e}").error().message,
              "Build runId is already active or was recently completed");
    EXPECT_EQ(register_foreground_build(state, "not-a-uuid").error().message, "Build runId must be a UUID");
}

TEST(ForegroundBuilds, EndedRunIdsStayRefusedForTenMinutes) {
    ManualClock clock;
    ForegroundBuildState state(clock.function());
    { auto build = register_foreground_build(state, k_uuid); }
    // At 599 s the id is inside the 600 s memory; two more seconds make 601, and the prune within
    // registration frees it. The refused attempt creates no registration, so it does not renew the
    // memory.
    clock.now += 599s;
    EXPECT_FALSE(register_foreground_build(state, k_uuid).has_value());
    clock.now += 2s;
    EXPECT_TRUE(register_foreground_build(state, k_uuid).has_value());
}

TEST(ForegroundBuilds, OnlyTheNewest512EndedRunIdsAreRemembered) {
    ManualClock clock;
    ForegroundBuildState state(clock.function());
    // Each build ends in its own second, so the ages differ. When number 512 ends there are 513
    // remembered ids, and the oldest, number 0, is dropped. The whole loop spans 513 s, below the
    // 600 s memory, so only the count limit can remove an id.
    for (int n = 0; n < 513; ++n) {
        { auto build = register_foreground_build(state, uuid_number(n)); }
        clock.now += 1s;
    }
    // Held until the end of the test: if this build ended now, its id would be remembered again
    // and push out number 1, which the last check expects to be refused.
    const auto again = register_foreground_build(state, uuid_number(0));
    EXPECT_TRUE(again.has_value());
    EXPECT_FALSE(register_foreground_build(state, uuid_number(1)).has_value());
}

TEST(ForegroundBuilds, FindSharesTheCancelHandleAndSeesTheEnd) {
    ForegroundBuildState state;
    EXPECT_EQ(find_foreground_build(state, k_uuid).value(), std::nullopt);
    EXPECT_EQ(find_foreground_build(state, "x").error().message, "Build runId must be a UUID");

    std::optional<ForegroundBuildRegistration> build;
    // The temporary result is moved from, and its destruction leaves the registry alone, so the id
    // stays active until the optional is reset.
    build.emplace(register_foreground_build(state, k_uuid).value());
    auto found = find_foreground_build(state, k_uuid).value();
    ASSERT_TRUE(found.has_value());
    // Equal handles mean that a cancel requested through the found build reaches the registered
    // one.
    EXPECT_EQ(found->cancel, build->cancel());
    EXPECT_FALSE(found->completion.current());
    build.reset();
    // No deadline is needed, since the reset has already sent true and the receiver was copied
    // before that.
    EXPECT_EQ(found->completion.wait_changed(), runtime::WatchWait::changed);
    EXPECT_TRUE(found->completion.current());
    // The ended id is still remembered, but finding looks at active builds only, so it reports
    // nothing rather than an error.
    EXPECT_EQ(find_foreground_build(state, k_uuid).value(), std::nullopt);
}

TEST(ForegroundBuilds, DrainCancelsBuildsAndReportsTheOnesThatStayed) {
    runtime::ThreadPool pool("test-blocking", 8);
    ForegroundBuildState idle;
    // With no build to wait for, the 10 s are not spent. The drain closes the registry all the
    // same, which the refused registration after it shows.
    EXPECT_EQ(drain_foreground_builds_for_shutdown(idle, 10s, pool), (ForegroundDrainReport{0, 0, false}));
    EXPECT_EQ(register_foreground_build(idle, k_uuid).error().message,
              "Application shutdown is already in progress");

    ForegroundBuildState busy;
    auto stubborn = register_foreground_build(busy, k_uuid);
    ASSERT_TRUE(stubborn.has_value());
    // The test holds this registration throughout, so the build cannot end and the 20 ms run out:
    // one build at the start, one remaining, timed out.
    EXPECT_EQ(drain_foreground_builds_for_shutdown(busy, 20ms, pool), (ForegroundDrainReport{1, 1, true}));
    // The cancel request is joined before the wait begins, so it has been made even though the
    // drain timed out.
    EXPECT_TRUE(engine::build_services::is_build_cancel_requested(*stubborn->cancel()));
}

TEST(ForegroundBuilds, DamagedRegistryStillSignalsCompletion) {
    ForegroundBuildState state;
    auto build = register_foreground_build(state, k_uuid);
    ASSERT_TRUE(build.has_value());
    // Taken before the damage, because finding a build fails once the registry is damaged.
    auto watcher = find_foreground_build(state, k_uuid).value()->completion;
    try {
        auto registry = state.registry->lock();
        // Throwing while the lock is held is what damages the registry: the lock object is
        // destroyed during unwinding.
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(register_foreground_build(state, uuid_number(1)).error().message,
              "Failed to lock foreground build registry");
    { auto done = std::move(*build); }
    // The registration moved into the inner scope has ended there. Its destructor could not touch
    // the maps but still sent true.
    EXPECT_TRUE(watcher.current());
}

TEST(BuildActivity, GuardsCountAndReleaseNeverGoesBelowZero) {
    BuildActivity activity;
    EXPECT_FALSE(is_build_activity_active(activity));
    {
        BoardCompileGuard guard = acquire_board_compile_guard(activity, board("arduino:avr:uno"));
        EXPECT_TRUE(is_build_activity_active(activity));
    }
    EXPECT_FALSE(is_build_activity_active(activity));
    // This release has no guard behind it: the key is already gone and the total is zero, so both
    // stay as they are.
    release_board_compile_guard(activity, "arduino:avr:uno");
    EXPECT_EQ(activity.board_compile_guard_count.load(), 0u);
    // The foreground build count alone is enough to make the activity active, with no guard held.
    activity.pending_foreground_builds = 1;
    EXPECT_TRUE(is_build_activity_active(activity));
}

TEST(BuildActivity, GuardsCountPerBaseBoardAndTheKeyGoesWithTheLastOne) {
    BuildActivity activity;
    std::optional<BoardCompileGuard> uno = acquire_board_compile_guard(activity, board("arduino:avr:uno"));
    std::optional<BoardCompileGuard> old_nano =
        acquire_board_compile_guard(activity, board("arduino:avr:nano:cpu=atmega328old"));
    std::optional<BoardCompileGuard> nano = acquire_board_compile_guard(activity, board("arduino:avr:nano"));
    // An option without a value leaves the board under its whole text, so four guards spread over
    // three keys: one for uno, two for nano and one here. Declared after activity, this guard is
    // destroyed before it.
    const BoardCompileGuard odd = acquire_board_compile_guard(activity, board("arduino:avr:nano:cpu"));
    EXPECT_EQ(old_nano->board_key(), "arduino:avr:nano");
    EXPECT_EQ(odd.board_key(), "arduino:avr:nano:cpu");
    EXPECT_EQ(board_compile_guards_of(activity, "arduino:avr:nano"), 2u);
    EXPECT_EQ(activity.board_compile_guard_count.load(), 4u);

    // The nano key stays at 1 because old_nano shares it, whereas uno held the last guard of its
    // key and takes the key with it.
    nano.reset();
    uno.reset();
    EXPECT_EQ(board_compile_guards_of(activity, "arduino:avr:nano"), 1u);
    EXPECT_EQ(activity.board_compile_guards.lock()->count("arduino:avr:uno"), 0u);
    old_nano.reset();
    // Only the entry of odd is left, so the map and the total both stand at 1.
    EXPECT_EQ(activity.board_compile_guards.lock()->size(), 1u);
    EXPECT_EQ(activity.board_compile_guard_count.load(), 1u);
}

// A decoded board counts under the key its text always counted under (the canonical base of a
// well-formed FQBN, else the text), whatever its options look like.
TEST(BuildActivity, ADecodedBoardHasTheKeyOfItsText) {
    const struct {
        std::string_view given;
        std::string_view key;
    } rows[] = {
        {"arduino:avr:uno", "arduino:avr:uno"},
        {" arduino : avr : nano ", "arduino:avr:nano"},
        {"arduino:avr:nano:cpu=atmega328old,baud=57600", "arduino:avr:nano"},
        // Options that are no canonical FQBN options keep the board apart under its whole text.
        {"arduino:avr:nano:cpu", "arduino:avr:nano:cpu"},
        {"arduino:avr:nano:cpu=a=b", "arduino:avr:nano:cpu=a=b"},
        {"arduino:avr:nano:cpu=x,,baud=1", "arduino:avr:nano:cpu=x,,baud=1"},
        {"arduino:avr:nano:cpu=x,CPU=y", "arduino:avr:nano:cpu=x,CPU=y"},
        {"arduino:avr:nano:=x", "arduino:avr:nano:=x"},
        {"arduino:avr:nano:cpu=", "arduino:avr:nano:cpu="},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        const Result<fqbn::BoardTarget> decoded = fqbn::BoardTarget::decode(row.given);
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(board_compile_key(*decoded), row.key);
        // Derives the key a second way, from the decoded text alone, falling back to that text
        // when it yields no base.
        EXPECT_EQ(board_compile_key(*decoded), fqbn::base_fqbn(decoded->text()).value_or(decoded->text()));
    }
    BuildActivity activity;
    // The option is dropped from the key when a guard is acquired too, so a lookup by the bare
    // board finds it.
    const BoardCompileGuard guard = acquire_board_compile_guard(activity, board("arduino:avr:nano:cpu=atmega328old"));
    EXPECT_EQ(board_compile_guards_of(activity, "arduino:avr:nano"), 1u);
}

}  // namespace
}  // namespace zarn::engine::processes
