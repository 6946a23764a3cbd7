#include "app/projects/history/kept_stores.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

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

// A source file (no test) by its name below the scanned folder, with its text: read once for every scan.
struct Source {
    std::string file;
    std::string text;
};

std::vector<Source> sources_below(const fs::path& src) {
    std::vector<Source> sources;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (entry.is_regular_file() && is_source(entry.path())) {
            sources.push_back({entry.path().lexically_relative(src).string(), testing::read_file(entry.path())});
        }
    }
    return sources;
}

std::vector<Found> stores_the_code_names(const std::vector<Source>& sources) {
    // The versioned name a path is made of (not in a "//" comment), or one a folder or file constant holds.
    const std::regex named(
        R"re("state"\s*/\s*"([^"]+)"|[^/]/\s*"([A-Za-z0-9_.-]*[-_.]v[0-9]+(?:\.[a-z]+)*)"|)re"
        R"re(k_[a-z_]*(?:folder|file|name) = "([A-Za-z0-9_.-]*[-_.]v[0-9]+(?:\.[a-z]+)*)")re");
    // A store type made or held by value.
    const std::regex made(
        R"re(make_shared<platform::fs::(KeptRecords|ContentDigestStore)>|fs::KeptRecords [a-z_]+;|count_kept\(\{)re");
    std::vector<Found> found;
    for (const auto& [file, text] : sources) {
        std::istringstream lines(text);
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

// The identifier that ends right before `end`.
std::string identifier_before(const std::string& line, std::size_t end) {
    std::size_t start = end;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(line[start - 1])) != 0 || line[start - 1] == '_')) {
        --start;
    }
    return line.substr(start, end - start);
}

// What a process-wide static holds entries in: a namespace-scope or function-local mutable static of a
// standard container, an optional, or a type named as a cache, memo, index, registry or list of roots.
// Found by the function that holds it (a static's accessor), or by its own name at namespace scope.
std::vector<Found> statics_the_code_holds(const std::vector<Source>& sources) {
    const std::regex held(
        R"re(^(\s*)((?:static|inline|thread_local)\s+)*([^=;{}()"]+?)\s+([A-Za-z_][A-Za-z0-9_]*)\s*(?:;|\{|=))re");
    const std::regex holding(
        R"re(std::(?:multi)?(?:map|set)<|std::(?:vector|deque|list|optional|unordered_[a-z]+)<|)re"
        R"re((?:Cache|Caches|Memo|Index|Registry|Roots)\b)re");
    std::vector<Found> found;
    for (const auto& [file, text] : sources) {
        std::istringstream lines(text);
        std::string function;
        for (std::string line; std::getline(lines, line);) {
            const bool namespace_scope = !line.empty() && std::isalpha(static_cast<unsigned char>(line[0])) != 0;
            if (namespace_scope && line.find('(') != std::string::npos) {
                function = identifier_before(line, line.find('('));
            }
            const std::size_t first = line.find_first_not_of(' ');
            const bool is_static = first != std::string::npos && line.compare(first, 7, "static ") == 0;
            if (!is_static && !(namespace_scope && line.ends_with(";"))) {
                continue;
            }
            // Only a line that declares no function and could name a holding type goes through the
            // expressions.
            if (line.substr(0, line.find_first_of("={")).find('(') != std::string::npos ||
                std::ranges::none_of(std::array{"std::", "Cache", "Memo", "Index", "Registry", "Roots"},
                                     [&line](const char* word) { return line.find(word) != std::string::npos; })) {
                continue;
            }
            std::smatch match;
            if (!std::regex_search(line, match, held)) {
                continue;
            }
            const std::string type = match[3].str();
            if (type.starts_with("const ") || type.starts_with("constexpr ") || type.ends_with(" const") ||
                !std::regex_search(type, holding)) {
                continue;
            }
            found.push_back({file, match[1].str().empty() ? match[4].str() : function});
        }
    }
    return found;
}

bool owns(const KeptStore& store, const std::string& file) {
    const std::string owners(store.owner);
    for (std::size_t open = owners.find('`'); open != std::string::npos;
         open = owners.find('`', owners.find('`', open + 1) + 1)) {
        const std::size_t close = owners.find('`', open + 1);
        if (file.starts_with(owners.substr(open + 1, close - open - 1) + "/")) {
            return true;
        }
    }
    return false;
}

// One of the names a row's `statics` lists.
bool names_static(const KeptStore& store, const std::string& name) {
    const std::string statics = ", " + std::string(store.statics) + ",";
    return !name.empty() && statics.find(", " + name + ",") != std::string::npos;
}

// The names the table does not hold, the store types made outside every row's owner, and the statics
// no row of their owner names.
std::vector<std::string> stores_outside_the_table(const std::vector<Found>& named, const std::vector<Found>& held) {
    const auto owned = [](const std::string& file) {
        return std::ranges::any_of(kept_stores(), [&file](const KeptStore& store) { return owns(store, file); });
    };
    const auto listed = [](const std::string& name) {
        return std::ranges::any_of(kept_stores(), [&name](const KeptStore& store) {
            return store.where.find(name) != std::string_view::npos;
        });
    };
    std::vector<std::string> outside;
    for (const Found& store : named) {
        if (store.what.empty() ? !owned(store.file) : !listed(store.what)) {
            outside.push_back(store.file + " " + store.what);
        }
    }
    for (const Found& one : held) {
        if (std::ranges::none_of(kept_stores(), [&one](const KeptStore& store) {
                return owns(store, one.file) && names_static(store, one.what);
            })) {
            outside.push_back(one.file + " static " + one.what);
        }
    }
    return outside;
}

std::vector<std::string> stores_outside_the_table(const fs::path& src) {
    const std::vector<Source> sources = sources_below(src);
    return stores_outside_the_table(stores_the_code_names(sources), statics_the_code_holds(sources));
}

TEST(KeptStores, EveryStoreTheCodeNamesIsInTheTable) {
    const std::vector<Source> sources = sources_below(testing::source_dir() / "src");
    const std::vector<Found> named = stores_the_code_names(sources);
    const std::vector<Found> held = statics_the_code_holds(sources);
    ASSERT_GT(named.size(), kept_stores().size() / 2);
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(stores_outside_the_table(named, held), std::vector<std::string>{});
}

// What the code keeps is found by its own name, each case in a fixture tree: a new store in a folder that
// already owns rows is outside the table until a row names it, and one spelled as a row names it is in.
// A process-wide static that holds entries is found by the function that holds it, or by its own name at
// namespace scope: one whose function a row of its own folder names is in, a constant or a lock alone is
// none, and a function named as a row names one elsewhere is not enough.
TEST(KeptStores, WhatTheCodeKeepsIsFoundByItsOwnName) {
    struct Case {
        std::string_view what;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> outside;
    };
    const std::vector<Case> cases{
        {"a store beside another",
         {{"engine/libraries/library_extras.cpp",
           "fs::path library_extras_path(const fs::path& root) {\n"
           "    return root / \"cache\" /\n        \"library-extras-v1.json\";\n}\n"
           "// not a store: a comment // \"notes-v1.json\"\n"
           "fs::path offers_path(const fs::path& root) { return root / \"library-offers-v2.json\"; }\n"}},
         {"engine/libraries/library_extras.cpp library-extras-v1.json"}},
        {"statics that hold entries",
         {{"engine/libraries/library_extras.cpp",
           "namespace {\n"
           "std::map<std::string, int> g_extras_seen;\n"
           "const std::set<std::string> k_extra_names{\"a\"};\n"
           "}  // namespace\n"
           "runtime::PoisonMutex<std::vector<int>>& library_extras(\n"
           "    int unused) {\n"
           "    static std::once_flag once;\n"
           "    static std::mutex lock;\n"
           "    static const std::vector<int> constant{1};\n"
           "    static runtime::PoisonMutex<std::vector<int>> extras;\n"
           "    return extras;\n"
           "}\n"
           "ExtraCache& file_memo() {\n"
           "    static ExtraCache cache;\n"
           "    return cache;\n"
           "}\n"},
          {"platform/fs/file_memo.cpp", "FileMemo& file_memo() {\n    static FileMemo memo;\n    return memo;\n}\n"}},
         {"engine/libraries/library_extras.cpp static g_extras_seen",
          "engine/libraries/library_extras.cpp static library_extras",
          "engine/libraries/library_extras.cpp static file_memo"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const testing::TempDir temp;
        for (const auto& [file, text] : row.files) {
            testing::write_tree_file(temp.path() / file, text);
        }
        EXPECT_EQ(stores_outside_the_table(temp.path()), row.outside);
    }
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
    reset_process_caches();
    EXPECT_EQ(leased.lookup(key, 1), nullptr);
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

// The looks (stat and its kin, std::filesystem's status queries), folder listings and wall-clock reads
// that go round the file layer's seam (platform/fs/disk.hpp, walk_tree, list_folder_entries), in code:
// comments and strings are not looked at.
const std::regex& direct_disk_call() {
    static const std::regex call(
        R"re(\b(?:std::filesystem|stdfs|fs)::(?:exists|status|symlink_status|last_write_time|is_regular_file|)re"
        R"re(is_directory|is_symlink|file_size)\s*\(|(?:^|[^\w.>])(?:::)?[lf]?stat(?:at|x)?\s*\(|)re"
        R"re(\b(?:recursive_)?directory_iterator\b|\b(?:opendir|fdopendir|readdir)\s*\(|system_clock::now\s*\()re");
    return call;
}

// What a comment on a direct call's line or the line above begins with to keep it, saying why the seam
// cannot serve it.
constexpr std::string_view k_outside_the_seam = "Outside the disk seam:";

// A line's code: its strings emptied, its comment cut.
std::string code_of(std::string_view line) {
    std::string code;
    bool quoted = false;
    for (std::size_t at = 0; at < line.size(); ++at) {
        const char c = line[at];
        if (quoted) {
            at += c == '\\' ? 1 : 0;
            quoted = c != '"';
        } else if (c == '/' && line.substr(at).starts_with("//")) {
            break;
        } else {
            quoted = c == '"';
        }
        if (!quoted) {
            code += c;
        }
    }
    return code;
}

// Whether a line holds a word of a direct call, so that only those few lines meet the expression.
bool could_call_the_disk(std::string_view line) {
    return std::ranges::any_of(std::array<std::string_view, 8>{"stat", "exists", "is_", "file_size", "last_write",
                                                               "directory_iterator", "dir(", "now"},
                               [line](std::string_view word) { return line.find(word) != std::string_view::npos; });
}

// How many direct disk calls a source's code makes that no comment keeps.
std::size_t direct_disk_calls(const std::string& text) {
    std::size_t count = 0;
    std::string previous;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line); previous = std::move(line)) {
        if (!could_call_the_disk(line) || line.find(k_outside_the_seam) != std::string::npos ||
            previous.find(k_outside_the_seam) != std::string::npos) {
            continue;
        }
        const std::string code = code_of(line);
        count += static_cast<std::size_t>(std::distance(
            std::sregex_iterator(code.begin(), code.end(), direct_disk_call()), std::sregex_iterator()));
    }
    return count;
}

TEST(DiskDoor, TheScanCountsTheDirectCallsOfCodeThatNoCommentKeeps) {
    const struct {
        const char* text;
        std::size_t calls;
    } rows[] = {
        {"if (fs::exists(path) || std::filesystem::is_directory(path, error)) {", 2},
        {"const auto status = stdfs::symlink_status(path, error);", 1},
        {"if (::lstat(path.c_str(), &status) != 0 || fstat(fd, &status) != 0) {", 2},
        {"::fstatat(folder, name, &status, 0); statx(0, name, 0, 0, &out);", 2},
        {"for (const auto& entry : fs::recursive_directory_iterator(root)) {", 1},
        {"DIR* listing = ::opendir(path); readdir(listing);", 2},
        {"const auto now = std::chrono::system_clock::now();", 1},
        {"const auto size = fs::file_size(path, error); fs::last_write_time(path, error);", 2},
        // Not a look: the seam's calls, members of other things, strings and comments.
        {"platform::fs::disk::look(path.c_str(), status); disk::exists(path); child.status();", 0},
        {"struct stat status {}; entry.is_directory(); my_stat(x); process.exists();", 0},
        {"log(\"fs::exists(path) failed\"); // fs::exists(path) was here", 0},
        {"// Outside the disk seam: it runs before the file layer is linked.\nfs::exists(path);", 0},
        {"fs::exists(path);  // Outside the disk seam: the same line says why.", 0},
        {"// A comment that keeps nothing.\nfs::exists(path);", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(direct_disk_calls(row.text), row.calls);
    }
}

// Every look, listing and wall-clock read of the code outside the file layer goes through its seam, but
// those a comment keeps.
TEST(DiskDoor, NoSourceOutsideTheFileLayerGoesRoundItsSeam) {
    std::vector<std::string> direct;
    for (const Source& source : sources_below(testing::source_dir() / "src")) {
        if (source.file.starts_with("platform/")) {
            continue;
        }
        if (const std::size_t calls = direct_disk_calls(source.text); calls > 0) {
            direct.push_back(fmt::format("{}: {} direct disk calls", source.file, calls));
        }
    }
    EXPECT_EQ(direct, std::vector<std::string>{})
        << "take the look, listing or now through platform::fs::disk, walk_tree or list_folder_entries";
}

}  // namespace
}  // namespace zarn::app::projects::history
