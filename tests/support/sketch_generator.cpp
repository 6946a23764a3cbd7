/*
 * Bundles the TypeScript generator into one CommonJS file with esbuild, then has node run it on
 * the workspace and reads back the two files it wrote. The steps hand their data on through files
 * in the caller's folder. A failed command is recorded as a non-fatal failure and the run goes on,
 * so the result may then hold empty strings.
 */
#include "tests/support/sketch_generator.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::testing {

GeneratedSketch generate_uno_sketch(const std::filesystem::path& folder, std::string_view workspace) {
    const std::filesystem::path web = ::zarn::testing::source_dir() / "web";
    const std::filesystem::path bundle = folder / "generate-sketch.cjs";
    // jsdom stays out of the bundle and is resolved at run time, which is why the node call below
    // sets NODE_PATH.
    const auto built =
        run_command(fmt::format("'{0}/node_modules/.bin/esbuild' '{0}/src/tools/generate_sketch.ts' "
                                "--bundle --platform=node --format=cjs "
                                "--external:jsdom --log-level=warning --outfile='{1}' 2>&1",
                                web.string(), bundle.string()));
    EXPECT_EQ(built.exit_code, 0) << built.output;
    write_tree_file(folder / "workspace.json", workspace);
    // The shell gets the script in single quotes, so its own strings use double ones. The cd lets
    // the relative require and file names resolve in the folder.
    const auto generated = run_command(
        fmt::format("cd '{0}' && NODE_PATH='{1}/node_modules' node -e '"
                    "const tool = require(\"./generate-sketch.cjs\");"
                    "const fs = require(\"fs\");"
                    "const out = tool.generateSketch(JSON.parse(fs.readFileSync(\"workspace.json\", "
                    "\"utf8\")), "
                    "{{package: \"arduino\", architecture: \"avr\", board: \"uno\", options: []}});"
                    "fs.writeFileSync(\"code.txt\", out.code);"
                    "fs.writeFileSync(\"map.json\", JSON.stringify(out.sourceMap));' 2>&1",
                    folder.string(), web.string()));
    EXPECT_EQ(generated.exit_code, 0) << generated.output;
    return {read_file(folder / "code.txt"), read_file(folder / "map.json")};
}

}  // namespace zarn::testing
