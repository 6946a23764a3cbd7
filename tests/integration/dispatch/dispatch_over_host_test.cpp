// The dispatcher behind a real loopback host, spoken to over a window's WebSocket as the page does.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/boards/board_commands.hpp"
#include "app/boards/passport_commands.hpp"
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

class DispatchOverHostTest : public ::testing::Test, protected TestCommandContext {
protected:
    // Serves the bodies on a loopback host and opens the page's socket.
    void serve(const CommandBodies& served) {
        bodies = served;
        dispatcher.emplace(context, bodies);
        auto bound = shell::LoopbackHost::bind(shell::HostConfig{&shell::embedded_asset_table(), {}, {}});
        ASSERT_TRUE(bound) << bound.error().message;
        host = std::move(*bound);
        host->serve(*dispatcher, facilities);
        page.emplace(*host);
    }
    void TearDown() override {
        page.reset();
        if (host) {
            host->stop();
        }
    }

    CommandBodies bodies;
    std::optional<Dispatcher> dispatcher;
    NoFacilities facilities;
    std::unique_ptr<shell::LoopbackHost> host;
    std::optional<zarn::testing::Page> page;
};

TEST_F(DispatchOverHostTest, AnswersReachThePageUnchanged) {
    serve(merge_command_bodies({&command_bodies(), &compile::command_bodies()}));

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
}

// The median time of answering the calls sent one after another, in microseconds.
template <class Call>
long long median_answer_micros(int calls, Call&& call) {
    std::vector<long long> times;
    for (int i = 0; i < calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        call();
        times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                            .count());
    }
    std::ranges::nth_element(times, times.begin() + calls / 2);
    return times[static_cast<std::size_t>(calls / 2)];
}

// While a compile writes its records (it holds the records gate from its answer until its records are
// written) the success history and other commands are still answered, with the success the compile
// published; the gate is released only after they were.
TEST_F(DispatchOverHostTest, TheSuccessHistoryIsAnsweredWhileACompileWritesItsRecords) {
    serve(merge_command_bodies({&command_bodies(), &boards::command_bodies()}));
    int next_id = 0;
    const auto history = [&] {
        const json::Value answer = page->call(++next_id, "get_board_success_history", {});
        return json::write(*answer.as_object().find("result"));
    };
    const auto greet = [&] {
        return json::write(page->call(++next_id, "greet", zarn::testing::arguments({{"name", json::Value("Ada")}})));
    };
    const long long idle_micros = median_answer_micros(21, history);

    std::mutex guard;
    std::condition_variable changed;
    bool holding = false;
    bool answered = false;
    bool released = false;
    std::jthread compile([&] {
        {
            const std::shared_lock recording(context.compile_accel->records_gate);
            boards::record_board_success(context, "arduino:avr:uno",
                                         engine::fqbn::BoardTarget::decode("arduino:avr:uno").value(), "1.8.6",
                                         records::BoardSuccessOperation::compile);
            std::unique_lock lock(guard);
            holding = true;
            changed.notify_all();
            // A blocked read never lets this end: the generous wait only keeps a failing run finite.
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return answered; });
            released = true;
        }
    });
    {
        std::unique_lock lock(guard);
        changed.wait(lock, [&] { return holding; });
    }
    const std::string during = history();
    const std::string greeted = greet();
    const long long writing_micros = median_answer_micros(21, history);
    {
        const std::scoped_lock lock(guard);
        EXPECT_FALSE(released) << "the answers waited for the compile's records";
        answered = true;
    }
    changed.notify_all();
    compile.join();

    EXPECT_NE(during.find(R"("fqbn":"arduino:avr:uno")"), std::string::npos) << during;
    EXPECT_NE(greeted.find("Hello, Ada!"), std::string::npos) << greeted;
    EXPECT_EQ(history(), during);
    // The figure, for the record only: how much longer the read takes while the records are written.
    std::cout << "success history answer: idle " << idle_micros << " us, while a compile writes its records "
              << writing_micros << " us (median of 21)\n";
}

}  // namespace
}  // namespace zarn::app::dispatch
