#include "cli/compile/include_discovery.hpp"

#include <algorithm>
#include <future>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "cli/compile/build_cache.hpp"
#include "cli/compile/discovery_reuse.hpp"
#include "cli/compile/header_search.hpp"
#include "cli/compile/kept_answer.hpp"
#include "cli/compile/object_reuse.hpp"
#include "cli/sketch/line_marker.hpp"
#include "engine/build_services/includes_cache.hpp"
#include "engine/libraries/header_search.hpp"
#include "engine/platform_config/recipe_arguments.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::cli::compile::steps {

namespace platform_config = engine::platform_config;
namespace libfs = engine::libraries;

using engine::build_services::IncludeCacheEntry;
using engine::build_services::includes_cache_json;
using engine::build_services::parse_includes_cache;

namespace {

// How far the expected libraries follow the headers of libraries into the headers they name.
constexpr std::size_t k_max_header_depth = 4;
constexpr std::size_t k_max_headers_read = 64;

struct DiscoveryCache {
    std::vector<IncludeCacheEntry> previous;
    std::vector<IncludeCacheEntry> current;
    std::size_t cursor = 0;
    bool valid = true;

    const IncludeCacheEntry* next() const {
        return valid && cursor < previous.size() ? &previous[cursor] : nullptr;
    }
    void expect(IncludeCacheEntry entry) {
        if (valid && cursor < previous.size() && previous[cursor] == entry) {
            ++cursor;
        } else {
            valid = false;
        }
        current.push_back(std::move(entry));
    }
};

// Where the -v output of the preprocessor's `arguments` is kept for every build folder.
std::optional<stdfs::path> search_output_entry(const Build& build, const AnswerPlaces& places,
                                               const std::vector<std::string>& arguments) {
    if (!build.cache) {
        return std::nullopt;
    }
    hash::Sha256 hash;
    const auto feed = [&hash](std::string_view text) {
        hash.update_u64_le(text.size());
        hash.update(text);
    };
    feed("zarn-compiler-search-v1");
    for (const std::string& argument : arguments) {
        feed(places.placed(argument));
    }
    return build.cache->compiler_search_entry(hash.finish_hex());
}

// A path that does not exist stands by the nearest folder above it that does, which making it changes.
stdfs::path existing_above(stdfs::path path) {
    while (!platform::fs::disk::exists(path) && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

// Keeps a run's -v output with the proof of the compiler, of its include folders and of every path the
// output names. Nothing is kept when it names the build folder, which a kept answer could not tell from
// a path of the same text in another.
void keep_search_output(const BuildCache& cache, const AnswerPlaces& places, const std::vector<std::string>& arguments,
                        const std::string& output, const std::timespec& started, const stdfs::path& entry) {
    auto files = libfs::search_output_paths(output);
    if (!files || output.find(places.build_path) != std::string::npos) {
        return;
    }
    files->push_back(arguments.front());
    for (const std::string& argument : arguments) {
        if (argument.starts_with("-I")) {
            files->push_back(argument.substr(2));
        }
    }
    if (!std::ranges::all_of(*files, [](const std::string& file) { return file.starts_with('/'); })) {
        return;
    }
    for (std::string& file : *files) {
        file = places.placed(path_string(existing_above(file)));
    }
    if (const auto text = proven_answer_text(places, arguments, std::move(*files), output, started)) {
        cache.keep(entry, *text);
    }
}

// The -v output of the preprocessor's `arguments`: the kept one while its proof holds, else a run's.
std::optional<std::string> search_output(const Build& build, const std::vector<std::string>& arguments) {
    const AnswerPlaces places{path_string(build.build_path), path_string(build.sketch.folder)};
    const auto entry = search_output_entry(build, places, arguments);
    if (const auto text = entry ? read_text(*entry) : std::nullopt) {
        if (const auto kept = read_kept_answer(places, *text);
            kept && answer_proven(places, arguments, *kept, *build.looks)) {
            mark_used(*entry);
            return kept->answer;
        }
    }
    const std::timespec started = platform::fs::file_clock_now();
    const auto run = run_in_slot(build, arguments, build.build_path, build.context);
    if (!run || run->status != 0) {
        return std::nullopt;
    }
    if (entry) {
        keep_search_output(*build.cache, places, arguments, run->stderr_text, started, *entry);
    }
    return run->stderr_text;
}

// The compiler's search with `includes`, from its -v output; none when the compiler does not list it or
// the command forces a file in, which every run then reads.
std::optional<libfs::CompilerSearch> compiler_search_with(const Build& build,
                                                          const std::vector<std::string>& includes) {
    auto arguments = preprocessor_arguments(build, "/dev/null", includes, "/dev/null");
    const auto forces_input = [](std::string_view argument) {
        return argument.starts_with("-include") || argument.starts_with("-imacros") ||
               argument.starts_with("--include") || argument.starts_with("--imacros") || argument == "-I-";
    };
    if (!arguments || std::ranges::any_of(*arguments, forces_input)) {
        return std::nullopt;
    }
    arguments->push_back("-v");
    const auto output = search_output(build, *arguments);
    return output ? libfs::compiler_search(*output, includes, build.build_path) : std::nullopt;
}

// The build's base search, asked now when nothing asked it before.
std::optional<libfs::CompilerSearch> base_search(const Build& build) {
    return build.base_search.valid() ? build.base_search.get() : compiler_search_with(build, build.base_includes);
}

bool starts_with_base(const Build& build, const std::vector<std::string>& includes) {
    const std::vector<std::string>& base = build.base_includes;
    return includes.size() >= base.size() && std::equal(base.begin(), base.end(), includes.begin());
}

// The search of the discovery's runs once the folders after the base ones in `includes` are chosen,
// from the base search.
std::optional<libfs::CompilerSearch> search_with(const Build& build, const std::vector<std::string>& includes) {
    std::optional<libfs::CompilerSearch> base = base_search(build);
    if (!base || !starts_with_base(build, includes)) {
        return std::nullopt;
    }
    return libfs::with_folders_added(
        std::move(*base),
        {includes.begin() + static_cast<std::ptrdiff_t>(build.base_includes.size()), includes.end()},
        build.build_path, *build.looks);
}

// True when a run with `includes` finds `header` wherever it is included: then it names no library,
// and a kept step that added one for it is not the step a run takes now.
bool search_finds(const Build& build, const std::vector<std::string>& includes, const std::string& header) {
    if (header.empty()) {
        return false;
    }
    const std::optional<libfs::CompilerSearch> search = search_with(build, includes);
    return search && libfs::find_header(*search, {header, false}, {}, *build.looks);
}

// Sources known to find every header without a run: the compiler's search for the core's folders,
// extended by the libraries' folders, and the text of the headers found, which names every header a run
// could enter. Without that search every source is run.
class RunlessSources {
public:
    explicit RunlessSources(const Build& build) : m_build(build) {}

    bool find_every_header(const stdfs::path& source, const std::vector<std::string>& includes) {
        if (!m_searched || *m_searched != includes) {
            auto search = search_with(m_build, includes);
            // A folder listed twice is listed in its first place: the compiler tells where.
            if (!search && starts_with_base(m_build, includes) && base_search(m_build)) {
                search = compiler_search_with(m_build, includes);
            }
            m_closure = search ? std::optional(HeaderClosure(*search, *m_build.looks)) : std::nullopt;
            m_searched = includes;
        }
        return m_closure && m_closure->finds_every_header(source);
    }

private:
    const Build& m_build;
    std::optional<std::vector<std::string>> m_searched;
    std::optional<HeaderClosure> m_closure;
};

// Preprocessor runs of later sources started while an earlier one runs. A run serves only when the
// include folders it used are still the current ones: then it is the very run the discovery would
// make in turn, and the libraries found and their order cannot change.
class PreprocessorPrefetch {
public:
    PreprocessorPrefetch(const Build& build, std::size_t slots, RunlessSources& runless)
        : m_build(build), m_slots(slots), m_runless(runless) {}

    // Starts runs for the sources after `position` that will need one, with `includes`.
    Result<void> start_after(const std::vector<DiscoveryItem>& queue, std::size_t position,
                             const std::vector<std::string>& includes, bool cache_valid) {
        std::size_t started = 0;
        for (std::size_t next = position + 1; next < queue.size() && started < m_slots; ++next) {
            const DiscoveryItem& item = queue[next];
            if (item.output != "/dev/null" || (item.unchanged && cache_valid) ||
                m_runless.find_every_header(item.source, includes)) {
                continue;
            }
            ++started;
            const auto pending = m_pending.find(next);
            if (pending != m_pending.end() && pending->second.includes == includes) {
                continue;
            }
            auto arguments = ZARN_TRY(preprocessor_arguments(m_build, item.source, includes, item.output));
            auto result = std::async(std::launch::async, [&build = m_build, arguments] {
                return run_in_slot(build, arguments, build.build_path, build.context);
            });
            m_pending.insert_or_assign(next, Pending{includes, std::move(arguments), std::move(result)});
        }
        return {};
    }

    // The run for the source at `position` with `includes`: one started ahead, else a new one.
    Result<ToolRun> run(const DiscoveryItem& item, std::size_t position,
                        const std::vector<std::string>& includes) {
        const auto pending = m_pending.find(position);
        if (pending == m_pending.end() || pending->second.includes != includes) {
            return run_preprocessor(m_build, item.source, includes, item.output, stage_heading(Stage::discovery));
        }
        m_build.console.verbose_line(stage_heading(Stage::discovery),
                                     platform_config::printable_command(pending->second.arguments));
        Result<ToolRun> result = pending->second.result.get();
        m_pending.erase(pending);
        return result;
    }

private:
    struct Pending {
        std::vector<std::string> includes;
        std::vector<std::string> arguments;
        std::future<Result<ToolRun>> result;
    };

    const Build& m_build;
    std::size_t m_slots;
    RunlessSources& m_runless;
    std::map<std::size_t, Pending> m_pending;
};

Result<void> add_library(Build& build, std::size_t index, std::vector<std::string>& includes,
                         std::vector<DiscoveryItem>& queue) {
    build.used_libraries.push_back(index);
    const Library& library = build.libraries[index];
    includes.push_back(path_string(library.source_folder()));
    for (const auto& source : library_source_files(library)) {
        const bool reused =
            build.discovery_shared ||
            object_is_up_to_date(source, library_object(build, library, source), *build.looks);
        queue.push_back({source, reused});
    }
    return {};
}

bool is_used(const Build& build, std::size_t index) {
    return std::find(build.used_libraries.begin(), build.used_libraries.end(), index) !=
           build.used_libraries.end();
}

// The libraries the last build found for this source, in the order it found them, when the include
// cache holds them all and a run with `includes` would miss each header as that build's did; none otherwise.
std::optional<std::vector<ExpectedLibrary>> cached_libraries(const Build& build, const DiscoveryCache& cache,
                                                             const std::string& source,
                                                             std::vector<std::string> includes) {
    const std::string architecture = property(build.properties, "build.arch");
    std::vector<ExpectedLibrary> expected;
    for (std::size_t at = cache.cursor; cache.valid && at < cache.previous.size(); ++at) {
        const IncludeCacheEntry& entry = cache.previous[at];
        if (entry.source_file != source) {
            break;
        }
        if (entry.include.empty()) {
            return expected;
        }
        const auto found =
            pick_library_for_header(build.libraries, entry.include, architecture, *build.looks);
        if (!found || path_string(build.libraries[*found].source_folder()) != entry.include_path ||
            search_finds(build, includes, entry.include)) {
            return std::nullopt;
        }
        expected.push_back({*found, entry.include});
        includes.push_back(entry.include_path);
    }
    return std::nullopt;
}

// Whether the preprocessor's output shows that the folders of its search `includes` it did not enter changed
// nothing: its line markers name the files it read, a header of that search among them (a preprocessor
// that names none tells nothing), and no file asks whether a header exists, which such a folder could
// answer. A file that cannot be read may ask.
bool unentered_folders_change_nothing(const Build& build, std::string_view preprocessed,
                                      const std::vector<std::string>& includes) {
    const auto files = sketch::entered_files(preprocessed);
    if (!files || entered_folders(preprocessed, includes).empty()) {
        return false;
    }
    std::set<std::string_view> read;
    return std::ranges::none_of(*files, [&build, &read](const std::string& file) {
        if (!read.insert(file).second) {
            return false;
        }
        const auto text = looked_text(build, file);
        return !text || text->find("__has_include") != std::string::npos;
    });
}

// One preprocessor run of the sketch with the folders of the expected libraries confirms those it enters
// when it succeeds and enters them in their order, each through its header, just as the header-by-header
// discovery would add them: a folder it does not enter (its #include left out by a condition) holds no
// file it read, so without that folder every header is found where it was, and the output is the same
// unless a file asked whether a header exists. The same discovery steps are then recorded.
Result<bool> confirm_expected_libraries(Build& build, DiscoveryCache& cache, const DiscoveryItem& item,
                                        const std::vector<ExpectedLibrary>& expected,
                                        std::vector<std::string>& includes,
                                        std::vector<DiscoveryItem>& queue) {
    std::vector<std::string> folders;
    for (const ExpectedLibrary& library : expected) {
        std::string folder = path_string(build.libraries[library.index].source_folder());
        if (is_used(build, library.index) ||
            std::find(folders.begin(), folders.end(), folder) != folders.end()) {
            return false;
        }
        folders.push_back(std::move(folder));
    }
    if (expected.empty()) {
        return false;
    }
    std::vector<std::string> trial = includes;
    trial.insert(trial.end(), folders.begin(), folders.end());
    const ToolRun run =
        ZARN_TRY(run_preprocessor(build, item.source, trial, item.output, stage_heading(Stage::discovery)));
    if (run.status != 0) {
        return false;
    }
    const std::string preprocessed = read_text(item.output).value_or("");
    const std::vector<EnteredFolder> entered = entered_folders(preprocessed, folders);
    for (std::size_t at = 0; at < entered.size(); ++at) {
        if ((at > 0 && entered[at].folder <= entered[at - 1].folder) ||
            entered[at].first_file != expected[entered[at].folder].header) {
            return false;
        }
    }
    if (entered.size() != expected.size() && !unentered_folders_change_nothing(build, preprocessed, trial)) {
        return false;
    }
    const std::string source = path_string(item.source);
    for (const EnteredFolder& folder : entered) {
        cache.expect({source, expected[folder.folder].header, folders[folder.folder]});
        ZARN_TRY(add_library(build, expected[folder.folder].index, includes, queue));
    }
    cache.expect({source, "", ""});
    build.sketch_preprocessed = true;
    return true;
}

// The sketch usually needs the libraries its #include lines reach now with those the last build found
// after them, or only those the lines reach, or those the last build found: one preprocessor run each
// confirms them. Otherwise the discovery goes header by header.
Result<bool> confirm_sketch_libraries(Build& build, DiscoveryCache& cache, const DiscoveryItem& item,
                                      std::vector<std::string>& includes, std::vector<DiscoveryItem>& queue) {
    const std::vector<std::string> chosen(includes.begin() + static_cast<std::ptrdiff_t>(build.base_includes.size()),
                                          includes.end());
    const std::vector<ExpectedLibrary> reached =
        reached_libraries(build, chosen, read_text(item.source).value_or(""), item.source.parent_path());
    const std::vector<ExpectedLibrary> cached =
        cached_libraries(build, cache, path_string(item.source), includes).value_or(std::vector<ExpectedLibrary>{});
    const std::vector<std::vector<ExpectedLibrary>> candidates{expected_sketch_libraries(cached, reached),
                                                               reached, cached};
    for (auto candidate = candidates.begin(); candidate != candidates.end(); ++candidate) {
        if (std::find(candidates.begin(), candidate, *candidate) == candidate &&
            ZARN_TRY(confirm_expected_libraries(build, cache, item, *candidate, includes, queue))) {
            return true;
        }
    }
    return false;
}

// The names of the text's quoted includes; none when the text alone cannot tell them.
std::vector<std::string> quoted_names(std::string_view text) {
    std::vector<std::string> names;
    for (libfs::IncludeDirective& include : every_include(text).value_or(std::vector<libfs::IncludeDirective>{})) {
        if (include.quoted) {
            names.push_back(std::move(include.name));
        }
    }
    return names;
}

// Where another build folder's discovery from `sources` on is kept: the preprocessor's command with
// `includes`, every text the sources hold and every library that could be picked decide it, wherever
// the sketch and the build folder are; the files of the folders the preprocessor searched are checked
// when it is read.
std::optional<stdfs::path> shared_discovery_entry(const Build& build, const std::vector<stdfs::path>& sources,
                                                  const std::vector<std::string>& includes) {
    // A recipe that cannot be expanded fails at the discovery's first run, with its own error.
    auto preprocessor = preprocessor_arguments(build, build.build_path / "source", includes, "output");
    if (!build.cache || !preprocessor) {
        return std::nullopt;
    }
    DiscoveryInputs inputs{.build_path = path_string(build.build_path),
                           .sketch_folder = path_string(build.sketch.folder),
                           .preprocessor = std::move(*preprocessor),
                           .architecture = property(build.properties, "build.arch"),
                           .sources = {},
                           .libraries = {}};
    for (const stdfs::path& source : sources) {
        const auto text = read_text(source);
        if (!text) {
            return std::nullopt;
        }
        inputs.sources.emplace_back(path_string(source), *text);
    }
    for (const Library& library : build.libraries) {
        std::string architectures;
        for (const std::string& architecture : library.architectures) {
            architectures += architecture + ",";
        }
        inputs.libraries.push_back(fmt::format("{}\n{}\n{}\n{}\n{}\n{}\n{}", path_string(library.folder),
                                               library.name, library.version, architectures,
                                               static_cast<int>(library.location),
                                               static_cast<int>(library.layout), library.dir_name));
    }
    return build.cache->discovery_entry(discovery_key(inputs));
}

// The include folders a discovery's preprocessor runs searched: the core's, the variant's and those
// of the libraries it used.
std::vector<stdfs::path> searched_folders(const Build& build) {
    std::vector<stdfs::path> folders(build.base_includes.begin(), build.base_includes.end());
    for (const std::size_t index : build.used_libraries) {
        folders.push_back(build.libraries[index].folder);
    }
    return folders;
}

// The steps of the libraries' sources, which come after the sketch's: they depend on the libraries
// the sketch reached and on their files, not on the sketch's text, so a sketch edited in a new folder
// follows those another build kept.
struct LibrarySteps {
    stdfs::path entry;
    std::size_t first = 0;  // where they begin among the discovery's steps
    bool followed = false;
};

// Where the steps of the sources from `position` on are kept, and, when that entry holds them, the
// discovery set to follow them: those sources and every library source added after them.
std::optional<LibrarySteps> follow_library_steps(Build& build, DiscoveryCache& cache,
                                                 std::vector<DiscoveryItem>& queue, std::size_t position,
                                                 const std::vector<std::string>& includes) {
    std::vector<stdfs::path> sources;
    for (std::size_t at = position; at < queue.size(); ++at) {
        sources.push_back(queue[at].source);
    }
    const auto entry = shared_discovery_entry(build, sources, includes);
    if (!entry) {
        return std::nullopt;
    }
    LibrarySteps steps{.entry = *entry, .first = cache.current.size(), .followed = false};
    if (auto kept = load_discovery(*entry, build.build_path)) {
        mark_used(*entry);
        cache.previous = cache.current;
        cache.previous.insert(cache.previous.end(), kept->begin(), kept->end());
        cache.cursor = cache.current.size();
        cache.valid = true;
        build.discovery_shared = true;
        for (std::size_t at = position; at < queue.size(); ++at) {
            queue[at].unchanged = true;
        }
        steps.followed = true;
    }
    return steps;
}

}  // namespace

std::vector<LibraryRoot> library_roots(const Build& build) {
    std::vector<LibraryRoot> roots;
    roots.push_back({stdfs::path(property(build.properties, "runtime.platform.path")) / "libraries",
                     LibraryLocation::platform});
    roots.push_back({build.request.user_folder / "libraries", LibraryLocation::user});
    for (const auto& folder : build.request.libraries_folders) {
        roots.push_back({folder, LibraryLocation::other});
    }
    for (const auto& folder : build.request.library_folders) {
        roots.push_back({folder, LibraryLocation::unmanaged, true});
    }
    return roots;
}

// Named after the source as its folder lists it: a source that is a link keeps its object in the build folder.
stdfs::path library_object(const Build& build, const Library& library, const stdfs::path& source) {
    return build.build_path / "libraries" / library.dir_name /
           (source.lexically_relative(library.source_folder()).string() + ".o");
}

void ask_base_search(Build& build) {
    build.base_search =
        std::async(std::launch::async, [&build] { return compiler_search_with(build, build.base_includes); }).share();
}

std::vector<ExpectedLibrary> reached_libraries(const Build& build, const std::vector<std::string>& chosen,
                                               std::string_view source, const stdfs::path& folder) {
    const std::optional<libfs::CompilerSearch> base = base_search(build);
    std::optional<libfs::CompilerSearch> search =
        base ? libfs::with_folders_added(*base, chosen, build.build_path, *build.looks) : std::nullopt;
    if (!search) {
        return {};
    }
    const std::string architecture = property(build.properties, "build.arch");
    std::vector<ExpectedLibrary> reached;
    std::vector<stdfs::path> headers_read;
    const auto reach = [&](const auto& self, std::string_view text, const stdfs::path& beside,
                           std::size_t depth) -> void {
        // A source that asks whether a header exists is left to the step-by-step discovery: with every
        // folder at hand the answer would differ.
        if (!search || text.find("__has_include") != std::string_view::npos) {
            return;
        }
        const std::vector<std::string> quoted = quoted_names(text);
        for (std::string& name : included_headers(text)) {
            if (!search) {
                return;
            }
            const libfs::IncludeDirective include{name, std::ranges::find(quoted, name) != quoted.end()};
            std::optional<libfs::FoundHeader> found =
                libfs::find_header(*search, include, beside, *build.looks);
            if (!found) {
                const auto library =
                    pick_library_for_header(build.libraries, name, architecture, *build.looks);
                if (!library) {
                    continue;
                }
                const stdfs::path library_folder = build.libraries[*library].source_folder();
                search = libfs::with_folders_added(std::move(*search), {path_string(library_folder)},
                                                   build.build_path, *build.looks);
                if (!search) {
                    return;
                }
                reached.push_back({*library, name});
                found = libfs::FoundHeader{library_folder / name, std::nullopt};
            } else if (found->angled_folder && (*found->angled_folder < base->first_compiler_folder ||
                                                *found->angled_folder >= search->first_compiler_folder)) {
                continue;  // the core's, the variant's or the compiler's own, which reach no library
            }
            if (depth == k_max_header_depth || headers_read.size() == k_max_headers_read ||
                std::ranges::find(headers_read, found->file) != headers_read.end()) {
                continue;
            }
            headers_read.push_back(found->file);
            if (const auto header_text = looked_text(build, found->file)) {
                self(self, *header_text, found->file.parent_path(), depth + 1);
            }
        }
    };
    reach(reach, source, folder, 0);
    return search ? reached : std::vector<ExpectedLibrary>{};
}

std::vector<ExpectedLibrary> expected_sketch_libraries(const std::vector<ExpectedLibrary>& cached,
                                                       const std::vector<ExpectedLibrary>& reached) {
    const auto is_reached = [&reached](const ExpectedLibrary& library) {
        return std::ranges::find(reached, library.index, &ExpectedLibrary::index) != reached.end();
    };
    std::vector<ExpectedLibrary> expected;
    const auto add = [&expected](const ExpectedLibrary& library) {
        if (std::ranges::find(expected, library.index, &ExpectedLibrary::index) == expected.end()) {
            expected.push_back(library);
        }
    };
    const auto add_found_after = [&](std::vector<ExpectedLibrary>::const_iterator at) {
        for (; at != cached.end() && !is_reached(*at); ++at) {
            add(*at);
        }
    };
    for (const ExpectedLibrary& library : reached) {
        add(library);
        if (const auto found = std::ranges::find(cached, library.index, &ExpectedLibrary::index);
            found != cached.end()) {
            add_found_after(std::next(found));
        }
    }
    return expected;
}

std::vector<std::string> expected_includes(const Build& build, const stdfs::path& merged, std::string_view merged_text,
                                           const std::optional<std::string>& previous_text) {
    DiscoveryCache cache;
    cache.previous = parse_includes_cache(read_text(build.build_path / "includes.cache").value_or(""));
    std::vector<std::string> includes = build.base_includes;
    for (const std::string& folder : build.base_includes) {
        cache.expect({"", "", folder});
    }
    const std::string source = path_string(merged);
    const auto cached = cached_libraries(build, cache, source, includes);
    const std::vector<ExpectedLibrary> reached = reached_libraries(build, {}, merged_text, merged.parent_path());
    // Where the last text reached the same libraries, the last build's answer stands: a library whose
    // #include a condition leaves out is not expected again.
    const bool reach_kept = cached && previous_text &&
                            reached_libraries(build, {}, *previous_text, merged.parent_path()) == reached;
    for (const ExpectedLibrary& library :
         reach_kept ? *cached : expected_sketch_libraries(cached.value_or(std::vector<ExpectedLibrary>{}), reached)) {
        includes.push_back(path_string(build.libraries[library.index].source_folder()));
    }
    for (std::size_t at = cache.valid ? cache.cursor : cache.previous.size(); at < cache.previous.size();
         ++at) {
        const IncludeCacheEntry& entry = cache.previous[at];
        if (entry.source_file != source && !entry.include_path.empty() &&
            std::ranges::find(includes, entry.include_path) == includes.end()) {
            includes.push_back(entry.include_path);
        }
    }
    return includes;
}

Result<std::vector<std::string>> discover_libraries(Build& build, std::vector<DiscoveryItem> queue,
                                                    bool reuse_cache) {
    const std::timespec started = platform::fs::file_clock_now();
    const stdfs::path cache_file = build.build_path / "includes.cache";
    DiscoveryCache cache;
    if (reuse_cache) {
        cache.previous = parse_includes_cache(read_text(cache_file).value_or(""));
    }
    std::vector<stdfs::path> sketch_sources;
    for (const DiscoveryItem& item : queue) {
        sketch_sources.push_back(item.source);
    }
    // The sketch's headers, which its sources may include.
    sketch_sources.insert(sketch_sources.end(), build.sketch.additional_files.begin(),
                          build.sketch.additional_files.end());
    const std::optional<stdfs::path> shared_entry =
        shared_discovery_entry(build, sketch_sources, build.base_includes);
    bool shared_followed = false;
    if (cache.previous.empty() && shared_entry) {
        if (auto shared = load_discovery(*shared_entry, build.build_path)) {
            mark_used(*shared_entry);
            cache.previous = std::move(*shared);
            build.discovery_shared = true;
            shared_followed = true;
            // Every file the preprocessor would read is as it was: each source follows the kept steps,
            // and the merged sketch is preprocessed for ctags beside the compiles.
            for (DiscoveryItem& item : queue) {
                item.unchanged = true;
            }
        }
    }
    std::vector<std::string> includes = build.base_includes;
    for (const std::string& folder : build.base_includes) {
        cache.expect({"", "", folder});
    }
    const std::string architecture = property(build.properties, "build.arch");
    RunlessSources runless(build);
    PreprocessorPrefetch prefetch(build, build.jobs - 1, runless);
    const std::size_t sketch_items = queue.size();
    std::optional<LibrarySteps> library_steps;
    for (std::size_t position = 0; position < queue.size(); ++position) {
        if (position == sketch_items && !cache.next()) {
            library_steps = follow_library_steps(build, cache, queue, position, includes);
        }
        const DiscoveryItem item = queue[position];
        const std::string source = path_string(item.source);
        if (item.output != "/dev/null" && !item.unchanged &&
            ZARN_TRY(confirm_sketch_libraries(build, cache, item, includes, queue))) {
            continue;
        }
        const IncludeCacheEntry* followed = cache.next();
        const bool follows_cache = item.unchanged && followed && followed->source_file == source;
        if (item.output == "/dev/null" && !follows_cache &&
            runless.find_every_header(item.source, includes)) {
            // The line of the run it stands for.
            build.console.verbose_line(stage_heading(Stage::discovery),
                                       platform_config::printable_command(ZARN_TRY(preprocessor_arguments(
                                           build, item.source, includes, item.output))));
            cache.expect({source, "", ""});
            continue;
        }
        bool first = true;
        while (true) {
            std::string missing;
            std::string output;
            const IncludeCacheEntry* cached = cache.next();
            if (item.unchanged && cached && cached->source_file == source &&
                !search_finds(build, includes, cached->include)) {
                missing = cached->include;
                if (first) {
                    build.console.verbose_line(
                        stage_heading(Stage::discovery),
                        fmt::format("Using cached library dependencies for file: {}", source));
                }
            } else {
                if (item.output == "/dev/null") {
                    ZARN_TRY(prefetch.start_after(queue, position, includes, cache.valid));
                }
                const ToolRun run = ZARN_TRY(prefetch.run(item, position, includes));
                output = run.stderr_text;
                // Include folders found later only come after these, so they cannot change this text.
                if (item.output != "/dev/null") {
                    build.sketch_preprocessed = run.status == 0;
                }
                if (run.status != 0) {
                    missing = missing_header_in_output(run.stderr_text).value_or("");
                }
            }
            if (missing.empty()) {
                cache.expect({source, "", ""});
                break;
            }
            const auto found = pick_library_for_header(build.libraries, missing, architecture, *build.looks);
            if (!found || is_used(build, *found)) {
                if (output.empty()) {
                    output = ZARN_TRY(run_preprocessor(build, item.source, includes, "/dev/null",
                                                       stage_heading(Stage::discovery)))
                                 .stderr_text;
                }
                build.console.tool_output("", output);
                return fail("exit status 1");
            }
            cache.expect({source, missing, path_string(build.libraries[*found].source_folder())});
            ZARN_TRY(add_library(build, *found, includes, queue));
            first = false;
        }
    }
    ZARN_TRY(write_text(cache_file, includes_cache_json(cache.current)));
    if (shared_entry && !(shared_followed && cache.valid)) {
        store_discovery(*build.cache, *shared_entry, build.build_path, cache.current, searched_folders(build), started);
    }
    if (library_steps && !(library_steps->followed && cache.valid)) {
        const auto first = cache.current.begin() + static_cast<std::ptrdiff_t>(library_steps->first);
        store_discovery(*build.cache, library_steps->entry, build.build_path, {first, cache.current.end()},
                        searched_folders(build), started);
    }
    return includes;
}

}  // namespace zarn::cli::compile::steps
