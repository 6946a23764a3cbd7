/*
 * Pins the exact text behind each hash and the normalized source form, so a change in member
 * order, separators or JSON layout shows up as a failure.
 */
#include "engine/backends/v9/request_names.hpp"

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"

namespace zarn::engine::backends::v9 {
namespace {

TEST(V9RequestNames, SessionsAreSharedByEqualInputsAndRequestsNeverAre) {
    const V9SessionInputs base{
        "/sysroot",   "key",        fqbn::BoardTarget::decode("arduino:avr:uno").value(),
        std::nullopt, std::nullopt, false};
    EXPECT_EQ(
        v9_session_key(base),
        hash::sha256_hex(
            R"j(["zarn-build-engine-v9-protocol-1","/sysroot","key","arduino:avr:uno","default",false])j"));
    // The project key alone changes the session. With the scope text added, the expected JSON
    // holds "s" and no trace of "p", which shows the precedence.
    V9SessionInputs project = base;
    project.project_key = "p";
    V9SessionInputs scoped = project;
    scoped.scope_text = "s";
    EXPECT_NE(v9_session_key(project), v9_session_key(base));
    EXPECT_EQ(v9_session_key(scoped),
              hash::sha256_hex(
                  R"j(["zarn-build-engine-v9-protocol-1","/sysroot","key","arduino:avr:uno","s",false])j"));

    EXPECT_EQ(v9_request_id(42, 7, "5e"), hash::sha256_hex("42:7:5e"));
    // One nanosecond of difference is enough for a new request name.
    EXPECT_NE(v9_request_id(42, 8, "5e"), v9_request_id(42, 7, "5e"));
}

TEST(V9RequestNames, TheSourceLosesItsMarksAndCarriageReturnsBeforeLineFeeds) {
    // Both leading marks go and each CR LF becomes LF, but the lone carriage return before "// x"
    // stays, since no line feed follows it.
    EXPECT_EQ(normalized_v9_source("\xEF\xBB\xBF\xEF\xBB\xBFvoid setup() {}\r\n\r// x\r\n"),
              "void setup() {}\n\r// x\n");
    EXPECT_EQ(normalized_v9_source(""), "");
}

}  // namespace
}  // namespace zarn::engine::backends::v9
