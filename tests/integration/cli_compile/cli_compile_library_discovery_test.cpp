// The include discovery: which libraries a sketch reaches and in what order, and when a new build
// folder may follow the discovery another folder kept.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "cli/compile/build_cache.hpp"
#include "engine/build_services/includes_cache.hpp"
#include "tests/integration/cli_compile/cli_compile_support.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing::cli_compile {
namespace {

TEST_F(CliCompile, LibraryDetectionFindsTheSameLibrariesAtAnyJobCount) {
    // Alpha needs Gamma and Beta needs Delta: what runs ahead of Alpha's detection is run again once
    // Gamma's folder joins the includes.
    const fs::path libraries = m_temp / "user" / "libraries";
    const std::map<std::string, std::pair<std::string, std::string>> sources{
        {"Alpha", {"#include <Gamma.h>\nint alpha() { return gamma_value() + 1; }\n", "int alpha();\n"}},
        {"Beta", {"#include <Delta.h>\nint beta() { return delta_value() + 2; }\n", "int beta();\n"}},
        {"Gamma", {"int gamma_value() { return 3; }\n", "int gamma_value();\n"}},
        {"Delta", {"int delta_value() { return 4; }\n", "int delta_value();\n"}},
    };
    for (const auto& [name, code] : sources) {
        write_text(libraries / name / "library.properties",
                   "name=" + name + "\nversion=1.0.0\narchitectures=*\n");
        write_text(libraries / name / "src" / (name + ".cpp"), code.first);
        write_text(libraries / name / "src" / (name + "_more.cpp"),
                   "#include <" + name + ".h>\nint " + name + "_more;\n");
        write_text(libraries / name / "src" / (name + ".h"), code.second);
    }
    const fs::path folder =
        sketch("chain",
               "#include <Alpha.h>\n#include <Beta.h>\nvoid setup() { alpha(); beta(); }\nvoid loop() {}\n");
    std::vector<std::string> tables;
    std::vector<std::string> caches;
    for (const char* jobs : {"1", "8"}) {
        const fs::path build = m_temp / (std::string("jobs") + jobs);
        const ToolResult built = compile(folder, build, {"--jobs", jobs});
        ASSERT_EQ(built.status, 0) << built.out << built.err;
        tables.push_back(built.out.substr(built.out.find("Used library")));
        caches.push_back(with_build_named(read_file(build / "includes.cache"), build));
    }
    EXPECT_EQ(tables[0], tables[1]);
    EXPECT_EQ(caches[0], caches[1]);
    EXPECT_LT(tables[0].find("Alpha"), tables[0].find("Beta"));
    EXPECT_LT(tables[0].find("Beta"), tables[0].find("Gamma"));
    EXPECT_LT(tables[0].find("Gamma"), tables[0].find("Delta"));
}

TEST_F(CliCompile, ALibraryFolderGivenWithATrailingSeparatorIsTheSameFolder) {
    // The discovery matches the compiler's paths of the headers it enters against the folders given,
    // so "X/", "X//" and "X/." must count as "X", on the first build and the next one.
    const fs::path own = m_temp / "own libs";
    const fs::path library = own / "Flat";
    write_text(library / "library.properties", "name=Flat\nversion=1.0.0\narchitectures=*\n");
    write_text(library / "Flat.h", "int flat();\n");
    write_text(library / "Flat.cpp", "#include \"Flat.h\"\nint flat() { return 7; }\n");
    const fs::path folder = sketch("flat", "#include <Flat.h>\nvoid setup() { flat(); }\nvoid loop() {}\n");
    const auto used = [](const std::string& out) {
        return out.substr(std::min(out.find("Used library"), out.size()));
    };
    const ToolResult plain = compile(folder, m_temp / "plain", {"--library", library.string()});
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    const std::vector<std::pair<std::string, std::string>> rows{
        {"--library", library.string() + "/"},  {"--library", library.string() + "//"},
        {"--library", library.string() + "/."}, {"--libraries", own.string() + "/"},
        {"--libraries", own.string() + "/./"},
    };
    for (std::size_t at = 0; at < rows.size(); ++at) {
        SCOPED_TRACE(rows[at].first + " " + rows[at].second);
        const fs::path build = m_temp / ("form" + std::to_string(at));
        for (const char* pass : {"first build", "next build"}) {
            SCOPED_TRACE(pass);
            const ToolResult built = compile(folder, build, {rows[at].first, rows[at].second});
            ASSERT_EQ(built.status, 0) << built.out << built.err;
            EXPECT_EQ(used(built.out), used(plain.out));
            EXPECT_TRUE(firmware(build, "flat") == firmware(m_temp / "plain", "flat"));
        }
    }
}

TEST_F(CliCompile, ANewBuildFolderFollowsTheLibrariesAnotherFoundUntilALibraryTreeChanges) {
    const fs::path libraries = m_temp / "user" / "libraries";
    const auto library = [&](const std::string& name, const std::string& source) {
        write_text(libraries / name / "library.properties", "name=" + name + "\nversion=1.0.0\narchitectures=*\n");
        write_text(libraries / name / "src" / (name + ".cpp"), source);
        write_text(libraries / name / "src" / (name + ".h"), "int " + name + "_value();\n");
    };
    library("Alpha", "#include <Gamma.h>\nint Alpha_value() { return Gamma_value() + 1; }\n");
    library("Gamma", "int Gamma_value() { return 3; }\n");
    library("Delta", "int Delta_value() { return 4; }\n");
    const fs::path folder = sketch("shared", "#include <Alpha.h>\nvoid setup() { Alpha_value(); }\nvoid loop() {}\n");
    // Only library trees whose files settled before the discovery are kept for other build folders.
    m_disk.settle();
    const fs::path alpha = libraries / "Alpha" / "src" / "Alpha.cpp";
    const std::string followed = "Using cached library dependencies for file: " + alpha.string();

    const ToolResult first = compile(folder, m_temp / "first", {"-v"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(first.out.find(followed), std::string::npos);
    const ToolResult second = compile(folder, m_temp / "second", {"-v"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_NE(second.out.find(followed), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("Gamma"), std::string::npos);

    // Alpha now needs Delta too: the next build folder discovers again and finds it.
    write_text(alpha, "#include <Gamma.h>\n#include <Delta.h>\nint Alpha_value() { return Gamma_value() + Delta_value(); }\n");
    const ToolResult third = compile(folder, m_temp / "third", {"-v"});
    ASSERT_EQ(third.status, 0) << third.out << third.err;
    EXPECT_EQ(third.out.find(followed), std::string::npos) << third.out;
    EXPECT_NE(read_file(m_temp / "third" / "includes.cache").find("Delta"), std::string::npos);
}

// A header reached through a link is read from the file the link leads to: a change there is a change
// of the library, though the link itself stays as it was.
TEST_F(CliCompile, ANewBuildFolderDiscoversAgainWhenAFileALibraryLinksToChanges) {
    const fs::path libraries = m_temp / "user" / "libraries";
    for (const std::string name : {"Alpha", "Delta"}) {
        write_text(libraries / name / "library.properties", "name=" + name + "\nversion=1.0.0\narchitectures=*\n");
        write_text(libraries / name / "src" / (name + ".h"), "int " + name + "_value();\n");
    }
    write_text(libraries / "Delta" / "src" / "Delta.cpp", "int Delta_value() { return 4; }\n");
    const fs::path alpha = libraries / "Alpha" / "src" / "Alpha.cpp";
    write_text(alpha, "#include \"Alpha_more.h\"\nint Alpha_value() { return 1; }\n");
    const fs::path shared = m_temp / "shared" / "Alpha_more.h";
    write_text(shared, "int Alpha_more();\n");
    fs::create_symlink(shared, libraries / "Alpha" / "src" / "Alpha_more.h");
    const fs::path folder = sketch("linked", "#include <Alpha.h>\nvoid setup() { Alpha_value(); }\nvoid loop() {}\n");
    // Only library trees whose files settled before the discovery are kept for other build folders.
    m_disk.settle();
    const std::string followed = "Using cached library dependencies for file: " + alpha.string();
    const ToolResult first = compile(folder, m_temp / "first", {"-v"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const ToolResult second = compile(folder, m_temp / "second", {"-v"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_NE(second.out.find(followed), std::string::npos) << second.out;

    write_text(shared, "#include <Delta.h>\nint Alpha_more();\n");
    const ToolResult third = compile(folder, m_temp / "third", {"-v"});
    ASSERT_EQ(third.status, 0) << third.out << third.err;
    EXPECT_EQ(third.out.find(followed), std::string::npos) << third.out;
    EXPECT_NE(read_file(m_temp / "third" / "includes.cache").find("Delta"), std::string::npos);
}

TEST_F(CliCompile, LibraryDetectionAddsLibrariesInTheOrderTheSketchReachesThem) {
    // Libraries named by the sketch are tried all at once; where a header pulls in another library,
    // is left out by a condition or is only asked about, the result must be the header-by-header one.
    const fs::path libraries = m_temp / "user" / "libraries";
    for (const auto& [name, header] :
         std::map<std::string, std::string>{{"Alpha", "#include <Delta.h>\nint alpha();\n"},
                                            {"Beta", "int beta();\n"},
                                            {"Gamma", "int gamma_value();\n"},
                                            {"Delta", "int delta_value();\n"}}) {
        write_text(libraries / name / "library.properties",
                   "name=" + name + "\nversion=1.0.0\narchitectures=*\n");
        write_text(libraries / name / "src" / (name + ".h"), header);
    }
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"#include <Beta.h>\n#include <Alpha.h>\n", {"Beta", "Alpha", "Delta"}},
        {"#include <Alpha.h>\n#include <Beta.h>\n#include <Delta.h>\n", {"Alpha", "Delta", "Beta"}},
        {"#include <Beta.h>\n#if 0\n#include <Gamma.h>\n#endif\n", {"Beta"}},
        {"#if __has_include(<Gamma.h>)\n#include <Gamma.h>\n#endif\n#include <Beta.h>\n", {"Beta"}},
    };
    int index = 0;
    for (const auto& [includes, expected] : cases) {
        SCOPED_TRACE(includes);
        const fs::path folder =
            sketch(fmt::format("order{}", index), includes + "void setup() {}\nvoid loop() {}\n");
        const fs::path build = m_temp / fmt::format("order_build{}", index++);
        const ToolResult listed = compile(folder, build, {"--only-compilation-database"});
        ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
        const std::string cache = read_file(build / "includes.cache");
        std::vector<std::pair<std::size_t, std::string>> found;
        for (const char* name : {"Alpha", "Beta", "Gamma", "Delta"}) {
            if (const auto at = cache.find(fmt::format("libraries/{}/src\"", name));
                at != std::string::npos) {
                found.emplace_back(at, name);
            }
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> order;
        for (const auto& entry : found) {
            order.push_back(entry.second);
        }
        EXPECT_EQ(order, expected) << cache;
    }
}

TEST_F(CliCompile, ASketchWhoseConditionLeavesALibrarysIncludeOutIsPreprocessedOnce) {
    // The run with every library the sketch's lines name serves for the libraries it entered: the same
    // libraries, order and firmware as the sketch without the left-out lines, one run of the sketch. A
    // header that asks whether a header exists could answer otherwise without the folder, so then the
    // discovery goes header by header.
    const fs::path libraries = m_temp / "user" / "libraries";
    for (const auto& [name, header] : std::map<std::string, std::string>{
             {"Alpha", "#include <Delta.h>\nint alpha();\n"},
             {"Beta", "int beta();\n"},
             {"Delta", "int delta_value();\n"},
             {"Gamma", "int gamma_value();\n"},
             {"Probing", "#if __has_include(<Gamma.h>)\n#define PROBING_SEES_GAMMA 1\n#else\n"
                         "#define PROBING_SEES_GAMMA 0\n#endif\n"}}) {
        write_text(libraries / name / "library.properties", "name=" + name + "\nversion=1.0.0\narchitectures=*\n");
        write_text(libraries / name / "src" / (name + ".h"), header);
    }
    write_text(libraries / "Gamma" / "src" / "Gamma.cpp", "int gamma_value() { return 3; }\n");
    const std::string left_out = "#if 0\n#include <Gamma.h>\n#endif\n";
    // The ctags of a run that saw Gamma would give `value` the prototype of the other branch.
    const std::string probing = "#include <Probing.h>\nvoid early() {}\n";
    const std::string branches = "#if PROBING_SEES_GAMMA\nint value() { return 1; }\n#else\n"
                                 "long value() { return 2; }\n#endif\n";
    struct Row {
        std::string sketch;
        std::string without_left_out;
        std::size_t sketch_runs;
    };
    const std::vector<Row> rows{
        {left_out, "", 1},
        {"#ifdef SOMETHING_UNDEFINED\n#include <Gamma.h>\n#endif\n#include <Beta.h>\n", "#include <Beta.h>\n", 1},
        {"#include <Alpha.h>\n" + left_out + "#include <Beta.h>\n", "#include <Alpha.h>\n#include <Beta.h>\n", 1},
        {probing + left_out + branches, probing + branches, 3},
    };
    const fs::path state = m_temp / "state";
    const fs::path tools = scripted_toolchain(m_temp / "tools", state,
                                              "case \" $* \" in\n"
                                              "*\" -v \"*) ;;\n"
                                              "*\" -E \"*.ino.cpp.merged*) echo run >> \"$S/sketch-runs\" ;;\n"
                                              "esac");
    const std::vector<std::string> toolchain{"--build-property", "compiler.path=" + tools.string() + "/"};
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sketch);
        const std::string name = fmt::format("leftout{}", index++);
        const std::string code_after = "void setup() {}\nvoid loop() {}\n";
        const fs::path plain = m_temp / "plain" / name;
        write_text(plain / (name + ".ino"), row.without_left_out + code_after);
        const ToolResult reference = compile(plain, m_temp / "plain-build" / name, toolchain);
        ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
        fs::remove(state / "sketch-runs");
        const fs::path build = m_temp / "build" / name;
        const ToolResult built = compile(sketch(name, row.sketch + code_after), build, toolchain);
        ASSERT_EQ(built.status, 0) << built.out << built.err;
        EXPECT_EQ(lines_of(read_file(state / "sketch-runs")).size(), row.sketch_runs);
        EXPECT_EQ(firmware(build, name), firmware(m_temp / "plain-build" / name, name));
        EXPECT_EQ(with_build_named(read_file(build / "includes.cache"), build),
                  with_build_named(read_file(m_temp / "plain-build" / name / "includes.cache"),
                                   m_temp / "plain-build" / name));
    }
}

// The lines of `output` that preprocess, in order, with the build folder named.
std::vector<std::string> preprocessor_lines(const std::string& output, const fs::path& build) {
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(output)) {
        if (line.find(" -E ") != std::string::npos) {
            lines.push_back(with_build_named(line, build));
        }
    }
    return lines;
}

// The lines without the merged sketch's runs before its last, and that run without the include folders the
// sketch's steps in `includes_cache` do not list: a run with more libraries serves for those it entered.
std::vector<std::string> with_last_sketch_run(std::vector<std::string> lines, const std::string& includes_cache) {
    const auto is_sketch_run = [](const std::string& line) { return line.find(".ino.cpp.merged") != std::string::npos; };
    const auto last = std::ranges::find_if(lines.rbegin(), lines.rend(), is_sketch_run);
    if (last == lines.rend()) {
        return lines;
    }
    std::set<std::string> folders;
    for (const auto& entry : engine::build_services::parse_includes_cache(includes_cache)) {
        if (entry.source_file.empty() || entry.source_file.ends_with(".ino.cpp.merged")) {
            folders.insert(entry.include_path);
        }
    }
    const std::string run = *last;
    std::string kept;
    for (std::size_t start = 0; start <= run.size();) {
        const std::size_t end = std::min(run.find(' ', start), run.size());
        const std::string word = run.substr(start, end - start);
        if (!word.starts_with("-I") || folders.contains(word.substr(2))) {
            kept += (kept.empty() ? "" : " ") + word;
        }
        start = end + 1;
    }
    std::erase_if(lines, [&](const std::string& line) { return is_sketch_run(line) && line != run; });
    std::ranges::replace(lines, run, kept);
    return lines;
}

TEST_F(CliCompile, ALibrarySourceIsPreprocessedOnlyWhereItsRunCouldFindAnotherLibrary) {
    // A source whose headers, followed through every branch, are all found needs no run of its own; the
    // others are run. Either way the build is the one that runs every source, which a compiler that
    // will not list its search folders gives: the same libraries in the same order, the same
    // preprocessor lines and compiles, the same firmware. Without that search the sketch's own libraries
    // are found header by header, a run each, the last of them the run the other build makes.
    const fs::path libraries = m_temp / "user" / "libraries";
    const auto library = [&](const std::string& name, const std::map<std::string, std::string>& files) {
        write_text(libraries / name / "library.properties",
                   "name=" + name + "\nversion=1.0.0\narchitectures=*\n");
        for (const auto& [file, text] : files) {
            write_text(libraries / name / file, text);
        }
    };
    // Its own headers, a nested folder, the core's headers and the compiler's.
    library("Plain", {{"src/Plain.h", "#include <Arduino.h>\nint plain();\n"},
                      {"src/Plain.cpp",
                       "#include \"Plain.h\"\n#include \"detail/scale.h\"\n"
                       "int plain() { return scale(analogRead(A0)); }\n"},
                      {"src/detail/scale.h", "int scale(int raw);\n"},
                      {"src/detail/scale.cpp",
                       "#include \"scale.h\"\n#include <util/delay.h>\n"
                       "int scale(int raw) { return raw / 4; }\n"}});
    // A header that brings another library in for a source that defines a macro first.
    library("Radio", {{"src/Radio.h", "#ifdef RADIO_ANTENNA\n#include <Antenna.h>\n#endif\nint radio();\n"},
                      {"src/Radio.cpp", "#include \"Radio.h\"\nint radio() { return 1; }\n"},
                      {"src/tuned.cpp",
                       "#define RADIO_ANTENNA\n#include \"Radio.h\"\nint tuned() { return antenna(); }\n"}});
    library("Antenna", {{"src/Antenna.h", "int antenna();\n"},
                        {"src/Antenna.cpp", "#include \"Antenna.h\"\nint antenna() { return 2; }\n"}});
    // A source that includes another library's header.
    library("Bridge", {{"src/Bridge.h", "int bridge();\n"},
                       {"src/Bridge.cpp",
                        "#include <Bridge.h>\n#include <Plain.h>\nint bridge() { return plain(); }\n"}});
    // The legacy layout: sources at the top and in utility/.
    library(
        "Legacy",
        {{"Legacy.h", "int legacy();\n"},
         {"Legacy.cpp",
          "#include \"Legacy.h\"\n#include \"utility/wire.h\"\nint legacy() { return wire(); }\n"},
         {"utility/wire.h", "int wire();\n"},
         {"utility/wire.cpp", "#include \"wire.h\"\n#include \"../Legacy.h\"\nint wire() { return 3; }\n"}});
    // A header asked about, found once its library is, and a header only a comment names.
    library("Asking", {{"src/Asking.h", "int asking();\n"},
                       {"src/Asking.cpp",
                        "#include \"Asking.h\"\n#if __has_include(<Antenna.h>)\n#include <Antenna.h>\n"
                        "#endif\nint asking() { return 4; }\n"}});
    library("Noted", {{"src/Noted.h", "int noted();\n"},
                      {"src/Noted.cpp",
                       "/* Use with\n#include <NoSuchBoard.h>\n*/\n#include \"Noted.h\"\n"
                       "int noted() { return 5; }\n"}});
    // The library sources each sketch's discovery runs the preprocessor on.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"#include <Plain.h>\n", {}},
        {"#include <Radio.h>\n", {"Radio.cpp", "tuned.cpp"}},
        {"#include <Bridge.h>\n", {"Bridge.cpp"}},
        {"#include <Legacy.h>\n", {}},
        {"#include <Asking.h>\n", {"Asking.cpp"}},
        {"#include <Antenna.h>\n#include <Asking.h>\n", {}},
        {"#include <Noted.h>\n", {"Noted.cpp"}},
    };
    const fs::path state = m_temp / "state";
    const fs::path tools = scripted_toolchain(m_temp / "tools", state,
                                              "case \" $* \" in\n"
                                              "*\" -v \"*) [ -e \"$S/every-run\" ] && exit 1 ;;\n"
                                              "*\" -E \"*) echo \"$*\" >> \"$S/runs\" ;;\n"
                                              "esac");
    // The names of the library sources that commands read, sorted.
    const auto library_sources = [&libraries](const std::vector<std::string>& commands) {
        std::vector<std::string> runs;
        for (const std::string& run : commands) {
            // The file a command reads: the argument before its output's.
            const std::size_t output = run.rfind(" -o ");
            const std::size_t start = run.rfind(' ', output - 1) + 1;
            const fs::path source = run.substr(start, output - start);
            if (source.string().starts_with(libraries.string()) &&
                std::ranges::find(runs, source.filename().string()) == runs.end()) {
                runs.push_back(source.filename().string());
            }
        }
        std::ranges::sort(runs);
        return runs;
    };
    int index = 0;
    for (const auto& [includes, expected_runs] : cases) {
        SCOPED_TRACE(includes);
        const fs::path folder =
            sketch(fmt::format("settled{}", index++), includes + "void setup() {}\nvoid loop() {}\n");
        std::map<std::string, std::map<std::string, std::string>> outcomes;
        std::map<std::string, std::vector<std::string>> lines;
        std::map<std::string, std::vector<std::string>> runs;
        std::map<std::string, std::vector<std::string>> compiled;
        for (const std::string every : {"every", "fewer"}) {
            fs::remove_all(m_temp / "cache");
            fs::remove(state / "runs");
            if (every == "every") {
                write_text(state / "every-run", "");
            } else {
                fs::remove(state / "every-run");
            }
            const fs::path build = m_temp / (every + "-build");
            fs::remove_all(build);
            const ToolResult built =
                compile(folder, build, {"-v", "--build-property", "compiler.path=" + tools.string() + "/"});
            ASSERT_EQ(built.status, 0) << built.out << built.err;
            outcomes[every] = firmware(build, folder.filename().string());
            for (const char* document : {"includes.cache", "compile_commands.json"}) {
                outcomes[every][document] = with_build_named(read_file(build / document), build);
            }
            lines[every] = preprocessor_lines(built.out, build);
            runs[every] =
                library_sources(lines_of(fs::exists(state / "runs") ? read_file(state / "runs") : ""));
            compiled[every] = library_sources(object_compiles(built.out));
        }
        EXPECT_EQ(outcomes["fewer"], outcomes["every"]);
        EXPECT_EQ(with_last_sketch_run(lines["fewer"], outcomes["fewer"]["includes.cache"]),
                  with_last_sketch_run(lines["every"], outcomes["every"]["includes.cache"]));
        EXPECT_EQ(runs["every"], compiled["every"]);
        EXPECT_EQ(runs["fewer"], expected_runs);
    }
}

// A sketch of several files using a library of several files, where Alpha's source reaches Gamma.
class SharedDiscovery : public CliCompile {
protected:
    void SetUp() override {
        CliCompile::SetUp();
        const auto library = [&](const std::string& name, const std::string& source) {
            write_text(m_libraries / name / "library.properties",
                       "name=" + name + "\nversion=1.0.0\narchitectures=*\n");
            write_text(m_libraries / name / "src" / (name + ".cpp"), source);
            write_text(m_libraries / name / "src" / (name + ".h"), "int " + name + "_value();\n");
        };
        library("Alpha", "#include <Gamma.h>\nint Alpha_value() { return Gamma_value() + 1; }\n");
        write_text(m_libraries / "Alpha" / "src" / "detail" / "scale.cpp", "int alpha_scale(int raw) { return raw / 4; }\n");
        library("Gamma", "int Gamma_value() { return 3; }\n");
        library("Delta", "int Delta_value() { return 4; }\n");
        // A directive whose condition goes on in a continuation line: the rows that edit it change only
        // a line that does not begin with "#".
        m_folder = sketch("shared", "#include <Alpha.h>\n#include \"report.h\"\n"
                                    "#if defined(HAVE_RADIO) || \\\n    0\n#include <Delta.h>\n#endif\n"
                                    "void setup() { report(Alpha_value()); }\nvoid loop() {}\n");
        write_text(m_folder / "report.h", "int report(int value);\n");
        write_text(m_folder / "report.cpp", "#include \"report.h\"\nint report(int value) { return value; }\n");
        write_text(m_folder / "tab.ino", "int tab_value() { return 2; }\n");
        // Only files that settled before the discovery are vouched for to other build folders.
        m_disk.settle();
    }

    // Each of `files` is as in `expected`, named when it is not.
    static void expect_same(const std::map<std::string, std::string>& files,
                            const std::map<std::string, std::string>& expected) {
        for (const auto& [name, bytes] : expected) {
            const auto found = files.find(name);
            EXPECT_TRUE(found != files.end() && found->second == bytes) << name;
        }
    }

    // What a discovery leaves that must not depend on whether it followed another folder's.
    std::map<std::string, std::string> outcome(const fs::path& build, const ToolResult& result) const {
        std::map<std::string, std::string> files = firmware(build, "shared");
        files["status"] = std::to_string(result.status);
        files["errors"] = with_build_named(result.err, build);
        for (const char* document : {"includes.cache", "compile_commands.json"}) {
            files[document] = fs::exists(build / document) ? with_build_named(read_file(build / document), build)
                                                            : "missing";
        }
        return files;
    }

    const fs::path m_libraries = m_temp / "user" / "libraries";
    const std::string m_followed =
        "Using cached library dependencies for file: " + (m_libraries / "Alpha" / "src" / "Alpha.cpp").string();
    fs::path m_folder;
};

TEST_F(SharedDiscovery, ACopyOfTheSketchInANewFolderFollowsTheKeptDiscoveryWithoutPreprocessorRuns) {
    const ToolResult first = compile(m_folder, m_temp / "first", {"-v"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(first.out.find(m_followed), std::string::npos);

    // The same sketch elsewhere, as a copy or a sketch saved under another folder is.
    const fs::path copy = m_temp / "elsewhere" / "shared";
    fs::create_directories(copy.parent_path());
    fs::copy(m_folder, copy, fs::copy_options::recursive);
    const fs::path build = m_temp / "second";
    const ToolResult second = compile(copy, build, {"-v"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_NE(second.out.find(m_followed), std::string::npos) << second.out;
    for (const std::string& line : sorted_lines(second.out)) {
        EXPECT_TRUE(line.find(" -E ") == std::string::npos || line.find(".merged") != std::string::npos) << line;
    }
    EXPECT_NE(second.out.find("Using cached library dependencies for file: " + (build / "sketch" / "report.cpp").string()),
              std::string::npos)
        << second.out;

    // A build folder's name of the same length, which the ELF file's debugging information holds.
    configure(avr_fixture_root(), m_temp / "other cache");
    const fs::path alone = m_temp / "single";
    const ToolResult reference = compile(copy, alone, {"-v"});
    ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
    EXPECT_EQ(reference.out.find(m_followed), std::string::npos);
    expect_same(outcome(build, second), outcome(alone, reference));
    EXPECT_TRUE(with_build_named(without_ltrans_names(read_file(build / "shared.ino.elf")), build) ==
                with_build_named(without_ltrans_names(read_file(alone / "shared.ino.elf")), alone));
}

// A sketch whose text no build has seen (an edit, another sketch) in a new folder follows the steps of
// the libraries' sources another folder kept when its own discovery reaches the same libraries, and
// discovers them again when it reaches others; the firmware is the same as a build on its own.
TEST_F(SharedDiscovery, ANewSketchTextInANewFolderFollowsTheLibrariesStepsWhenItReachesTheSameLibraries) {
    const fs::path ino = m_folder / "shared.ino";
    const std::string original = read_file(ino);
    struct Row {
        std::string_view name;
        std::string text;
        bool followed;
    };
    const std::vector<Row> rows{
        {"a line of code added", original + "int edited = 2;\n", true},
        {"another sketch using the same library",
         "#include <Alpha.h>\n#include \"report.h\"\n"
         "void setup() { report(Alpha_value() * 2); }\nvoid loop() {}\n",
         true},
        {"the sketch reaches another library too", "#include <Delta.h>\n" + original, false},
    };
    const fs::path alpha = m_libraries / "Alpha" / "src";
    const std::vector<fs::path> library_sources{alpha / "Alpha.cpp", alpha / "detail" / "scale.cpp",
                                                m_libraries / "Gamma" / "src" / "Gamma.cpp"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        configure(avr_fixture_root(), m_temp / "cache");
        fs::remove_all(m_temp / "cache");
        write_text(ino, original);
        const ToolResult kept = compile(m_folder, m_temp / "kept", {"-v"});
        ASSERT_EQ(kept.status, 0) << kept.out << kept.err;

        write_text(ino, row.text);
        // Build folders' names of the same length, which the ELF file's debugging information holds.
        const fs::path build = m_temp / "edited";
        const ToolResult changed = compile(m_folder, build, {"-v"});
        ASSERT_EQ(changed.status, 0) << changed.out << changed.err;
        for (const fs::path& source : library_sources) {
            const std::string followed = "Using cached library dependencies for file: " + source.string();
            EXPECT_EQ(changed.out.find(followed) != std::string::npos, row.followed)
                << source << "\n" << changed.out;
        }

        configure(avr_fixture_root(), m_temp / "other cache");
        const fs::path alone = m_temp / "single";
        const ToolResult reference = compile(m_folder, alone, {"-v"});
        ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
        expect_same(outcome(build, changed), outcome(alone, reference));
        EXPECT_TRUE(with_build_named(without_ltrans_names(read_file(build / "shared.ino.elf")), build) ==
                    with_build_named(without_ltrans_names(read_file(alone / "shared.ino.elf")), alone));
        for (const fs::path& folder : {m_temp / "kept", build, alone, m_temp / "other cache"}) {
            fs::remove_all(folder);
        }
    }
}

TEST_F(SharedDiscovery, ANewFolderDiscoversAgainWhenAnythingThePreprocessorReadsDiffers) {
    const fs::path alpha = m_libraries / "Alpha" / "src" / "Alpha.cpp";
    const fs::path ino = m_folder / "shared.ino";
    const fs::path core = m_temp / "core";
    fs::copy(avr_fixture_root() / "packages" / "arduino" / "hardware" / "avr", m_temp / "platform",
             fs::copy_options::recursive);
    const std::string own_core = "build.core.path=" + fs::directory_iterator(m_temp / "platform")->path().string() +
                                 "/cores/arduino";
    struct Change {
        std::string_view name;
        std::function<void()> make;
        std::vector<std::string> options;
    };
    const std::vector<Change> changes{
        {"a sketch header includes another library",
         [&] { write_text(m_folder / "report.h", "#include <Delta.h>\nint report(int value);\n"); },
         {}},
        {"a library source edited to its size with its times put back",
         [&] {
             ASSERT_EQ(run({"touch", "-r", alpha.string(), (m_temp / "times").string()}).status, 0);
             write_text(alpha, "#include <Delta.h>\nint Alpha_value() { return Delta_value() + 1; }\n");
             ASSERT_EQ(run({"touch", "-r", (m_temp / "times").string(), alpha.string()}).status, 0);
         },
         {}},
        {"a header in an earlier folder shadows the library's",
         [&] { write_text(m_libraries / "Alpha" / "src" / "Gamma.h", "inline int Gamma_value() { return 5; }\n"); },
         {}},
        {"a header in the core shadows the library's",
         [&] {
             write_text(fs::path(own_core.substr(own_core.find('=') + 1)) / "Gamma.h",
                        "inline int Gamma_value() { return 6; }\n");
         },
         {"--build-property", own_core}},
        {"a library removed", [&] { fs::remove_all(m_libraries / "Gamma"); }, {}},
        {"the sketch's continuation line turns its condition on",
         [&] {
             std::string text = read_file(ino);
             text.replace(text.find("    0\n"), 6, "    1\n");
             write_text(ino, text);
         },
         {}},
        {"the sketch includes a library with a digraph directive",
         [&] { write_text(ino, "%:include <Delta.h>\n" + read_file(ino)); },
         {}},
        {"another board", [] {}, {"-b", "arduino:avr:mega"}},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        configure(avr_fixture_root(), m_temp / "cache");
        fs::remove_all(m_temp / "cache");
        std::vector<std::string> options{"-v"};
        if (change.name != "another board") {
            options.insert(options.end(), change.options.begin(), change.options.end());
        }
        const ToolResult kept = compile(m_folder, m_temp / "kept", options);
        ASSERT_EQ(kept.status, 0) << kept.out << kept.err;
        const ToolResult followed = compile(m_folder, m_temp / "followed", options);
        ASSERT_NE(followed.out.find(m_followed), std::string::npos) << followed.out;

        const std::string alpha_text = read_file(alpha);
        const std::string report_text = read_file(m_folder / "report.h");
        const std::string ino_text = read_file(ino);
        fs::copy(m_libraries, m_temp / "libraries before", fs::copy_options::recursive);
        change.make();
        options.insert(options.end(), change.options.begin(), change.options.end());
        const fs::path build = m_temp / "changed";
        const ToolResult changed = compile(m_folder, build, options);
        EXPECT_EQ(changed.out.find(m_followed), std::string::npos) << changed.out;
        configure(avr_fixture_root(), m_temp / "other cache");
        const fs::path alone = m_temp / "alone";
        const ToolResult reference = compile(m_folder, alone, options);
        expect_same(outcome(build, changed), outcome(alone, reference));

        for (const fs::path& folder : {m_temp / "kept", m_temp / "followed", build, alone, m_temp / "other cache"}) {
            fs::remove_all(folder);
        }
        fs::remove_all(m_libraries);
        fs::rename(m_temp / "libraries before", m_libraries);
        write_text(alpha, alpha_text);
        write_text(m_folder / "report.h", report_text);
        write_text(ino, ino_text);
        fs::remove(fs::path(own_core.substr(own_core.find('=') + 1)) / "Gamma.h");
        m_disk.settle();
    }
}

TEST_F(SharedDiscovery, AKeptDiscoveryCutShortIsNotFollowed) {
    const ToolResult first = compile(m_folder, m_temp / "first", {"-v"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(board_part(m_temp / "cache") / "discovery")) {
        entries.push_back(entry.path());
    }
    // The whole discovery's and that of the libraries' sources after the sketch's.
    ASSERT_EQ(entries.size(), 2u);
    // Only the steps are left, as a write stopped after them would leave them.
    for (const fs::path& entry : entries) {
        const std::string text = read_file(entry);
        const std::size_t folders = text.find("\nfolder\t");
        ASSERT_NE(folders, std::string::npos) << text;
        write_file(entry, text.substr(0, folders + 1));
    }

    const fs::path build = m_temp / "second";
    const ToolResult second = compile(m_folder, build, {"-v"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(second.out.find(m_followed), std::string::npos) << second.out;
    EXPECT_EQ(with_build_named(read_file(build / "includes.cache"), build),
              with_build_named(read_file(m_temp / "first" / "includes.cache"), m_temp / "first"));
}

// Entries that went to keep the folders within their budget cost the next build folder only the work
// they had saved: the same firmware, and they are kept again.
TEST_F(SharedDiscovery, AnEvictedEntryIsMadeAgainForTheSameFirmware) {
    const ToolResult first = compile(m_folder, m_temp / "first", {"-v"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const std::vector<std::string> folders{"discovery", "units", "searches", "libraries", "cores"};
    const auto entries_in = [this](const std::string& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(board_part(m_temp / "cache") / folder)) {
            if (!entry.path().filename().string().starts_with('.')) {
                names.insert(entry.path().filename().string());
            }
        }
        return names;
    };
    std::map<std::string, std::set<std::string>> kept;
    for (const std::string& folder : folders) {
        kept[folder] = entries_in(folder);
        ASSERT_FALSE(kept[folder].empty()) << folder;
    }
    // A tiny budget: one small entry more in each folder evicts every other.
    cli::compile::BuildCacheSettings tiny;
    tiny.folder = board_part(m_temp / "cache");
    tiny.entry_folder_bytes = 1;
    const auto cache = cli::compile::BuildCache::open(tiny);
    ASSERT_TRUE(cache);
    for (const std::string& folder : folders) {
        cache->keep(board_part(m_temp / "cache") / folder / "newer", "x");
        EXPECT_EQ(entries_in(folder), std::set<std::string>{"newer"}) << folder;
    }

    const fs::path build = m_temp / "second";
    const ToolResult second = compile(m_folder, build, {"-v"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(second.out.find(m_followed), std::string::npos) << second.out;
    expect_same(outcome(build, second), outcome(m_temp / "first", first));
    for (const std::string& folder : folders) {
        std::set<std::string> again = entries_in(folder);
        again.erase("newer");
        EXPECT_EQ(again, kept[folder]) << folder;
    }
}

TEST_F(SharedDiscovery, ACopyOfTheSketchCompilesAheadWithTheUnitAnotherFolderMade) {
    // ctags runs on the sketch before the preprocessor only where no unit is kept; a kept unit that
    // turns out wrong is compiled again from the right one.
    const fs::path counted = m_temp / "ctags-runs";
    const fs::path ctags = m_temp / "counting-ctags";
    write_text(ctags, fmt::format("#!/bin/sh\necho run >> '{}'\nexec arduino-ctags \"$@\"\n", counted.string()));
    fs::permissions(ctags, fs::perms::owner_all);
    const std::vector<std::string> options{"--build-property", "tools.ctags.cmd.path=" + ctags.string()};
    const auto runs = [&counted] { return fs::exists(counted) ? sorted_lines(read_file(counted)).size() : 0; };
    ASSERT_EQ(compile(m_folder, m_temp / "first", options).status, 0);
    EXPECT_EQ(runs(), 2u);

    const fs::path copy = m_temp / "elsewhere" / "shared";
    fs::create_directories(copy.parent_path());
    fs::copy(m_folder, copy, fs::copy_options::recursive);
    configure(avr_fixture_root(), m_temp / "other cache");
    const fs::path alone = m_temp / "single";
    ASSERT_EQ(compile(copy, alone, options).status, 0);
    configure(avr_fixture_root(), m_temp / "cache");
    fs::remove(counted);
    const fs::path build = m_temp / "second";
    ASSERT_EQ(compile(copy, build, options).status, 0);
    EXPECT_EQ(runs(), 1u);
    expect_same(outcome(build, {}), outcome(alone, {}));
    EXPECT_EQ(read_file(build / "sketch" / "shared.ino.cpp"), read_file(alone / "sketch" / "shared.ino.cpp"));

    std::vector<fs::path> units;
    for (const auto& entry : fs::directory_iterator(board_part(m_temp / "cache") / "units")) {
        units.push_back(entry.path());
    }
    ASSERT_EQ(units.size(), 1u);
    // An edit in a build folder keeps no unit.
    write_text(m_folder / "shared.ino", read_file(m_folder / "shared.ino") + "int edited = 2;\n");
    ASSERT_EQ(compile(m_folder, m_temp / "first", options).status, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(board_part(m_temp / "cache") / "units"), fs::directory_iterator()), 1);
    write_file(units.front(), read_file(units.front()) + "int wrong_guess = 1;\n");
    const fs::path third = m_temp / "thirdd";
    ASSERT_EQ(compile(copy, third, options).status, 0);
    expect_same(outcome(third, {}), outcome(alone, {}));
    EXPECT_EQ(read_file(third / "sketch" / "shared.ino.cpp"), read_file(alone / "sketch" / "shared.ino.cpp"));
}

}  // namespace
}  // namespace zarn::testing::cli_compile
