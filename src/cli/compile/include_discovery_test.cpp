#include "cli/compile/include_discovery.hpp"

#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "platform/fs/disk.hpp"
#include "tests/support/counting_disk.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::cli::compile::steps {
namespace {

namespace libfs = engine::libraries;

// One build's discovery state as the compile sets it up: the core's and the compiler's folders searched,
// a library whose header names a header nothing provides, as NeoPixel's names "hardware/pio.h", and
// another library beside it.
class OneBuild : public ::testing::Test {
protected:
    void SetUp() override {
        zarn::testing::write_tree_file(m_core / "Arduino.h", "int core();\n");
        zarn::testing::write_tree_file(m_compiler / "stdint.h", "int compiler();\n");
        zarn::testing::write_tree_file(m_libraries / "Pixel" / "library.properties", "name=Pixel\n");
        zarn::testing::write_tree_file(
            m_libraries / "Pixel" / "src" / "Pixel.h",
            "#include <Arduino.h>\n#ifdef RP2040\n#include <hardware/pio.h>\n#endif\n");
        zarn::testing::write_tree_file(m_libraries / "Other" / "Other.h", "int other();\n");
        m_build.build_path = m_build_folder;
        m_build.base_includes = {m_core.string()};
        m_build.libraries = scan_libraries({{m_libraries, LibraryLocation::user}});
        m_build.looks = std::make_unique<platform::fs::FirstLooks>(std::vector{m_build_folder});
        std::promise<std::optional<libfs::CompilerSearch>> search;
        search.set_value(libfs::CompilerSearch{{{}, {m_core, m_compiler}}, 1});
        m_build.base_search = search.get_future().share();
    }

    std::vector<std::string> reached_headers(std::string_view source, const std::filesystem::path& folder) {
        std::vector<std::string> headers;
        for (const ExpectedLibrary& library : reached_libraries(m_build, {}, source, folder)) {
            headers.push_back(library.header);
        }
        return headers;
    }

    zarn::testing::TempDir m_dir;
    const std::filesystem::path m_core = m_dir.path() / "core";
    const std::filesystem::path m_compiler = m_dir.path() / "compiler";
    const std::filesystem::path m_libraries = m_dir.path() / "libraries";
    const std::filesystem::path m_build_folder = m_dir.path() / "build";
    const std::filesystem::path m_sketch_copies = m_build_folder / "sketch";
    CompileRequest m_request{};
    BuildConsole m_console{Verbosity::quiet, ConsoleOutput::capture};
    Build m_build{.request = m_request, .console = m_console, .sketch = {}};
};

// The discovery reaches the libraries from the sketch's current text, its last one and each source
// again: a header is searched for in each folder once, and each library's header is read once.
TEST_F(OneBuild, SearchesAMissingHeaderOncePerFolderWhateverSourceNamesIt) {
    zarn::testing::CountingDisk disk;
    const platform::fs::DiskInPlace in_place(disk);
    const std::vector<std::string> sources{"#include <Pixel.h>\n", "#include <Pixel.h>\nvoid setup() {}\n",
                                           "#include <hardware/pio.h>\n#include <Pixel.h>\n"};
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        EXPECT_EQ(reached_headers(source, m_sketch_copies), std::vector<std::string>{"Pixel.h"});
    }
    const std::vector<std::filesystem::path> folders{m_core, m_compiler, m_libraries / "Pixel" / "src",
                                                     m_libraries / "Other"};
    for (const std::filesystem::path& folder : folders) {
        EXPECT_EQ(disk.looks_at(folder / "hardware/pio.h"), 1) << folder;
        EXPECT_LE(disk.looks_at(folder / "Pixel.h"), 1) << folder;
    }
    EXPECT_EQ(disk.opens_of(m_libraries / "Pixel" / "src" / "Pixel.h"), 1);
    EXPECT_EQ(disk.looks_at(m_core / "Arduino.h"), 1);
}

// The sketch's copies in the build folder change within one build (each text is written there before
// it is searched): a header beside them is looked at and read each time, the library's once.
TEST_F(OneBuild, LooksAtWhatTheBuildWritesEachTime) {
    zarn::testing::CountingDisk disk;
    const platform::fs::DiskInPlace in_place(disk);
    const std::filesystem::path local = m_sketch_copies / "local.h";
    zarn::testing::write_tree_file(local, "#include <Pixel.h>\n");
    EXPECT_EQ(reached_headers("#include \"local.h\"\n", m_sketch_copies),
              std::vector<std::string>{"Pixel.h"});
    zarn::testing::write_file(local, "int local();\n");
    EXPECT_EQ(reached_headers("#include \"local.h\"\n", m_sketch_copies), std::vector<std::string>{});
    std::filesystem::remove(local);
    EXPECT_EQ(reached_headers("#include \"local.h\"\n#include <Pixel.h>\n", m_sketch_copies),
              std::vector<std::string>{"Pixel.h"});
    EXPECT_EQ(disk.looks_at(local), 3);
    EXPECT_EQ(disk.opens_of(local), 2);
    EXPECT_EQ(disk.opens_of(m_libraries / "Pixel" / "src" / "Pixel.h"), 1);
}

}  // namespace
}  // namespace zarn::cli::compile::steps
