#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hash/sha256.hpp"
#include "platform/fs/file_memo.hpp"
#include "platform/fs/kept_records.hpp"
#include "platform/fs/tree_identity.hpp"

namespace zarn::engine::libraries {

struct LibraryContext;
struct LibraryRequest;
struct LibraryResolution;

// Where a line of the library stage went.
enum class LineTarget { build_log, standard_output, standard_error };

// A finished resolution and the lines it wrote, in order.
struct RecordedResolution {
    std::shared_ptr<const LibraryResolution> result;
    std::vector<std::pair<LineTarget, std::string>> lines;
};

// Everything of a request the library stage depends on besides the folders it reads: the command, the
// board texts and keys, the roots, the extra folder, the sketch's include set and the compiler's search.
std::string resolution_reuse_key(const LibraryContext& context, const LibraryRequest& request,
                                 const std::vector<std::string>& headers);

// The identities of every entry the library stage can read for `request`: the candidate roots, the
// fallback and user library folders, the Arduino CLI configuration, the board's platform folders with
// its properties and its libraries. Of a folder of libraries only the folders and metadata files are
// looked at; its other files are listed by name, and its walk is kept (in `kept_walks` for the next
// process) while none of the entries it looked at moved. `read_started` is the reads' start.
struct ResolutionInputs {
    platform::fs::TreeIdentities identities;
    // Where a folder that holds libraries lies among `identities`: [first, end), the folder first, and
    // whether the files listed by name below its own entries are there (a walk the previous process kept
    // leaves them out).
    struct LibraryFolder {
        std::size_t first = 0;
        std::size_t end = 0;
        bool whole = true;
    };
    std::vector<LibraryFolder> library_folders;
};
ResolutionInputs resolution_inputs(LibraryContext& context, const LibraryRequest& request,
                                   const std::timespec& read_started);

// What a resolution for `headers` must hold to be proven, as the inputs now are: every input but the
// libraries that cannot change its answer and the entries of the folders holding them (which move with
// any library added or removed). A library can change the answer when one of its files or declared
// includes is named like a header, it carries BusIO, it is named by a dependency of one that can, or
// the walk could not see all of it. What a library offers is kept in the file memo by the entries it is
// read from (its folders, whose versions move with any name in them, and its metadata files), so an
// unchanged library is not read again, and in `kept_offers` under a digest of the same versions, so a
// restarted process does not read it either; `read_started` is the reads' start as that memo takes it.
// The files of a library that can change the answer are looked at here, for the proof, by a walk of the
// library made now: the same proof in every process, whether its folder's walk was made whole here or kept
// without the files listed by name. Where such a walk came without them, a library whose names are needed
// for its offer is walked again too.
struct ResolutionProof {
    std::vector<platform::fs::MemoInput> inputs;
    // The folders of the libraries that cannot change the answer, as the walk named them: a resolution
    // need not look at them.
    std::set<std::string> passed_over;
};
ResolutionProof resolution_proof(const ResolutionInputs& inputs, const std::vector<std::string>& headers,
                                 const std::timespec& read_started, platform::fs::KeptRecords* kept_offers);

// Drops from `kept_offers` the records of the library folders that are gone (added to `gone`): with the
// one record a folder keeps, they hold the live libraries only, however many come and go.
void forget_gone_offers(platform::fs::KeptRecords& kept_offers, std::vector<std::string>& gone);

// A digest of every file's path and version, in whatever order they come: what a record keeps in place of
// the versions themselves.
hash::Sha256Digest versions_digest(const std::vector<platform::fs::MemoInput>& inputs);
// The same of a walk's entries, with what each is.
hash::Sha256Digest versions_digest(const platform::fs::TreeIdentities& identities);

// The identities of the folders a resolution handed on (library and shim folders).
platform::fs::TreeIdentities resolution_output_identities(const std::vector<std::filesystem::path>& folders);

}  // namespace zarn::engine::libraries
