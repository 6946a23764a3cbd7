/*
 * Runs the dependency probe with a real avr-g++ over small source trees in temporary folders,
 * checking the returned count, the committed rules and the failure messages. Each case writes its
 * compile database by hand and uses plain text as object files, since the probe does not read them
 * as code. Later runs in a case depend on the rules that earlier ones left or did not leave, so
 * the order of the calls matters.
 */
#include "engine/pipeline/dependency_evidence/dependency_probe.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/build_services/build_box.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

// Three rows cover three states: a has an object but no rule, b has both, and c has neither, not
// even an object folder. That gives 2 files created, then 0 on the repeat.
TEST(DependencyProbe, RealCompilerMaterialisesOnlyTheMissingRules) {
    ZARN_REQUIRE_TOOL("avr-g++");
    TempDir temp;
    const fs::path base = fs::canonical(temp.path());
    const fs::path build = base / "build";
    write_tree_file(base / "src" / "a.h", "#define A 1\n");
    write_tree_file(base / "src" / "a.cpp", "#include \"a.h\"\nint a() { return A; }\n");
    write_tree_file(base / "src" / "b.cpp", "int b() { return 2; }\n");
    write_tree_file(base / "src" / "c.cpp", "#include \"a.h\"\nint c() { return A; }\n");
    // Writes the object as a side effect, except for c, and returns the row's JSON; doubled braces
    // come out of fmt as single ones. The empty folder name puts a at `build/a.cpp.o`, while c
    // goes to `build/core/c.cpp.o`.
    const auto row = [&](std::string_view name) {
        // c's object was never written: its Core came from the Arduino CLI's cache.
        const fs::path object = build / (name == "c" ? "core" : "") / fmt::format("{}.cpp.o", name);
        if (name != "c") {
            write_tree_file(object, "object");
        }
        return fmt::format(
            R"({{"directory":"{}","arguments":["avr-g++","-c","-Os","-mmcu=atmega328p","{}.cpp",)"
            R"("-o","{}"],"file":"{}.cpp"}})",
            (base / "src").string(), name, object.string(), name);
    };
    write_tree_file(build / "compile_commands.json", "[" + row("a") + "," + row("b") + "," + row("c") + "]");
    // The rule written here by hand is what makes the probe skip b.
    write_tree_file(build / "b.cpp.d", build.string() + "/b.cpp.o: b.cpp\n");

    const Result<std::uint64_t> created = run_dependency_probe(build, nullptr, {});
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(*created, 2u);
    EXPECT_TRUE(
        testing::read_file(build / "core" / "c.cpp.d").starts_with((build / "core" / "c.cpp.o").string()));
    const std::string rule = testing::read_file(build / "a.cpp.d");
    EXPECT_TRUE(rule.starts_with((build / "a.cpp.o").string() + ": a.cpp")) << rule;
    EXPECT_NE(rule.find("a.h"), std::string::npos) << rule;
    EXPECT_EQ(testing::read_file(build / "a.cpp.o"), "object") << "a probe compiles nothing";
    EXPECT_EQ(*run_dependency_probe(build, nullptr, {}), 0u) << "nothing left to materialise";

    // An ordinary file, so its row passes the type check and is stopped by the folder check.
    write_tree_file(base / "outside.cpp.o", "object");
    write_tree_file(
        build / "compile_commands.json",
        fmt::format(R"([{{"directory":"{}","arguments":["avr-g++","-c","a.cpp","-o","{}"],"file":"a.cpp"}}])",
                    (base / "src").string(), (base / "outside.cpp.o").string()));
    const Result<std::uint64_t> escaped = run_dependency_probe(build, nullptr, {});
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error().message,
              "dependency probe object escapes the target build path: " + (base / "outside.cpp.o").string());

    // A folder of the build that links out of it takes its objects along, whichever row names it first.
    fs::create_directory_symlink(base, build / "linked");
    const fs::path linked = build / "linked" / "outside.cpp.o";
    // Row a is skipped because its rule exists, so the failure comes from the second row. There
    // `build/linked` resolves to `base`, which is not below `base/build`, although the spelled
    // path begins with it.
    write_tree_file(build / "compile_commands.json",
                    "[" + row("a") + "," +
                        fmt::format(R"({{"directory":"{}","arguments":["avr-g++","-c","a.cpp","-o","{}"],)"
                                    R"("file":"a.cpp"}})",
                                    (base / "src").string(), linked.string()) +
                        "]");
    const Result<std::uint64_t> linked_out = run_dependency_probe(build, nullptr, {});
    ASSERT_FALSE(linked_out);
    EXPECT_EQ(linked_out.error().message,
              "dependency probe object escapes the target build path: " + linked.string());
}

// The same database is probed twice with only the passed environment changed, so success on the
// second run shows that the variables reach the compiler.
TEST(DependencyProbe, ProbesRunWithTheBuildsCompilerEnvironment) {
    ZARN_REQUIRE_TOOL("avr-g++");
    TempDir temp;
    const fs::path base = fs::canonical(temp.path());
    const fs::path build = base / "build";
    // The header is found only through the environment, as a ccache-run compiler finds its tools.
    write_tree_file(base / "extra" / "extra.h", "#define E 1\n");
    write_tree_file(base / "src" / "a.cpp", "#include <extra.h>\nint a() { return E; }\n");
    write_tree_file(build / "a.cpp.o", "object");
    write_tree_file(
        build / "compile_commands.json",
        fmt::format(R"([{{"directory":"{}","arguments":["avr-g++","-c","a.cpp","-o","{}"],"file":"a.cpp"}}])",
                    (base / "src").string(), (build / "a.cpp.o").string()));
    // Has to come first and leave no rule behind, or the next call would skip the row instead of
    // probing with the variable set.
    EXPECT_FALSE(run_dependency_probe(build, nullptr, {}));
    // CPATH lists folders that GCC searches for headers besides those on the command line.
    const Result<std::uint64_t> created =
        run_dependency_probe(build, nullptr, {{"CPATH", (base / "extra").string()}});
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_NE(testing::read_file(build / "a.cpp.d").find((base / "extra" / "extra.h").string()),
              std::string::npos);
}

// The box is tied to the context, so one context used inside and outside the scope compares a
// restricted probe with an unrestricted one. The header that b includes lies under `home`, which
// is in neither folder list given to the box.
TEST(DependencyProbe, BoxedProbeSeesOnlyTheBuildsInputs) {
    ZARN_REQUIRE_TOOL("avr-g++");
    ZARN_REQUIRE_TOOL("bwrap");
    TempDir temp;
    const fs::path base = fs::canonical(temp.path());
    const fs::path build = base / "build";
    const fs::path secret = base / "home" / ".ssh" / "id_rsa";
    write_tree_file(secret, "#define KEY 1\n");
    write_tree_file(base / "src" / "a.h", "#define A 1\n");
    write_tree_file(base / "src" / "a.cpp", "#include \"a.h\"\nint a() { return A; }\n");
    write_tree_file(base / "src" / "b.cpp",
                    "#include \"" + secret.string() + "\"\nint b() { return KEY; }\n");
    const auto row = [&](std::string_view name) {
        write_tree_file(build / fmt::format("{}.cpp.o", name), "object");
        return fmt::format(
            R"({{"directory":"{}","arguments":["avr-g++","-c","{}.cpp","-o","{}"],"file":"{}.cpp"}})",
            (base / "src").string(), name, (build / fmt::format("{}.cpp.o", name)).string(), name);
    };
    write_tree_file(build / "compile_commands.json", "[" + row("a") + "," + row("b") + "]");
    const build_services::BuildContext context = build_services::new_build_cancel_handle();
    {
        const build_services::BuildBoxScope box(
            context, {.read_only = {base / "src"}, .writable = {build}, .devices = {}});
        // Row order matters: a's rule is committed before b's probe fails and ends the call.
        const Result<std::uint64_t> boxed = run_dependency_probe(build, context, {});
        ASSERT_FALSE(boxed);
        // The compiler has to see the header as absent, not as forbidden; its words arrive through
        // the stderr quoted in the failure message.
        EXPECT_NE(boxed.error().message.find(secret.string() + ": No such file or directory"),
                  std::string::npos)
            << boxed.error().message;
        EXPECT_NE(testing::read_file(build / "a.cpp.d").find("a.h"), std::string::npos)
            << "the build's own inputs stay visible";
        // With no rule committed for b, the run after the box probes it again.
        EXPECT_FALSE(fs::exists(build / "b.cpp.d"));
    }
    // Out of the box's scope the same build's probe reads the file: the box alone kept it out.
    const Result<std::uint64_t> unboxed = run_dependency_probe(build, context, {});
    ASSERT_TRUE(unboxed) << unboxed.error().message;
    // Row a is skipped this time because its rule stayed, so this run probes b alone.
    EXPECT_NE(testing::read_file(build / "b.cpp.d").find(secret.string()), std::string::npos);
}

}  // namespace
}  // namespace zarn::engine::pipeline
