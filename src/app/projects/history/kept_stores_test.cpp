#include "app/projects/history/kept_stores.hpp"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/build_paths.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects::history {
namespace {

namespace fs = std::filesystem;

// The glossary's list of stores: the Markdown table below its heading.
std::string glossary_store_list() {
    const std::string glossary = testing::read_file(testing::source_dir() / "src" / "GLOSSARY.md");
    const std::size_t heading = glossary.find("\n## Every store and folder the app keeps\n");
    const std::size_t table = glossary.find("\n| store |", heading);
    if (heading == std::string::npos || table == std::string::npos) {
        return {};
    }
    const std::size_t end = glossary.find("\n\n", table + 1);
    return glossary.substr(table + 1, end == std::string::npos ? std::string::npos : end - table);
}

TEST(KeptStores, TheGlossaryListsEveryStoreAsTheTableWritesIt) {
    EXPECT_EQ(glossary_store_list(), kept_stores_markdown())
        << "write the table as kept_stores_markdown() gives it below the glossary's heading";
}

// What the code names as a store: a record or folder kept below a data root, a record file of kept
// values, a store of content digests, a kept folder. Each must be in the table.
struct Found {
    std::string file;
    std::string what;
};

bool is_source(const fs::path& path) {
    const std::string name = path.filename().string();
    return (path.extension() == ".cpp" || path.extension() == ".hpp") && !name.ends_with("_test.cpp");
}

std::vector<Found> stores_the_code_names() {
    // A name below a "state" folder, or a versioned folder of a store.
    const std::regex named(R"re("state" / "([^"]+)"|k_[a-z_]*folder = "([a-z-]+-v[0-9]+)")re");
    // A store type made or held by value.
    const std::regex made(
        R"re(make_shared<platform::fs::(KeptRecords|ContentDigestStore)>|fs::KeptRecords [a-z_]+;|count_kept\(\{)re");
    std::vector<Found> found;
    const fs::path src = testing::source_dir() / "src";
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file() || !is_source(entry.path())) {
            continue;
        }
        const std::string file = entry.path().lexically_relative(src).string();
        std::istringstream lines(testing::read_file(entry.path()));
        for (std::string line; std::getline(lines, line);) {
            // Only the lines that could name one go through the expressions.
            if (line.find("\"state\" / \"") != std::string::npos || line.find("folder = \"") != std::string::npos) {
                for (auto it = std::sregex_iterator(line.begin(), line.end(), named); it != std::sregex_iterator(); ++it) {
                    found.push_back({file, (*it)[1].matched ? (*it)[1].str() : (*it)[2].str()});
                }
            }
            if (line.find("KeptRecords") != std::string::npos || line.find("ContentDigestStore") != std::string::npos ||
                line.find("count_kept(") != std::string::npos) {
                for (auto it = std::sregex_iterator(line.begin(), line.end(), made); it != std::sregex_iterator(); ++it) {
                    found.push_back({file, ""});
                }
            }
        }
    }
    return found;
}

// A store named in the code is in the table: a named record or folder appears where a row says it lies,
// and a store type is made only in a folder that owns a row.
TEST(KeptStores, EveryStoreTheCodeNamesIsInTheTable) {
    const std::vector<Found> found = stores_the_code_names();
    ASSERT_FALSE(found.empty());
    const auto owned = [](const std::string& file) {
        return std::ranges::any_of(kept_stores(), [&file](const KeptStore& store) {
            const std::string owners(store.owner);
            for (std::size_t open = owners.find('`'); open != std::string::npos;
                 open = owners.find('`', owners.find('`', open + 1) + 1)) {
                const std::size_t close = owners.find('`', open + 1);
                if (file.starts_with(owners.substr(open + 1, close - open - 1) + "/")) {
                    return true;
                }
            }
            return false;
        });
    };
    const auto listed = [](const std::string& name) {
        return std::ranges::any_of(kept_stores(), [&name](const KeptStore& store) {
            return store.where.find(name) != std::string_view::npos;
        });
    };
    for (const Found& store : found) {
        SCOPED_TRACE(store.file + " " + store.what);
        EXPECT_TRUE(store.what.empty() ? owned(store.file) : listed(store.what));
    }
}

// A rename moves and a delete removes what the rows that follow a project keep, each by one rule.
TEST(KeptStores, EveryStoreThatFollowsAProjectSaysHow) {
    std::set<std::string_view> folders;
    for (const KeptStore& store : kept_stores()) {
        SCOPED_TRACE(store.name);
        EXPECT_EQ(store.follows == FollowsProject::by_key_folder, !store.folder.empty());
        if (store.follows == FollowsProject::by_key_folder) {
            EXPECT_TRUE(folders.insert(store.folder).second);
            EXPECT_NE(store.where.find(store.folder), std::string_view::npos);
        }
    }
    EXPECT_EQ(folders.size(), 3u);
}

}  // namespace
}  // namespace zarn::app::projects::history
