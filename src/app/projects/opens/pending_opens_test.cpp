#include "app/projects/opens/pending_opens.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "app/dispatch/test_context.hpp"
#include "base/json/writer.hpp"

namespace zarn::app::projects {
namespace {

// Request ids "id-1", "id-2", ... in the order they are asked for.
RequestIdSource counting_ids() {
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
    EXPECT_EQ(queued_paths({"/usr/bin/corvane", "/p/b.zarn", "/p/a.zarn", "file:///p/a.zarn", "/p//./b.zarn",
                            "/P/a.zarn", "a.zarn", "./a.zarn"}),
              (std::vector<std::string>{"/p/b.zarn", "/p/a.zarn", "/P/a.zarn", "/work/a.zarn"}));
}

TEST(ProjectOpens, RandomRequestIdsAreVersionFourUuids) {
    const std::string first = random_request_id();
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
    acknowledge.set("requestId", json::Value(" id-1\t"));
    EXPECT_EQ(run("acknowledge_project_open", acknowledge), "null");
    acknowledge.set("requestId", json::Value("id-9"));
    EXPECT_EQ(run("acknowledge_project_open", acknowledge), "null");
    EXPECT_EQ(run("drain_pending_project_opens"),
              R"([{"requestId":"id-2","path":"/p/b.zarn","source":"cold-start"}])");
}

}  // namespace
}  // namespace zarn::app::projects
