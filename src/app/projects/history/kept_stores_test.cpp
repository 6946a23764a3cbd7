#include "app/projects/history/kept_stores.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/forge/qualification_store/native_relink_hints.hpp"
#include "engine/pipeline/leased_properties/leased_properties.hpp"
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

// What the code names as a store: a record or folder below a "state" folder, a versioned record file or
// folder a path is made of or a name constant holds (`root / "content-digests-v1"`), and where a store
// type is made. Each named one must be in the table by its own name, wherever its code lives.
struct Found {
    std::string file;
    std::string what;  // empty for a store type made
};

bool is_source(const fs::path& path) {
    const std::string name = path.filename().string();
    return (path.extension() == ".cpp" || path.extension() == ".hpp") && !name.ends_with("_test.cpp");
}

// A quoted "state" or a version mark ("-v1", "_v2", ".v1") inside quotes.
bool could_name_a_store(const std::string& line) {
    if (line.find("\"state\"") != std::string::npos) {
        return true;
    }
    for (std::size_t at = line.find('v'); at != std::string::npos; at = line.find('v', at + 1)) {
        const bool marked = at > 0 && (line[at - 1] == '-' || line[at - 1] == '_' || line[at - 1] == '.');
        if (marked && at + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[at + 1])) != 0 &&
            line.find('"') != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<Found> stores_the_code_names(const fs::path& src) {
    // The versioned name a path is made of (not in a "//" comment), or one a folder or file constant holds.
    const std::regex named(
        R"re("state"\s*/\s*"([^"]+)"|[^/]/\s*"([A-Za-z0-9_.-]*[-_.]v[0-9]+(?:\.[a-z]+)*)"|)re"
        R"re(k_[a-z_]*(?:folder|file|name) = "([A-Za-z0-9_.-]*[-_.]v[0-9]+(?:\.[a-z]+)*)")re");
    // A store type made or held by value.
    const std::regex made(
        R"re(make_shared<platform::fs::(KeptRecords|ContentDigestStore)>|fs::KeptRecords [a-z_]+;|count_kept\(\{)re");
    std::vector<Found> found;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file() || !is_source(entry.path())) {
            continue;
        }
        const std::string file = entry.path().lexically_relative(src).string();
        std::istringstream lines(testing::read_file(entry.path()));
        std::string previous;
        for (std::string line; std::getline(lines, line); previous = line) {
            // Only the lines that could name one go through the expressions, each with the line before
            // it (a path goes on over a line break); a match is this line's when it ends on it.
            if (could_name_a_store(line)) {
                const std::string text = previous + "\n" + line;
                for (auto it = std::sregex_iterator(text.begin(), text.end(), named); it != std::sregex_iterator();
                     ++it) {
                    if (static_cast<std::size_t>(it->position() + it->length()) > previous.size() + 1) {
                        const std::size_t group = (*it)[1].matched ? 1 : (*it)[2].matched ? 2 : 3;
                        found.push_back({file, (*it)[group].str()});
                    }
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

// The names the table does not hold, and the store types made outside every row's owner.
std::vector<std::string> stores_outside_the_table(const fs::path& src) {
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
    std::vector<std::string> outside;
    for (const Found& store : stores_the_code_names(src)) {
        if (store.what.empty() ? !owned(store.file) : !listed(store.what)) {
            outside.push_back(store.file + " " + store.what);
        }
    }
    return outside;
}

TEST(KeptStores, EveryStoreTheCodeNamesIsInTheTable) {
    const fs::path src = testing::source_dir() / "src";
    ASSERT_GT(stores_the_code_names(src).size(), kept_stores().size() / 2);
    EXPECT_EQ(stores_outside_the_table(src), std::vector<std::string>{});
}

// A store is found by its own name: a new one in a folder that already owns rows is outside the table
// until a row names it, and one spelled as a row names it is in.
TEST(KeptStores, ANewStoreBesideAnotherIsFoundByItsName) {
    const testing::TempDir temp;
    testing::write_tree_file(temp.path() / "engine/libraries/library_extras.cpp",
                             "fs::path library_extras_path(const fs::path& root) {\n"
                             "    return root / \"cache\" /\n        \"library-extras-v1.json\";\n}\n"
                             "// not a store: a comment // \"notes-v1.json\"\n"
                             "fs::path offers_path(const fs::path& root) { return root / \"library-offers-v2.json\"; }\n");
    EXPECT_EQ(stores_outside_the_table(temp.path()),
              std::vector<std::string>{"engine/libraries/library_extras.cpp library-extras-v1.json"});
}

// Every cache the process holds has the reset its owner exports, and only those: a test standing for a
// new process forgets them all with one call.
TEST(KeptStores, EveryCacheTheProcessHoldsHasItsReset) {
    for (const KeptStore& store : kept_stores()) {
        SCOPED_TRACE(store.name);
        EXPECT_EQ(store.where == k_process_memory, store.reset != nullptr);
    }
    // One of them, as the process's builds fill it.
    engine::pipeline::LeasedPropertiesCache& leased = engine::pipeline::leased_properties_cache();
    engine::pipeline::LeasedPropertiesKey key;
    key.fqbn = "arduino:avr:uno";
    leased.store(key, std::make_shared<const engine::platform_config::PlatformPropertyMap>(), 1);
    ASSERT_NE(leased.lookup(key, 1), nullptr);
    // Another, as the start-up's index of the qualifications roots fills it.
    const testing::TempDir temp;
    const fs::path qualifications = temp.path() / "state" / "qualifications";
    fs::create_directories(qualifications);
    forge::preindex_native_relink_hints(temp.path());
    ASSERT_TRUE(forge::native_relink_hints_are_current(qualifications, fs::canonical(qualifications)));
    reset_process_caches();
    EXPECT_EQ(leased.lookup(key, 1), nullptr);
    EXPECT_FALSE(forge::native_relink_hints_are_current(qualifications, fs::canonical(qualifications)));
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
