#pragma once

// The core's compiles and its archive. They depend on nothing the library discovery finds (their include
// folders are the core's and the variant's), so they run beside the discovery and the prototypes.

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/compile/build_steps.hpp"
#include "cli/compile/compile_units.hpp"
#include "cli/compile/core_archive.hpp"

namespace zarn::cli::compile::steps {

// The core's units with their compile commands, and the compilation database's rows for them; its files
// for the key, from the same walk.
struct CoreUnits {
    std::vector<SourceUnit> units;
    CoreFiles files;
    Commands compiles;
    CompilePlan plan;
};

class CoreStage {
public:
    explicit CoreStage(Build& build);
    CoreStage(const CoreStage&) = delete;
    CoreStage& operator=(const CoreStage&) = delete;
    // A stage still running is stopped and waited for: what it compiled stays listed in the build's
    // journal, and its core never reaches the build cache.
    ~CoreStage();

    // The platform's prebuild hooks of the sketch, the libraries and the core run before every compile:
    // where one is defined, the stage starts only after them.
    bool waits_for_prebuild_hooks() const { return m_waits_for_hooks; }
    bool started() const { return m_started; }

    // Takes the core from this folder's last build or the build cache, or compiles it, on a thread of its
    // own. A failure cancels the build, which then reports it (`failure`). Where no postbuild hook runs
    // between the compiles and the archive, the stage archives the core too.
    void start();
    // The stage's own failure, once it has one.
    std::optional<Error> failure() const;
    // Waits for the stage: the link may take the archive once this and `archive` succeeded. The objects
    // of an archive the cache gave are restored beside the link, unless hooks run before it ends.
    Result<void> finish();
    // Archives the core the stage compiled where postbuild hooks run between its compiles and the
    // archive; a no-op otherwise.
    Result<void> archive();
    // Offers a core compiled by this build to the build cache, on the thread answered.
    std::jthread offer_to_cache();
    // The digest of the archive the link takes, once `archive` succeeded: a copy's from the bytes written to
    // it, which its record has only once the objects are restored; else the record's.
    std::optional<KeptDigest> archive_digest() const;

    // The compilation database's rows of the core: listed by the stage once started, else now.
    Result<std::vector<CompileCommand>> database();

private:
    Result<void> list();
    // After `list`: the core from a last build or the cache, else its compiles (and archive).
    Result<void> run();

    Build& m_build;
    CoreUnits m_units;  // its plan gets the compiles still to run
    bool m_listed = false;
    std::promise<Result<void>> m_listing;
    std::shared_future<Result<void>> m_listing_done = m_listing.get_future().share();
    bool m_waits_for_hooks;
    bool m_archive_in_stage;
    bool m_started = false;
    bool m_stopping = false;  // under m_mutex: the stage's failures from then on are the stop's
    std::string m_key;
    CoreSource m_source = CoreSource::compile;
    std::optional<KeptDigest> m_copied_archive;
    ChildBuildContext m_context;
    mutable std::mutex m_mutex;
    std::optional<Error> m_failure;
    // Hooks after the compiles may read the core's objects: they wait for those the cache restores.
    bool m_objects_before_link;
    std::jthread m_objects;
    std::thread m_thread;
};

}  // namespace zarn::cli::compile::steps
