// The time redaction takes on the two texts that once cost it most: a chain of assignments read by as
// many secret places (each place once walked the chain again), and a megabyte of calls that never
// close. Prints the median, fastest and slowest of a few runs with the load average beside them.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/export/diagnostic_redaction.hpp"
#include "bench/bench_support.hpp"

namespace {

// `links` assignments, each handing the one before on, and as many secret-named places reading them.
std::string chained_assignments(int links) {
    std::string text = "const char* link0 = \"chain-start\";\n";
    for (int at = 1; at < links; ++at) {
        text += fmt::format("const char* link{} = link{};\n", at, at - 1);
    }
    for (int at = 0; at < links; ++at) {
        text += fmt::format("const char* wifiPass{} = link{};\n", at, at);
    }
    return text;
}

std::string unclosed_calls(int calls) {
    std::string text;
    for (int at = 0; at < calls; ++at) {
        text += "WiFi.begin(";
    }
    return text;
}

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one;
    file >> one;
    return one;
}

void time_text(const char* name, const std::string& text, int runs) {
    const zarn::app::records::DiagnosticPrivacyOptions privacy{};
    std::vector<double> times;
    std::size_t size = 0;
    for (int run = 0; run < runs; ++run) {
        times.push_back(zarn::bench::elapsed_ms(
            [&] { size = zarn::app::exports::redact_bundle_text(text, privacy).size(); }));
    }
    std::ranges::sort(times);
    fmt::print("{}: {} bytes in, {} out; median {:.1f} ms, fastest {:.1f}, slowest {:.1f} (load {})\n", name,
               text.size(), size, times[times.size() / 2], times.front(), times.back(), load_average());
}

}  // namespace

// The one argument, if given, is how many runs to time (the slow reading of old took minutes a run).
int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : zarn::bench::k_runs;
    time_text("1,500 chained assignments + 1,500 secret reads", chained_assignments(1500), runs);
    time_text("100,000 unclosed WiFi.begin(", unclosed_calls(100000), runs);
    return 0;
}
