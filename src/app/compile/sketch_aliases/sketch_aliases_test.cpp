/*
 * Checks the alias tracker against real files: a fixture lays out a small build cache in a
 * temporary folder, turns paths in it into compiler-like warning lines and feeds these to
 * parse_compile_alias_lines. The tracker keeps its state from one call to the next, so the order
 * of calls within a test is part of what is checked. The session path layout is tested on plain
 * component lists, without files. The last test follows whole output text through
 * collect_build_output_lines to the events an emitter receives.
 */
#include "app/compile/sketch_aliases/sketch_aliases.hpp"

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::compile {
namespace {

namespace stdfs = std::filesystem;
using testing::write_tree_file;

// Both the content of the fixture's copies and the default source of a tracker, so a rejected copy
// with this text must have been rejected for its path.
constexpr std::string_view k_source = "void setup() {}\nvoid loop() {}\n";
const std::string k_session_key(64, 'a');

// GoogleTest builds a new fixture for each test, so no file or link made by one test is seen by
// another.
class SketchAliases : public ::testing::Test {
protected:
    SketchAliases() {
        write_tree_file(root() / "Blink/Blink.ino", k_source);
        write_tree_file(root() / "Other/other.ino", k_source);
        // One folder deeper than Blink/Blink.ino but with the same bytes, so only the layout can
        // rule it out.
        write_tree_file(root() / "deep/Blink/Blink.ino", k_source);
        write_tree_file(m_temp / "outside/outside.ino", k_source);
        write_tree_file(root() / "v9/sessions" / k_session_key / "source/sketch/sketch.ino", k_source);
        // The same two lines as k_source but ended by CR LF, in the flat layout.
        write_tree_file(root() / "Changed/Changed.ino", "void setup() {}\r\nvoid loop() {}\r\n");
    }

    stdfs::path root() const { return m_temp / "ZARN_Builds"; }
    SketchAliasTracker tracker(std::string_view source = k_source) const {
        return new_sketch_alias_tracker("run-1", std::string(source), root());
    }
    // Gives the quoted, indented form of a diagnostic; tests that need the bare "path:line:
    // error:" form build it themselves.
    static std::string warning(const stdfs::path& file) {
        return "  \"" + file.string() + "\":12:5: warning: unused variable 'x' [-Wunused-variable]";
    }

    testing::TempDir m_temp;
};

// Walks one tracker through its whole life: trust, silence on repeats, revocation, then silence
// for good. Each step depends on the state the previous one left.
TEST_F(SketchAliases, TrustsOneFaithfulCopyThenRevokesOnASecond) {
    SketchAliasTracker run = tracker();
    const auto trusted = parse_compile_alias_lines(run, warning(root() / "Blink/Blink.ino"));
    ASSERT_TRUE(trusted.has_value());
    EXPECT_EQ(trusted->status, "trusted");
    EXPECT_EQ(trusted->basename, "Blink.ino");
    EXPECT_EQ(trusted->source_sha256, hash::sha256_hex(k_source));
    // The path digest is taken over the canonical path in ASCII lower case, not over the path as
    // the diagnostic spelled it.
    EXPECT_EQ(
        trusted->path_sha256,
        hash::sha256_hex(text::to_ascii_lowercase(stdfs::canonical(root() / "Blink/Blink.ino").string())));

    // Naming the trusted file again gives no second record, and neither does naming its ".ino.cpp"
    // form, which must not count as a second, different file.
    EXPECT_FALSE(parse_compile_alias_lines(run, warning(root() / "Blink/Blink.ino")));
    EXPECT_FALSE(parse_compile_alias_lines(run, (root() / "Blink/Blink.ino.cpp").string() + ":3: error: x"));

    // Other/other.ino holds the same bytes as the trusted file, so being a different path is
    // enough to revoke.
    const auto revoked =
        parse_compile_alias_lines(run, (root() / "Other/other.ino").string() + ":1: fatal error: y");
    ASSERT_TRUE(revoked.has_value());
    // Comparing the whole text also proves that a revoked record carries no path digest and no
    // basename.
    EXPECT_EQ(json::write(json::to_value(*revoked)),
              R"({"schemaVersion":1,"status":"revoked","runId":"run-1","sourceSha256":")" +
                  hash::sha256_hex(k_source) + "\"}");
    // Revocation is final: the file that was trusted first does not win its trust back.
    EXPECT_FALSE(parse_compile_alias_lines(run, warning(root() / "Blink/Blink.ino")));
}

TEST_F(SketchAliases, IgnoresCandidatesThatAreNotTrustedCopies) {
    // Both links lead to files with the right content, so these cases fail only because a link
    // lies on the way, below the root or at the root itself.
    stdfs::create_directory_symlink(root() / "Blink", root() / "Linked");
    stdfs::create_directory_symlink(root(), m_temp / "root-link");
    // One byte over the limit. It must outlive the cases, since Case::source is only a view of it.
    const std::string big(k_sketch_alias_max_bytes + 1, 'x');
    struct Case {
        const char* name;
        std::string line;
        std::string_view source = k_source;
    };
    const std::vector<Case> cases = {
        {"not a diagnostic", (root() / "Blink/Blink.ino").string() + ":12: note: here"},
        {"different layout", warning(root() / "deep/Blink/Blink.ino")},
        {"outside the root", warning(m_temp / "outside/outside.ino")},
        {"through a link inside", warning(root() / "Linked/Blink.ino")},
        {"through a link to the root", warning(m_temp / "root-link/Blink/Blink.ino")},
        {"relative path", "ZARN_Builds/Blink/Blink.ino:1: error: x"},
        {"dot-dot component", warning(root() / "Other/../Blink/Blink.ino")},
        {"content differs only by line ends, flat layout", warning(root() / "Changed/Changed.ino"),
         "\xEF\xBB\xBFvoid setup() {}\r\nvoid loop() {}\r\n"},
        {"different content", warning(root() / "Blink/Blink.ino"), "void setup() {}\n"},
        {"source over the limit", warning(root() / "Blink/Blink.ino"), big},
        {"missing file", warning(root() / "Gone/Gone.ino")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tracker for each case, so that a file wrongly trusted in one case could not hide
        // the result of the next.
        SketchAliasTracker run = tracker(c.source);
        EXPECT_FALSE(parse_compile_alias_lines(run, c.line));
        // No record alone would not show that the state stayed untouched, so the tracker itself is
        // looked at too.
        EXPECT_FALSE(run.trusted_path_sha256);
    }
}

// Two byte-order marks are dropped and each CR LF becomes LF, which turns this source into exactly
// k_source, the content of the session file. The diagnostic names "sketch.ino.cpp", yet the record
// names "sketch.ino", the file that exists.
TEST_F(SketchAliases, SessionSketchMayDifferByByteOrderMarkAndLineEnds) {
    SketchAliasTracker run = tracker("\xEF\xBB\xBF\xEF\xBB\xBFvoid setup() {}\r\nvoid loop() {}\r\n");
    const auto trusted = parse_compile_alias_lines(
        run, warning(root() / "v9/sessions" / k_session_key / "source/sketch/sketch.ino.cpp"));
    ASSERT_TRUE(trusted.has_value());
    EXPECT_EQ(trusted->basename, "sketch.ino");
}

TEST(SketchAliasLayout, SessionPathComponents) {
    const std::string key(64, 'F');
    struct Case {
        std::vector<std::string> components;
        bool session;
    };
    // The key of 64 "F" shows that upper-case hex digits pass, while 63 digits fail. The optional
    // identifier fails for an underscore and for 65 letters, one more than allowed. Folder and
    // file names must match in letter case.
    const std::vector<Case> cases = {
        {{"sessions", key, "source", "sketch", "sketch.ino"}, true},
        {{"engine-1", "sessions", key, "source", "sketch", "sketch.ino"}, true},
        {{"bad_id", "sessions", key, "source", "sketch", "sketch.ino"}, false},
        {{std::string(65, 'a'), "sessions", key, "source", "sketch", "sketch.ino"}, false},
        {{"sessions", key.substr(1), "source", "sketch", "sketch.ino"}, false},
        {{"Sessions", key, "source", "sketch", "sketch.ino"}, false},
        {{"sessions", key, "source", "sketch", "Sketch.ino"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_v9_session_sketch_path(c.components), c.session);
    }
}

TEST_F(SketchAliases, CollectEmitsOneEventPerRecordAndNothingWithoutTracker) {
    std::vector<std::string> events;
    const arduino_client::streaming::EventEmitter emit = [&](std::string_view event, json::Value payload) {
        events.push_back(std::string(event) + " " + json::write(payload));
    };
    // Two lines naming the same file, one ended by CR LF and one by LF. The first yields the
    // trusted record and the second nothing, hence the single event below.
    const std::string text =
        warning(root() / "Blink/Blink.ino") + "\r\n" + warning(root() / "Blink/Blink.ino") + "\n";
    collect_build_output_lines(emit, nullptr, text);
    EXPECT_TRUE(events.empty());

    const auto shared = std::make_shared<runtime::PoisonMutex<SketchAliasTracker>>(tracker());
    collect_build_output_lines(emit, shared, text);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].starts_with(R"(compile-sketch-alias {"schemaVersion":1,"status":"trusted")"));
}

}  // namespace
}  // namespace zarn::app::compile
