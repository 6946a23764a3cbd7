// The streamed AI chat against a bare Python client reading the same stream from the same loopback
// stand-in: how long a piece takes to become an event, how fast a long answer is read, and how soon a
// cancel closes the service's connection. Medians of 5 runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/ai/chat_commands.hpp"
#include "base/json/codec.hpp"
#include "base/json/reader.hpp"
#include "tests/support/llm_standin.hpp"

namespace {

namespace ai = zarn::app::ai;
using Clock = std::chrono::steady_clock;
using zarn::testing::LlmStandIn;
using zarn::testing::StandInAnswer;

constexpr int k_runs = 5;
constexpr std::size_t k_long_answer = 5000;
constexpr std::size_t k_paced_pieces = 40;

// Takes its values by copy, so sorting leaves the caller's order alone. The vector must hold at
// least one value. With 5 values it returns index 2; with an even count it returns the upper of
// the two middle values, so 40 delays give index 20.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double ms(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Builds the body as server-sent events, one event per entry, each ended by a blank line. The
// doubled braces are fmt's escapes: entry 3 comes out as data:
// {"choices":[{"delta":{"content":"piece 3 "}}]}.
std::vector<std::string> answer_pieces(std::size_t count) {
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < count; ++i) {
        pieces.push_back(fmt::format(R"(data: {{"choices":[{{"delta":{{"content":"piece {} "}}}}]}})"
                                     "\n\n",
                                     i));
    }
    // The end marker is an entry of its own, so the result holds count + 1 entries: 41 for the
    // paced answer.
    pieces.push_back("data: [DONE]\n\n");
    return pieces;
}

zarn::app::records::GlmChatRequest request(const LlmStandIn& service) {
    const std::string text = fmt::format(
        R"({{"userMessage":"bench","apiKey":"k","runId":"bench","baseUrl":"{}/v1"}})", service.base_url());
    return zarn::json::from_value<zarn::app::records::GlmChatRequest>(zarn::json::parse(text).value())
        .value();
}

// The lookup finds nothing for any name, so no setting of the machine reaches the chat through it
// and runs stay comparable.
ai::ChatEnvironment environment() {
    return ai::ChatEnvironment{"/nonexistent", [](std::string_view) { return std::optional<std::string>(); }};
}

// The bare client: one POST, the body read line by line; prints the monotonic time of each data line
// and, last, the seconds the whole exchange took.
constexpr const char* k_python_client = R"(
import http.client, sys, time
host, port = sys.argv[1], int(sys.argv[2])
start = time.monotonic()
connection = http.client.HTTPConnection(host, port)
connection.request("POST", "/v1/chat/completions", body='{"stream":true}', headers={"Content-Type": "application/json"})
response = connection.getresponse()
times = []
for line in response:
    if line.startswith(b"data:"):
        times.append(time.monotonic())
end = time.monotonic()
print(" ".join(repr(t) for t in times))
print(end - start)
)";

// The two fields differ in kind: line_seconds holds absolute readings of the monotonic clock,
// total_seconds a duration.
struct PythonRun {
    std::vector<double> line_seconds;
    double total_seconds = 0;
};

// The client's script, written once beside the other temporary files.
std::filesystem::path python_client() {
    // The static's initializer runs on the first call and writes the script; later calls just
    // return the path, which is also how main finds the file to remove.
    static const std::filesystem::path script = [] {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / "zarn-ai-stream-bench-client.py";
        // The stream is a temporary that is closed at the end of this statement, so the script is
        // complete on disk before python3 opens it.
        std::ofstream(path) << k_python_client;
        return path;
    }();
    return script;
}

// Blocks until the client exits, then takes its output apart: the first line holds the arrival
// times separated by spaces, the second the total.
PythonRun run_python(const LlmStandIn& service) {
    const std::string url = service.base_url();
    // Takes what follows the last colon as the port, so a base URL ending in ":43121" gives
    // "43121". This needs a base URL without a path.
    const std::string port = url.substr(url.rfind(':') + 1);
    const std::string command = fmt::format("python3 {} 127.0.0.1 {}", python_client().string(), port);
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[65536];
    // Reads up to the end of the pipe, where fread returns 0. A long answer prints thousands of
    // times, more than one buffer may hold, so the parts are joined before parsing.
    while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, count);
    }
    ::pclose(pipe);
    PythonRun run;
    const std::size_t break_at = output.find('\n');
    std::string first = output.substr(0, break_at);
    // Splits at single spaces. For "1.5 2.25" the first pass takes positions 0 to 3 and moves on
    // to 4; the second finds no space, takes the rest and ends the loop. An empty first line adds
    // no times.
    for (std::size_t start = 0; start < first.size();) {
        std::size_t end = first.find(' ', start);
        end = end == std::string::npos ? first.size() : end;
        run.line_seconds.push_back(std::stod(first.substr(start, end - start)));
        start = end + 1;
    }
    run.total_seconds = std::stod(output.substr(break_at + 1));
    return run;
}

// On Linux steady_clock and Python's time.monotonic both read the system's monotonic clock, so
// times taken in the two processes can be subtracted from each other.
double seconds_of(Clock::time_point point) {
    return std::chrono::duration<double>(point.time_since_epoch()).count();
}

// Median over the pieces of the delay from a piece leaving the service to its arrival.
double median_delay(const std::vector<Clock::time_point>& sent, const std::vector<double>& arrived_seconds) {
    std::vector<double> delays;
    // Pairs the times by position and stops at the shorter list. The lists may differ by one,
    // because the end marker is also a sent piece while the chat's callback leaves out its done
    // payload. A piece sent at 2.0000 s and seen at 2.0004 s counts as 0.4 ms.
    for (std::size_t i = 0; i < std::min(sent.size(), arrived_seconds.size()); ++i) {
        delays.push_back((arrived_seconds[i] - seconds_of(sent[i])) * 1000.0);
    }
    return median(delays);
}

StandInAnswer paced_answer() {
    StandInAnswer answer{200, "text/event-stream", answer_pieces(k_paced_pieces), std::nullopt, "", {}};
    // Spaces the pieces out, so that a delay shows the handling of one piece and not the wait
    // behind a backlog. The answers of the other two figures set no pace.
    answer.pace = std::chrono::milliseconds(10);
    return answer;
}

void delay_figures() {
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int run = 0; run < k_runs; ++run) {
        LlmStandIn service;
        service.script("/v1/chat/completions", paced_answer());
        std::mutex mutex;
        std::vector<double> arrived;
        ai::AgentLlmCancelState cancel;
        const auto result =
            ai::chat_with_glm_stream(request(service), environment(), cancel,
                                     [&](const zarn::app::records::AgentLlmDeltaPayload& payload) {
                                         if (!payload.done) {
                                             // Guards the list against the callback running on a
                                             // thread other than the one that started the chat.
                                             std::lock_guard lock(mutex);
                                             arrived.push_back(seconds_of(Clock::now()));
                                         }
                                     });
        ours.push_back(median_delay(service.piece_times(), arrived));

        LlmStandIn bare;
        bare.script("/v1/chat/completions", paced_answer());
        theirs.push_back(median_delay(bare.piece_times(), run_python(bare).line_seconds));
        if (!result) {
            fmt::print("chat failed: {}\n", result.error().message);
        }
    }
    fmt::print("chunk-to-event delay (ms): ours {:.3f}, python {:.3f}\n", median(ours), median(theirs));
}

void throughput_figures() {
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int run = 0; run < k_runs; ++run) {
        LlmStandIn service;
        service.script("/v1/chat/completions",
                       StandInAnswer{200, "text/event-stream", answer_pieces(k_long_answer), {}, "", {}});
        ai::AgentLlmCancelState cancel;
        const Clock::time_point start = Clock::now();
        const auto result = ai::chat_with_glm_stream(request(service), environment(), cancel,
                                                     [](const zarn::app::records::AgentLlmDeltaPayload&) {});
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!result) {
            fmt::print("chat failed: {}\n", result.error().message);
        }
        LlmStandIn bare;
        bare.script("/v1/chat/completions",
                    StandInAnswer{200, "text/event-stream", answer_pieces(k_long_answer), {}, "", {}});
        // The script takes its own total, from before the connection to the end of the body, so
        // starting the interpreter and writing the script do not count against it.
        theirs.push_back(run_python(bare).total_seconds);
    }
    // The end marker is not counted as a chunk. A median of 0.05 s for 5000 chunks would print as
    // 100000 chunks/s.
    fmt::print("{} chunks (chunks/s): ours {:.0f}, python {:.0f}\n", k_long_answer,
               k_long_answer / median(ours), k_long_answer / median(theirs));
}

void cancel_figures() {
    std::vector<double> delays;
    for (int run = 0; run < k_runs; ++run) {
        LlmStandIn service;
        // The fourth field, empty in the other answers, is set here so that the service holds the
        // stream open and there is a live connection to cancel.
        service.script("/v1/chat/completions",
                       StandInAnswer{200, "text/event-stream", answer_pieces(1), 1, "", {}});
        ai::AgentLlmCancelState cancel;
        // The chat blocks while the stream is held, so it needs a thread of its own. The lambda
        // refers to service and cancel by reference; the get() below ends the chat before either
        // goes out of scope.
        auto chat = std::async(std::launch::async, [&] {
            return ai::chat_with_glm_stream(request(service), environment(), cancel,
                                            [](const zarn::app::records::AgentLlmDeltaPayload&) {});
        });
        // Cancelling before the service holds the stream would time a chat still connecting
        // instead of an open one.
        while (!service.holding()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const Clock::time_point asked = Clock::now();
        (void)cancel.cancel_glm_stream("bench");
        (void)chat.get();
        // The chat may return before the service notices the closed connection. The sleep does not
        // blur the figure, since closed_at() gives the moment of closing and not the moment of
        // this poll.
        while (!service.closed_at()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        delays.push_back(ms(*service.closed_at() - asked));
    }
    fmt::print("cancel to close (ms): {:.1f}\n", median(delays));
}

}  // namespace

int main() {
    delay_figures();
    throughput_figures();
    cancel_figures();
    std::filesystem::remove(python_client());
    return 0;
}
