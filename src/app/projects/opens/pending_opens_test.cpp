/*
 * Checks how start-up arguments become queued project opens and how commands then hand them to the
 * page. The argument tests go through `queued_paths`, which queues with predictable ids and
 * returns just the paths. The command tests put such a queue into a ProjectOpenState and call
 * bodies by name from the table built over it, so the state is declared before the table. Draining
 * leaves entries queued until acknowledged, and it gives the draining window access to the queued
 * document.
 */
#include "app/projects/opens/pending_opens.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "app/dispatch/test_context.hpp"
#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects {
namespace {

// Request ids "id-1", "id-2", ... in the order they are asked for.
RequestIdSource counting_ids() {
    // The counter lives in the closure, so `mutable` is needed to advance it, and each call of
    // counting_ids() starts again at "id-1".
    return [next = 0]() mutable { return "id-" + std::to_string(++next); };
}

std::vector<std::string> queued_paths(std::vector<std::string> arguments,
                                      const std::filesystem::path& base = "/work") {
    std::vector<std::string> paths;
    for (const PendingProjectOpen& open : queue_startup_project_opens(arguments, base, counting_ids())) {
        EXPECT_EQ(open.source, "cold-start");
        paths.push_back(open.path);
    }
    return paths;
}

TEST(ProjectOpens, ArgumentsThatNameProjectFiles) {
    struct Case {
        std::string argument;
        std::vector<std::string> queued;
    };
    // Outer white space and one matching pair of quotes come off first; a dash right inside the
    // quotes still marks an option, and mismatched quotes queue nothing. The extension, URL scheme
    // and parameter name match regardless of case. A file: URL counts with an empty host or
    // localhost; with another host it is taken as a relative path, hence the "/work/" prefix. In a
    // zarn: link both %2F and + are decoded.
    const std::vector<Case> cases{
        {"--flag", {}},
        {"/usr/bin/corvane", {}},
        {"notes.txt", {}},
        {"", {}},
        {"''", {}},
        {"  /p/a.zarn  ", {"/p/a.zarn"}},
        {"'/p/a.zarn'", {"/p/a.zarn"}},
        {"\"/p/a.zarn'", {}},
        {"/p/A.ZARN", {"/p/A.ZARN"}},
        {"/p/old.Dovrel", {"/p/old.Dovrel"}},
        {"a.zarn", {"/work/a.zarn"}},
        {"'-a.zarn'", {}},
        {"file:///p/my%20lamp.zarn", {"/p/my lamp.zarn"}},
        {"FILE://localhost/p/b.zarn", {"/p/b.zarn"}},
        {"file://server/share/c.zarn", {"/work/file://server/share/c.zarn"}},
        {"zarn:open?path=%2Fp%2Fb.dovrel", {"/p/b.dovrel"}},
        {"ZARN://open?x=1&PATH=/p/my+lamp.zarn", {"/p/my lamp.zarn"}},
        {"zarn:open?x=1", {}},
        {"https://example.org/a.zarn", {"/work/https://example.org/a.zarn"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.argument);
        EXPECT_EQ(queued_paths({row.argument}), row.queued);
    }
}

TEST(ProjectOpens, EqualPathsQueueOnceAtTheFirstPlace) {
    // Four of eight arguments survive. The program has no project extension, the file: URL repeats
    // "/p/a.zarn", "/p//./b.zarn" equals "/p/b.zarn" once tidied, and "./a.zarn" joins to the same
    // file as "a.zarn". "/P/a.zarn" stays because case counts.
    EXPECT_EQ(queued_paths({"/usr/bin/corvane", "/p/b.zarn", "/p/a.zarn", "file:///p/a.zarn", "/p//./b.zarn",
                            "/P/a.zarn", "a.zarn", "./a.zarn"}),
              (std::vector<std::string>{"/p/b.zarn", "/p/a.zarn", "/P/a.zarn", "/work/a.zarn"}));
}

TEST(ProjectOpens, RandomRequestIdsAreVersionFourUuids) {
    const std::string first = random_request_id();
    // The fixed 4 is the version digit; the variant bits leave 8, 9, a or b at the start of the
    // fourth group.
    EXPECT_TRUE(std::regex_match(
        first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << first;
    EXPECT_NE(first, random_request_id());
}

class ProjectOpenCommands : public ::testing::Test, protected dispatch::TestCommandContext {};

TEST_F(ProjectOpenCommands, DrainRepeatsUntilAcknowledged) {
    ProjectOpenState state(
        queue_startup_project_opens(std::vector<std::string>{"/p/a.zarn", "/p/b.zarn"}, "/", counting_ids()));
    const dispatch::CommandBodies bodies = project_open_command_bodies(state);
    const auto run = [&](std::string_view name, dispatch::Arguments arguments = {}) {
        dispatch::CommandOutcome outcome = bodies.at(name)({context, "main", arguments});
        EXPECT_TRUE(outcome.has_value());
        return json::write(*outcome);
    };
    const std::string both = R"([{"requestId":"id-1","path":"/p/a.zarn","source":"cold-start"},)"
                             R"({"requestId":"id-2","path":"/p/b.zarn","source":"cold-start"}])";
    EXPECT_EQ(run("drain_pending_project_opens"), both);
    EXPECT_EQ(run("drain_pending_project_opens"), both);

    dispatch::Arguments acknowledge;
    // The padded id matches "id-1" after trimming. The unknown "id-9" below also answers null and
    // removes nothing, so id-2 is left.
    acknowledge.set("requestId", json::Value(" id-1\t"));
    EXPECT_EQ(run("acknowledge_project_open", acknowledge), "null");
    acknowledge.set("requestId", json::Value("id-9"));
    EXPECT_EQ(run("acknowledge_project_open", acknowledge), "null");
    EXPECT_EQ(run("drain_pending_project_opens"),
              R"([{"requestId":"id-2","path":"/p/b.zarn","source":"cold-start"}])");
}

// A page script's own open adds nothing to its scope and learns nothing of a path outside it, not even
// whether it exists; a document the command line named joins the scope of the window that takes it.
TEST_F(ProjectOpenCommands, OnlyTheCoreLetsADocumentIn) {
    const std::filesystem::path projects = temp / "projects";
    std::filesystem::create_directories(projects);
    // The scope gets its folders from a callback holding its own copy of `projects`; both
    // Downloads files lie outside it.
    context.page_scope = std::make_shared<shell::PageScope>(
        shell::StandingScope{{}, [projects] { return std::vector<std::filesystem::path>{projects}; }});
    const std::string document = R"({"name":"a","board":"arduino:avr:uno","xml":""})";
    const std::filesystem::path named = temp / "Downloads/named.zarn";
    const std::filesystem::path existing = temp / "Downloads/a.zarn";
    testing::write_tree_file(named, document);
    testing::write_tree_file(existing, document);
    testing::write_tree_file(projects / "in.zarn", document);
    ProjectOpenState state(queue_startup_project_opens(std::vector<std::string>{named.string()}, "/", counting_ids()));
    dispatch::CommandBodies bodies = project_open_command_bodies(state);
    const auto open = [&](std::string_view command, const std::filesystem::path& path) {
        return call_body_in_scope(bodies, command, R"({"path":")" + path.string() + "\"}", [] {});
    };
    const auto in_scope = [&](std::string_view window, const std::filesystem::path& path) {
        return context.page_scope->check(window, path.string(), shell::PathUse::read).has_value();
    };
    for (const char* command : {"prepare_project_open_v2", "prepare_project_open"}) {
        // An existing file, a missing one and the queued but undrained one must be refused in the
        // same words, or the page could tell them apart.
        for (const std::filesystem::path& path : {existing, temp / "Downloads/none.zarn", named}) {
            SCOPED_TRACE(std::string(command) + " " + path.string());
            const auto refused = open(command, path);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), json::Value("forbidden path: " + path.string() + ": " +
                                                   std::string(shell::k_outside_scope_reason)));
            EXPECT_FALSE(in_scope("main", path));
        }
        EXPECT_TRUE(open(command, projects / "in.zarn"));
    }
    // Draining as "main" admits `named` to that window alone: the console window still lacks it,
    // and `existing`, which was not on the command line, stays outside.
    ASSERT_TRUE(bodies.at("drain_pending_project_opens")({context, "main", {}}));
    EXPECT_TRUE(in_scope("main", named));
    EXPECT_TRUE(open("prepare_project_open_v2", named));
    EXPECT_FALSE(in_scope("zarn-console-window", named));
    EXPECT_FALSE(in_scope("main", existing));
}

}  // namespace
}  // namespace zarn::app::projects
