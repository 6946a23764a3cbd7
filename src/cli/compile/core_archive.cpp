/*
 * Decides where the build's `core/core.a` comes from and keeps a record beside it that ties the
 * archive to the key of its inputs. `core_key` gathers those inputs, and `reuse_core` tries this
 * folder's archive and then the build cache. If neither serves, `archive_core` makes the archive
 * from compiled objects and `offer_core_to_cache` can store it. The record is removed before an
 * archive is replaced and written only after the new one is complete, so a build that stops in
 * between leaves an archive that the next one does not take. Two functions answer threads that
 * still use objects of the caller.
 */
#include "cli/compile/core_archive.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/text/split.hpp"
#include "cli/compile/compile_units.hpp"
#include "cli/compile/library_discovery.hpp"
#include "engine/platform_config/recipe_arguments.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::cli::compile::steps {

namespace platform_config = engine::platform_config;

namespace {

// Object paths per archiver run, well below the limits of one command line.
constexpr std::size_t k_archive_batch_bytes = 64 * 1024;

// Which inputs made core/core.a and the version of the archive they made: "<key>\n<version>\n<digest>\n".
stdfs::path core_record(const Build& build) {
    return build.build_path / "core" / "core.key";
}

std::string core_record_text(const std::string& key, const KeptDigest& archive) {
    return fmt::format("{}\n{}\n{}\n", key, version_text(archive.version), archive.digest);
}

std::optional<KeptDigest> recorded_core(const Build& build, const std::string& key) {
    auto record = read_core_record(build);
    // A record with another key counts as no record: the archive was made from other inputs.
    if (!record || record->key != key) {
        return std::nullopt;
    }
    return std::move(record->archive);
}

// The archive recipe for the objects. Where the recipe takes the object as a word of its own, one run
// adds many objects (in the same order, so the archive is the same); otherwise one run adds one.
Result<Commands> archive_commands(const Build& build, const std::vector<std::string>& objects) {
    constexpr std::string_view k_marker = "@zarn.object_file@";
    // "core/core.a" also serves platforms whose archive_file_path was already expanded as
    // "{build.path}/{archive_file}".
    const auto values = [&build](std::string_view object) {
        return platform_config::RecipeValues{{"archive_file", "core/core.a"},
                                             {"archive_file_path", path_string(core_archive(build))},
                                             {"object_file", std::string(object)}};
    };
    // The recipe is expanded once with a marker for the object path, which shows where that path
    // lands among the finished words.
    const auto pattern = ZARN_TRY(build_recipe(build, "recipe.ar.pattern", values(k_marker)));
    const auto marked = [k_marker](const std::string& word) {
        return word.find(k_marker) != std::string::npos;
    };
    const auto marker = std::find(pattern.begin(), pattern.end(), k_marker);
    Commands commands;
    // Batching needs one word that is exactly the marker and no other word containing it. A recipe
    // that joins the path to other text, or names it twice, gets one run per object.
    if (marker == pattern.end() || std::count_if(pattern.begin(), pattern.end(), marked) != 1) {
        for (const std::string& object : objects) {
            commands.push_back(ZARN_TRY(build_recipe(build, "recipe.ar.pattern", values(object))));
        }
        return commands;
    }
    const auto position = marker - pattern.begin();
    for (std::size_t first = 0; first < objects.size();) {
        std::vector<std::string> command(pattern.begin(), pattern.begin() + position);
        std::size_t bytes = 0;
        // The first object is taken whatever its length, so each run makes progress. With paths of
        // 99 bytes, each counted as 100 with its separator, a run takes 655 objects; 700 objects
        // make runs of 655 and 45.
        for (;
             first < objects.size() && (bytes == 0 || bytes + objects[first].size() < k_archive_batch_bytes);
             ++first) {
            command.push_back(objects[first]);
            bytes += objects[first].size() + 1;
        }
        // The words after the marker are repeated in each run, behind that run's objects.
        command.insert(command.end(), pattern.begin() + position + 1, pattern.end());
        commands.push_back(std::move(command));
    }
    return commands;
}

}  // namespace

CoreTree walk_core_tree(const stdfs::path& folder, std::string_view label) {
    CoreTree tree;
    platform::fs::walk_tree(
        folder, {.links = platform::fs::WalkLinks::follow}, [&](const platform::fs::EntryIdentity& entry) {
            // Every file counts for the key, headers and notes included, while `sources` takes
            // only what `is_tree_source` accepts. The stamp reuses the version the walk already
            // took, without another look at the file.
            if (entry.kind == platform::fs::WalkKind::file) {
                tree.files.emplace_back(
                    fmt::format("{}/{}", label, path_string(stdfs::path(entry.relative_to(folder.native())))),
                    file_stamp(*entry.version));
            }
            if (is_tree_source(entry, folder.native(), true)) {
                tree.sources.emplace_back(entry.path);
            }
            return entry.kind == platform::fs::WalkKind::folder && !entry.link
                       ? platform::fs::WalkStep::enter
                       : platform::fs::WalkStep::stay_out;
        });
    // Sorting makes the lists independent of the order in which the walk meets the entries, so an
    // unchanged folder gives the same key inputs.
    std::ranges::sort(tree.files);
    std::ranges::sort(tree.sources);
    return tree;
}

stdfs::path core_archive(const Build& build) {
    return build.build_path / "core" / "core.a";
}

std::optional<CoreRecord> read_core_record(const Build& build) {
    const std::string record = read_text(core_record(build)).value_or("");
    const std::vector<std::string_view> lines = text::split_all(record, '\n');
    // Three lines that each end in a newline split into four parts, the last one empty. A record
    // cut short or missing fails this check and counts as none.
    if (lines.size() != 4 || !lines[3].empty()) {
        return std::nullopt;
    }
    auto version = parse_version_text(lines[1]);
    if (!version) {
        return std::nullopt;
    }
    return CoreRecord{std::string(lines[0]), {std::move(*version), std::string(lines[2])}};
}

Result<std::string> core_key(const Build& build, const std::vector<SourceUnit>& core, const CoreFiles& core_files,
                             const Commands& compiles) {
    CoreCacheInputs inputs{build.request.fqbn, path_string(build.build_path), compiles, {}};
    for (const std::string_view stage : {"core.prebuild", "core.postbuild"}) {
        for (auto& command : ZARN_TRY(hook_commands(build, stage))) {
            inputs.commands.push_back(std::move(command));
        }
    }
    // The archive commands are built here just to be part of the key, so a changed recipe or
    // another set of objects is noticed before anything is archived.
    for (auto& command : ZARN_TRY(archive_commands(build, objects_of(core)))) {
        inputs.commands.push_back(std::move(command));
    }
    inputs.files = core_files;
    if (const std::string variant = property(build.properties, "build.variant.path"); !variant.empty()) {
        std::ranges::move(walk_core_tree(variant, "variant").files, std::back_inserter(inputs.files));
    }
    std::set<std::string> programs;
    for (const auto& command : inputs.commands) {
        // The first word of a command is its program. The set lets each program in once, so a
        // hundred compiles by one compiler add a single stamp; replacing that compiler changes the
        // stamp even though the commands read the same.
        if (!command.empty() && programs.insert(command.front()).second) {
            inputs.files.emplace_back(command.front(), file_stamp(command.front()));
        }
    }
    return core_cache_key(inputs);
}

// core/core.a of an earlier build in this folder when it was made from the same inputs and is intact,
// else the build cache's archive alone: the link reads nothing else.
Result<ReusedCore> reuse_core(Build& build, const std::string& key) {
    const stdfs::path archive = core_archive(build);
    if (const auto recorded = recorded_core(build, key)) {
        // While the archive still has the recorded version, its digest is taken from the record;
        // otherwise the archive is read and hashed, and the comparison below tells whether it is
        // intact.
        const KeptDigest current = kept_digest(archive, &*recorded);
        if (current.digest == recorded->digest) {
            // The record is written again with the version just found. `archive_core` records
            // none, so the first reuse reads the whole archive, and later ones can skip that once
            // a version is kept.
            ZARN_TRY(write_text(core_record(build), core_record_text(key, current)));
            build.console.verbose_line(stage_heading(Stage::core),
                                       fmt::format("Using previously compiled file: {}", path_string(archive)));
            return ReusedCore{CoreSource::previous_build, std::nullopt};
        }
    }
    if (!build.cache) {
        // The default answer has the source `compile`, which tells the caller to build the core
        // itself.
        return ReusedCore{};
    }
    ZARN_TRY(make_folder(archive.parent_path()));
    // A record of another archive must not outlive the one restored over it.
    std::error_code error;
    stdfs::remove(core_record(build), error);
    auto restored = build.cache->restore_core(key, archive);
    if (!restored) {
        return ReusedCore{};
    }
    build.console.verbose_line(stage_heading(Stage::core),
                               fmt::format("Using precompiled core: {}", path_string(restored->entry / "core.a")));
    return ReusedCore{CoreSource::build_cache, std::move(restored)};
}

std::jthread restore_core_objects(Build& build, const std::string& key, BuildCache::RestoredCore restored) {
    // The thread holds `build` by reference, so `build` must outlive it; the key and the restored
    // entry are its own. Destroying the answered `std::jthread` waits for it to finish.
    return std::jthread([&build, key, restored = std::move(restored)] {
        const stdfs::path archive = core_archive(build);
        // Objects missing or damaged leave the archive unrecorded: the next build restores it again.
        if (build.cache->restore_core_objects(restored, archive.parent_path())) {
            (void)write_text(core_record(build), core_record_text(key, restored.archive));
        }
    });
}

Result<void> archive_core(Build& build, const std::vector<SourceUnit>& core, const std::string& key) {
    const stdfs::path archive = core_archive(build);
    std::error_code error;
    // The record goes first, so that none is left describing an archive that is already gone. The
    // old archive goes too, because the runs add objects to what is there and would keep members
    // of an earlier build. The error codes are not looked at; this form of `remove` reports a
    // failure there instead of throwing.
    stdfs::remove(core_record(build), error);
    stdfs::remove(archive, error);
    // A core without sources succeeds with neither archive nor record.
    if (core.empty()) {
        return {};
    }
    ZARN_TRY(run_all(build, ZARN_TRY(archive_commands(build, objects_of(core))), stage_heading(Stage::core)));
    // The digest is taken once all runs are done, as each of them can change the archive.
    const auto digest = file_digest(archive);
    if (!digest) {
        return fail(fmt::format("Can't read {}", path_string(archive)));
    }
    return write_text(core_record(build), core_record_text(key, {std::nullopt, *digest}));
}

std::jthread offer_core_to_cache(Build& build, const std::vector<SourceUnit>& core, const std::string& key) {
    if (!build.cache || core.empty()) {
        // An empty thread has nothing to wait for, so the caller can treat both cases alike.
        return std::jthread();
    }
    std::vector<stdfs::path> objects;
    for (const SourceUnit& unit : core) {
        objects.push_back(unit.object);
    }
    // Nothing of the build waits for the copy: the link only reads what it copies.
    return std::jthread([cache = *build.cache, key, archive = core_archive(build), objects = std::move(objects),
                         &console = build.console] {
        std::string failure;
        // An exception that left the thread's function would end the process through
        // `std::terminate`. A failed copy becomes a verbose line instead and does not fail the
        // build.
        try {
            if (auto published = cache.publish_core(key, archive, objects); !published) {
                failure = std::move(published.error().message);
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!failure.empty()) {
            console.verbose_line(fmt::format("The core was not stored in the build cache: {}", failure));
        }
    });
}

}  // namespace zarn::cli::compile::steps
