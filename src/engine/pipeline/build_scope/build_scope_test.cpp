/*
 * Checks how scopes behave when they are absent, captured and installed, or nested with empty
 * values. The tests run the installers with small lambdas that inspect the scope they are given,
 * then look at the caller's scope to see what came back through the shared objects.
 */
#include "engine/pipeline/build_scope/build_scope.hpp"

#include <gtest/gtest.h>

namespace zarn::engine::pipeline {
namespace {

ResourceBoardIdentity board(std::string mcu) {
    ResourceBoardIdentity identity;
    identity.mcu = std::move(mcu);
    return identity;
}

// Sets every member, so a test can tell a value left untouched from one that was cleared. Each
// call makes new objects, so a cancellation or a record in one test does not reach another.
BuildScope full_scope() {
    return BuildScope{build_services::new_build_cancel_handle(), std::make_shared<ResourceObservationSlot>(),
                      std::make_shared<const CompileScope>(CompileScope{{"extra.cpp", "int x;"}}),
                      "ai-candidate:6f1c"};
}

TEST(BuildScope, OutsideEveryScopeEachValueIsNoneAndNothingIsCancelled) {
    const BuildScope none;
    EXPECT_FALSE(current_build_context(none));
    EXPECT_FALSE(current_scope_shared(none));
    EXPECT_FALSE(current_compile_scope(none));
    EXPECT_FALSE(current_scope_text(none));
    store_resource_board_identity(none, board("atmega328p"));  // discarded, not an error
    EXPECT_TRUE(check_build_canceled(none).has_value());
}

TEST(BuildScope, CaptureSharesTheHandlesAndInstallingNestsThemBack) {
    const BuildScope caller = full_scope();
    const BuildScope captured = capture_build_scope(caller);
    install_build_scope(captured, [&](const BuildScope& inside) {
        EXPECT_EQ(current_build_context(inside), caller.build_context);
        // The slot and the source list are shared pointers, so equality means the very same object
        // arrived, not an equal copy.
        EXPECT_EQ(current_scope_shared(inside), caller.resource_observation);
        EXPECT_EQ(current_compile_scope(inside), caller.compile_scope);
        EXPECT_EQ(current_scope_text(inside), "ai-candidate:6f1c");
        store_resource_board_identity(inside, board("atmega328p"));
        // A second store without a read in between shows that the slot replaces its record and
        // does not keep the first.
        store_resource_board_identity(inside, board("atmega2560"));
        // The request is made through the caller's context and observed through the installed
        // scope, which works only if both refer to the same build.
        build_services::request_build_cancel(*caller.build_context);
        EXPECT_EQ(check_build_canceled(inside).error().message,
                  "ZARN_BUILD_CANCELED: build cancelled by user");
        return 0;
    });
    // The record stored inside is the caller's to read; the last one stored wins.
    EXPECT_EQ(caller.resource_observation->record()->mcu, "atmega2560");
    // The same cancelled build gives two wordings: the bare marker from the handle, the longer
    // sentence from the scope above.
    EXPECT_EQ(check_build_handle_canceled(*caller.build_context).error().message, "ZARN_BUILD_CANCELED");
}

TEST(BuildScope, AbsentValuesInstallAsNoneAndEmptyOnesReadLikeNone) {
    const BuildScope outer = full_scope();
    // A captured scope without a context or slot installs neither, whatever surrounds the worker.
    const auto seen = install_build_scope(BuildScope{}, [](const BuildScope& inside) { return inside; });
    // The lambda returned a copy of its scope, so it can be examined after the installer has
    // finished.
    EXPECT_FALSE(seen.build_context);
    EXPECT_FALSE(seen.resource_observation);

    // The map and the text are present but empty, and the outer scope has filled ones. Both must
    // read as none inside, which shows that they replace the outer values and do not fall back to
    // them.
    poll_in_build_scope(
        outer, std::make_shared<const CompileScope>(), std::string(), [](const BuildScope& inside) {
            EXPECT_FALSE(current_compile_scope(inside));
            EXPECT_FALSE(current_scope_text(inside));
            EXPECT_TRUE(current_build_context(inside));  // the other two values are not touched
            return 0;
        });
    // A null slot keeps the outer one, the opposite of the source list and text above, where an
    // absent value clears.
    scope_resource_observation(outer, nullptr, [&](const BuildScope& inside) {
        EXPECT_EQ(inside.resource_observation, outer.resource_observation);
        return 0;
    });
}

}  // namespace
}  // namespace zarn::engine::pipeline
