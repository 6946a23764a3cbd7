/*
 * Starts tools as child processes, writes the configuration and sketches they use, and reduces
 * what a build leaves to text that can be compared. CliCompile::configure rewrites one YAML file
 * that later compile calls name on their command line, so a test must configure before the compile
 * it is meant for. compile and reference_build both end in run, which turns a failed launch into a
 * ToolResult instead of an error. The string helpers then filter command output, or remove the
 * build folder's name so that two folders compare equal.
 */
#include "tests/integration/cli_compile/cli_compile_support.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine/build_services/managed_subprocess.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/sysroot/board_caches.hpp"

namespace zarn::testing::cli_compile {

ToolResult run(const std::vector<std::string>& arguments,
               const std::optional<fs::path>& directory,
               std::vector<platform::process::EnvironmentEdit> environment) {
    // The first argument is the program and the rest are its arguments, so `arguments` must not be
    // empty.
    auto command =
        platform::process::make_command(arguments.front(), {arguments.begin() + 1, arguments.end()});
    command.working_directory = directory;
    command.environment = std::move(environment);
    auto output = engine::build_services::run_managed_subprocess(command, nullptr);
    // A command that could not be run comes back with status -1 and the reason in `err`, so a
    // caller that checks for 0 prints the cause.
    if (!output) {
        return {-1, "", output.error().message};
    }
    return {output->status, std::move(output->stdout_bytes), std::move(output->stderr_bytes)};
}

void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    write_file(path, text);
}

std::vector<std::string> object_compiles(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t position = 0;
    while (position < output.size()) {
        std::size_t end = output.find('\n', position);
        end = end == std::string::npos ? output.size() : end;
        const std::string line = output.substr(position, end - position);
        // Preprocessor runs may carry -c as well, so -E rules a line out. The object must be the
        // last argument, because the test looks at the end of the line.
        if (line.find(" -c ") != std::string::npos && line.find(" -E ") == std::string::npos &&
            line.ends_with(".o")) {
            lines.push_back(line);
        }
        position = end + 1;
    }
    return lines;
}

std::map<std::string, std::string> firmware(const fs::path& build, std::string_view sketch) {
    std::map<std::string, std::string> files;
    for (const char* suffix : {".hex", ".eep", ".with_bootloader.hex", ".with_bootloader.bin"}) {
        const std::string name = std::string(sketch) + ".ino" + suffix;
        // An absent file gets a marker rather than being left out, so two builds differ if only
        // one of them wrote it.
        files[name] = fs::exists(build / name) ? read_file(build / name) : "missing";
    }
    return files;
}

fs::path scripted_toolchain(const fs::path& folder, const fs::path& state, std::string_view script) {
    fs::create_directories(state);
    const std::string compiler_script = fmt::format("S='{}'\n{}\n", state.string(), script);
    const fs::path tools = avr_fixture_root() / "packages" / "arduino" / "tools" / "avr-gcc";
    // Takes the first folder below avr-gcc, so the fixture must hold at least one toolchain there.
    const fs::path real = fs::directory_iterator(tools)->path() / "bin";
    for (const auto& entry : fs::directory_iterator(real)) {
        const std::string name = entry.path().filename().string();
        const fs::path program = folder / name;
        // `script` runs in the same shell ahead of exec: an exit or exec inside it keeps the real
        // program from running, while falling through hands it the arguments unchanged.
        write_text(program, fmt::format("#!/bin/sh\n{}exec '{}' \"$@\"\n",
                                        name == "avr-gcc" || name == "avr-g++" ? compiler_script : "",
                                        entry.path().string()));
        fs::permissions(program, fs::perms::owner_all);
    }
    return folder;
}

std::string with_build_named(std::string text, const fs::path& build) {
    // Each search restarts at the front, which ends only because "BUILD" does not itself contain
    // the path; `build` must therefore not be empty.
    for (std::size_t at; (at = text.find(build.string())) != std::string::npos;) {
        text.replace(at, build.string().size(), "BUILD");
    }
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t position = 0;
    while (position < text.size()) {
        // Without a last newline find gives npos and min turns that into the text's end: "a\nb"
        // gives "a" and "b", "a\n" only "a".
        const std::size_t end = std::min(text.find('\n', position), text.size());
        lines.push_back(text.substr(position, end - position));
        position = end + 1;
    }
    return lines;
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines = lines_of(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

fs::path board_part(const fs::path& cache, std::string_view fqbn) {
    const auto board = engine::fqbn::parse_fqbn(fqbn);
    // Neither result is checked before it is dereferenced, so `fqbn` must be one that parses.
    return *engine::sysroot::board_cache_part(cache, {board->package, board->architecture, board->board_id});
}

void CliCompile::SetUp() {
    // A fatal failure here makes GoogleTest skip the test's body.
    ASSERT_TRUE(fs::is_directory(avr_fixture_root() / "packages")) << "avr_root fixture missing";
    configure(avr_fixture_root(), m_temp / "cache");
}

void CliCompile::configure(const fs::path& data, const fs::path& cache, const std::vector<fs::path>& extra) {
    std::string text = fmt::format("directories:\n  data: {}\n  user: {}\nbuild_cache:\n  path: {}\n",
                                   data.string(), (m_temp / "user").string(), cache.string());
    // The two-space indent continues the build_cache section, which must therefore stay the last
    // one in the text above.
    if (!extra.empty()) {
        text += "  extra_paths:\n";
        for (const fs::path& folder : extra) {
            text += fmt::format("    - {}\n", folder.string());
        }
    }
    write_text(m_config, text);
}

ToolResult CliCompile::compile(const fs::path& sketch, const fs::path& build, std::vector<std::string> extra,
                               std::vector<platform::process::EnvironmentEdit> environment,
                               std::vector<std::string> launcher) {
    std::vector<std::string> arguments = launcher;
    arguments.push_back(k_cli.string());
    // A launcher comes first and gets the whole CLI command as its arguments; with none, the CLI
    // itself is the program run.
    for (std::string& argument : compile_arguments(sketch, build, std::move(extra))) {
        arguments.push_back(std::move(argument));
    }
    return run(arguments, std::nullopt, std::move(environment));
}

std::vector<std::string> CliCompile::compile_arguments(const fs::path& sketch, const fs::path& build,
                                                       std::vector<std::string> extra) const {
    std::vector<std::string> arguments{"--config-file",
                                       m_config.string(),
                                       "compile",
                                       "--jobs",
                                       "4",
                                       "--discovery-timeout",
                                       "100ms",
                                       "-b",
                                       std::string(k_fqbn),
                                       "--build-path",
                                       build.string()};
    // The caller's options follow the defaults, so a test that needs another --jobs or -b passes
    // its own and relies on the later one.
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back("--no-color");
    arguments.push_back(sketch.string());
    return arguments;
}

ToolResult CliCompile::reference_build(const fs::path& sketch, const fs::path& build,
                                       const std::vector<std::string>& prefs) {
    fs::create_directories(build);
    const fs::path packages = avr_fixture_root() / "packages";
    std::vector<std::string> arguments{"arduino-builder", "-hardware", "/usr/share/arduino-builder",
                                       "-hardware", packages.string(), "-tools",
                                       (packages / "arduino" / "tools").string(), "-fqbn",
                                       std::string(k_fqbn), "-build-path", build.string()};
    for (const std::string& pref : prefs) {
        arguments.insert(arguments.end(), {"-prefs", pref});
    }
    // The builder is given the main tab, not the folder: sketch "ticks" becomes ticks/ticks.ino.
    arguments.push_back((sketch / (sketch.filename().string() + ".ino")).string());
    return run(arguments);
}

fs::path CliCompile::sketch(std::string_view name, std::string_view code) {
    const fs::path folder = m_temp / "sketches" / name;
    write_text(folder / (std::string(name) + ".ino"), code);
    return folder;
}

}  // namespace zarn::testing::cli_compile
