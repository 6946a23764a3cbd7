#include "app/projects/commands/project_commands.hpp"

#include <gtest/gtest.h>

#include "app/dispatch/test_context.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"

namespace zarn::app::projects {
namespace {

class ProjectCommands : public ::testing::Test, protected dispatch::TestCommandContext {
protected:
    ProjectSourceLock lock;
    dispatch::CommandBodies bodies = project_command_bodies(lock);

    dispatch::CommandOutcome call(std::string_view name, std::string_view arguments_json) {
        return call_body(bodies, name, arguments_json);
    }
    std::string answer(std::string_view name, std::string_view arguments_json) {
        const dispatch::CommandOutcome outcome = call(name, arguments_json);
        EXPECT_TRUE(outcome) << json::write(outcome.error());
        return outcome ? json::write(*outcome) : std::string();
    }
    std::string rejection(std::string_view name, std::string_view arguments_json) {
        const dispatch::CommandOutcome outcome = call(name, arguments_json);
        EXPECT_FALSE(outcome);
        return outcome ? std::string() : json::write(outcome.error());
    }
};

TEST_F(ProjectCommands, CreateListAndEditSourcesOfANewProject) {
    const std::string root = (temp / "projects").string();
    EXPECT_EQ(rejection("set_project_roots", R"({"paths":["  "]})"), R"("至少需要一个有效的工程目录")");
    EXPECT_EQ(answer("set_project_roots", R"({"paths":[")" + root + R"("]})"), "null");
    EXPECT_EQ(answer("get_project_roots", "{}"), R"([")" + root + R"("])");

    const std::string created =
        answer("create_project", R"({"name":"Robot","board":"arduino:avr:uno","templateId":"blink"})");
    const std::string document = root + "/Robot/Robot.zarn";
    EXPECT_EQ(
        created,
        R"({"name":"Robot","path":")" + document +
            R"(","board":"arduino:avr:uno","board_package_id":"arduino:avr:uno","last_modified":"Now","block_count":0,"options":"{}"})");
    const std::string listed = answer("list_projects", "{}");
    EXPECT_NE(listed.find(R"("name":"Robot")"), std::string::npos) << listed;
    EXPECT_NE(listed.find(R"("block_count":0)"), std::string::npos) << listed;

    const std::string path = R"("path":")" + document + R"(")";
    EXPECT_EQ(answer("list_project_sources", "{" + path + "}"), "[]");
    EXPECT_EQ(answer("project_source_identity", R"({"path":null})"), "\"" + hash::sha256_hex("") + "\"");
    const std::string revision = "\"" + hash::sha256_hex("int a;") + "\"";
    EXPECT_EQ(answer("write_project_source", "{" + path + R"(,"name":"src/a.cpp","code":"int a;"})"),
              revision);
    EXPECT_EQ(answer("create_ai_project_sources", "{" + path + R"(,"files":[["src/b.h","int b;"]]})"),
              "null");
    EXPECT_EQ(answer("list_project_sources", "{" + path + "}"), R"(["src/a.cpp","src/b.h"])");
    EXPECT_EQ(answer("read_project_source", "{" + path + R"(,"name":"src/a.cpp"})"),
              R"({"code":"int a;","revision":)" + revision + "}");
    EXPECT_EQ(answer("change_project_source", "{" + path + R"(,"name":"src/a.cpp","revision":)" + revision +
                                                  R"(,"newName":"src/c.cpp"})"),
              "null");
    EXPECT_EQ(answer("list_project_sources", "{" + path + "}"), R"(["src/b.h","src/c.cpp"])");
    EXPECT_EQ(rejection("read_project_source", "{" + path + R"(,"name":"src/a.cpp"})"),
              "\"" + root + "/Robot/src/a.cpp: No such file or directory\"");
}

}  // namespace
}  // namespace zarn::app::projects
