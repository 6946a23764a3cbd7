// zarn-forge-qualify native-relink --corvane EXE --url URL --token TOKEN --fqbn FQBN [--trials N]
//
// Measures the NativeRelink compile-only route of a running corvane against the native Arduino CLI
// build on this machine and leaves the qualification folder the compile path reads. Prints one JSON
// line with "qualified" and "folder".
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "tools/zarn_forge_qualify/native_relink_run.hpp"

namespace {

using zarn::tools::forge_qualify::NativeRelinkRunOptions;

constexpr const char* k_usage =
    "usage: zarn-forge-qualify native-relink --corvane EXE --url URL --token TOKEN --fqbn FQBN [--trials "
    "N]\n";

bool parse_options(int argc, char** argv, NativeRelinkRunOptions& options) {
    if (argc < 2 || std::string_view(argv[1]) != "native-relink" || argc % 2 != 0) {
        return false;
    }
    bool corvane = false;
    for (int index = 2; index + 1 < argc; index += 2) {
        const std::string_view name = argv[index];
        const std::string value = argv[index + 1];
        if (name == "--corvane") {
            options.corvane = value;
            corvane = true;
        } else if (name == "--url") {
            options.url = value;
        } else if (name == "--token") {
            options.token = value;
        } else if (name == "--fqbn") {
            options.fqbn = value;
        } else if (name == "--trials") {
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), options.trials);
            if (error != std::errc{} || end != value.data() + value.size()) {
                return false;
            }
        } else {
            return false;
        }
    }
    return corvane && !options.url.empty() && !options.token.empty() && !options.fqbn.empty();
}

}  // namespace

int main(int argc, char** argv) {
    NativeRelinkRunOptions options;
    if (!parse_options(argc, argv, options)) {
        std::fputs(k_usage, stderr);
        return 2;
    }
    const auto outcome = zarn::tools::forge_qualify::run_native_relink_qualification(options);
    if (!outcome) {
        std::fprintf(stderr, "zarn-forge-qualify: %s\n", outcome.error().message.c_str());
        return 1;
    }
    zarn::json::Object line;
    line.set("qualified", outcome->qualified);
    line.set("folder", outcome->folder.string());
    std::printf("%s\n", zarn::json::write(zarn::json::Value(std::move(line))).c_str());
    return 0;
}
