// The dispatcher behind a real loopback host, spoken to over a window's WebSocket as the page does.
#include <optional>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/compile/foreground_guard/foreground_guard.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/test_context.hpp"
#include "app/shell/asset_table.hpp"
#include "app/shell/facilities.hpp"
#include "app/shell/loopback_host.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "tests/support/loopback_page.hpp"

namespace zarn::app::dispatch {
namespace {

using zarn::testing::NoFacilities;

class DispatchOverHostTest : public ::testing::Test, protected TestCommandContext {};

TEST_F(DispatchOverHostTest, AnswersReachThePageUnchanged) {
    const CommandBodies bodies = merge_command_bodies({&command_bodies(), &compile::command_bodies()});
    Dispatcher dispatcher(context, bodies);
    NoFacilities facilities;

    auto host = shell::LoopbackHost::bind(shell::HostConfig{&shell::embedded_asset_table(), {}, {}});
    ASSERT_TRUE(host) << host.error().message;
    (*host)->serve(dispatcher, facilities);

    std::optional<zarn::testing::Page> page(std::in_place, **host);

    struct Row {
        std::string_view request;
        std::string_view answer;
    };
    const std::vector<Row> rows = {
        {R"({"id":1,"cmd":"greet","args":{"name":"Ada"}})",
         R"({"id":1,"ok":true,"result":"Hello, Ada! Zarn LAB is listening."})"},
        {R"({"id":2,"cmd":"no_such_command","args":{}})",
         R"({"id":2,"ok":false,"error":"Command no_such_command not found"})"},
        {R"({"id":3,"cmd":"cancel_foreground_build","args":{"runId":5}})",
         R"({"id":3,"ok":false,"error":"invalid args `runId` for command `cancel_foreground_build`: invalid type: )"
         R"(integer `5`, expected a string"})"},
        {R"({"id":5,"cmd":"cancel_foreground_build","args":{"runId":"0F8FAD5B-D9CB-469F-A165-70867728950E"}})",
         R"({"id":5,"ok":true,"result":"build run 0f8fad5b-d9cb-469f-a165-70867728950e is no longer active"})"},
        // A task command answers from the task pool.
        {R"({"id":4,"cmd":"app_storage_cancel"})",
         R"({"id":4,"ok":false,"error":"请从安装版 Zarn 启动器打开软件后管理数据目录"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        page->send_raw(row.request);
        const int id = static_cast<int>(json::parse(row.request)->as_object().find("id")->as_u64());
        EXPECT_EQ(json::write(page->answer(id)), row.answer);
    }
    page.reset();
    (*host)->stop();
}

}  // namespace
}  // namespace zarn::app::dispatch
