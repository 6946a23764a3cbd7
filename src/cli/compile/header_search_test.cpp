#include "cli/compile/header_search.hpp"

#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "engine/libraries/header_search.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::cli::compile {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    zarn::testing::write_file(path, content);
}

using Includes = std::optional<std::vector<engine::libraries::IncludeDirective>>;

TEST(HeaderSearch, ReadsEveryIncludeWhateverItsConditionOrTheNameIsUnreadable) {
    const std::vector<std::pair<std::string, Includes>> cases{
        {"#include <a.h>\n  #  include \"b.h\"\n#include <a.h>\n#import <c.h>\n",
         Includes{{{"a.h", false}, {"b.h", true}, {"c.h", false}}}},
        // Conditions and comments hide nothing: a run may take either branch.
        {"#if 0\n#include <off.h>\n#endif\n/*\n#include <commented.h>\n*/\n",
         Includes{{{"off.h", false}, {"commented.h", false}}}},
        // After a comment, a continued line, a digraph, a byte order mark and old Mac line ends.
        {"/* x */ # /* y */ include <after.h>\n#inc\\\nlude <joined.h>\n%:include <digraph.h>\n",
         Includes{{{"after.h", false}, {"joined.h", false}, {"digraph.h", false}}}},
        {"\xEF\xBB\xBF#include <marked.h>\rint x;\r#include <mac.h>\r",
         Includes{{{"marked.h", false}, {"mac.h", false}}}},
        {"/* a comment\n   that ends */ #include <closing.h>\n", Includes{{{"closing.h", false}}}},
        // A line comment continued by a backslash swallows the next line.
        {"// note \\\n#include <swallowed.h>\n", Includes{std::vector<engine::libraries::IncludeDirective>{}}},
        {"#define include_guard\n#includes <no.h>\nint x; // #include <mid.h>\n",
         Includes{std::vector<engine::libraries::IncludeDirective>{}}},
        {"#include HEADER_NAME\n", std::nullopt},
        {"#include <>\n", std::nullopt},
        {"#include_next <limits.h>\n", std::nullopt},
        {"?\?=include <trigraph.h>\n", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(every_include(text), expected) << text;
    }
}

// A library with a nested folder and a header of its own, the core's folder and a compiler folder.
class Closure : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(m_core / "Core.h", "#include <stdint.h>\n#include \"Detail.h\"\n");
        write_file(m_core / "Detail.h", "#include \"Core.h\"\n");
        write_file(m_compiler / "stdint.h", "#include_next <stdint.h>\n#include <never_there.h>\n");
        write_file(m_library / "Lib.h", "#include <Core.h>\n#include \"detail/inner.h\"\n");
        write_file(m_library / "detail" / "inner.h", "#include \"../Lib.h\"\n#include \"beside.h\"\n");
        write_file(m_library / "detail" / "beside.h", "int beside();\n");
        write_file(m_library / "top.h", "#include \"beside.h\"\n");
        write_file(m_other / "Other.h", "int other();\n");
    }

    // Each closure stands for a build of its own, with its own looks.
    HeaderClosure closure(std::vector<fs::path> angled, std::size_t first_compiler) {
        return HeaderClosure(
            {{{}, std::move(angled)}, first_compiler},
            *m_looks.emplace_back(std::make_unique<platform::fs::FirstLooks>(std::vector<fs::path>{})));
    }

    bool finds(const std::string& source_text) {
        const fs::path source = m_library / "detail" / "source.cpp";
        write_file(source, source_text);
        return closure({m_core, m_library, m_compiler}, 2).finds_every_header(source);
    }

    zarn::testing::TempDir m_dir;
    const fs::path m_core = m_dir.path() / "core";
    const fs::path m_library = m_dir.path() / "Lib" / "src";
    const fs::path m_other = m_dir.path() / "Other" / "src";
    const fs::path m_compiler = m_dir.path() / "compiler";
    std::vector<std::unique_ptr<platform::fs::FirstLooks>> m_looks;
};

TEST_F(Closure, FindsEveryHeaderOnlyWhenEveryNameAnyBranchReachesIsFound) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"#include <Lib.h>\n#include \"beside.h\"\n#include <stdint.h>\n", true},
        // Quoted names are searched beside the including file, not beside the file that included it.
        {"#include \"inner.h\"\n", true},
        {"#include \"../top.h\"\n", false},
        {"#include \"../Lib.h\"\n", true},
        {"#ifdef RADIO\n#include <Other.h>\n#endif\n", false},
        {"#if __has_include(<Other.h>)\n#include <Other.h>\n#endif\n", false},
        {"#define NAME <Lib.h>\n#include NAME\n", false},
        {"#include <detail>\n", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(finds(text), expected) << text;
    }
    // Once the other library's folder is searched, its header is found.
    const fs::path source = m_library / "detail" / "source.cpp";
    write_file(source, "#ifdef RADIO\n#include <Other.h>\n#endif\n#include <Lib.h>\n");
    EXPECT_TRUE(closure({m_core, m_library, m_other, m_compiler}, 3).finds_every_header(source));
}

TEST_F(Closure, ReadsTheHeadersTheBuildsFoldersHoldButNotTheCompilersOwn) {
    const fs::path source = m_library / "source.cpp";
    write_file(source, "#include <Core.h>\n");
    EXPECT_TRUE(closure({m_core, m_library, m_compiler}, 2).finds_every_header(source));
    // Taken as a folder of the build, the compiler's header is read, and cannot be followed.
    EXPECT_FALSE(closure({m_core, m_library, m_compiler}, 3).finds_every_header(source));
    // A header the core names goes missing.
    fs::remove(m_core / "Detail.h");
    EXPECT_FALSE(closure({m_core, m_library, m_compiler}, 2).finds_every_header(source));
}

TEST_F(Closure, AHeaderThatMissesOneFailsEverySourceThatReachesIt) {
    HeaderClosure search = closure({m_core, m_library, m_compiler}, 2);
    write_file(m_library / "gap.h", "#include <Gone.h>\n");
    const std::vector<std::pair<std::string, bool>> sources{
        {"#include \"gap.h\"\n", false},
        {"#include <Lib.h>\n", true},
        {"#include <Lib.h>\n#include \"gap.h\"\n", false},
        {"#include \"detail/inner.h\"\n", true},
    };
    int index = 0;
    for (const auto& [text, expected] : sources) {
        const fs::path source = m_library / ("source" + std::to_string(index++) + ".cpp");
        write_file(source, text);
        EXPECT_EQ(search.finds_every_header(source), expected) << text;
    }
}

}  // namespace
}  // namespace zarn::cli::compile
