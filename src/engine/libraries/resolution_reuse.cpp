#include "engine/libraries/resolution_reuse.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "base/json/codec.hpp"
#include "engine/libraries/block_packages.hpp"
#include "engine/libraries/busio.hpp"
#include "engine/libraries/library_context.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "engine/libraries/resolution_pipeline.hpp"
#include "engine/libraries/search_roots.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

namespace {

// Deeper than any walk of the library stage looks (64 levels below a library folder's own).
constexpr std::size_t k_whole_tree = 72;

// The folders directly in `folder` (itself resolved when it is a link; no links among them), by name;
// none when it cannot be listed.
std::optional<std::vector<stdfs::path>> sorted_folders(const stdfs::path& folder) {
    std::vector<platform::fs::EntryIdentity> listed =
        platform::fs::walk_tree(folder, {.depth = 1, .links = platform::fs::WalkLinks::follow});
    if (listed.front().kind != platform::fs::WalkKind::folder || listed.front().unlisted) {
        return std::nullopt;
    }
    std::vector<stdfs::path> folders;
    for (auto entry = listed.begin() + 1; entry != listed.end(); ++entry) {
        if (entry->kind == platform::fs::WalkKind::folder && !entry->link) {
            folders.emplace_back(std::move(entry->path));
        }
    }
    return folders;
}

// Where the walks of folders of libraries are kept, and when the reads began.
struct FolderWalks {
    std::timespec read_started;
    platform::fs::KeptRecords* kept;
};

// A folder of libraries, whole, with where its entries lie.
void add_library_folder(ResolutionInputs& inputs, const stdfs::path& folder, const FolderWalks& walks) {
    const std::size_t first = inputs.identities.entries().size();
    // Of most libraries only the names count (what they offer): their other files are looked at once a
    // library can change the answer.
    const bool whole = inputs.identities.add_kept_tree(
        folder, k_whole_tree, "library-folder", is_library_metadata_name, walks.read_started, walks.kept);
    inputs.library_folders.push_back({first, inputs.identities.entries().size(), whole});
}

// The board's platform folders: the installed versions, each version's properties and its libraries.
void add_board_platform(ResolutionInputs& inputs, const stdfs::path& toolchain_root,
                        const fqbn::BoardTarget& board, const FolderWalks& walks) {
    const stdfs::path hardware = toolchain_root / "packages" / board.package() / "hardware" / board.architecture();
    inputs.identities.add_tree(hardware, 1);
    for (const stdfs::path& version : sorted_folders(hardware).value_or(std::vector<stdfs::path>{})) {
        for (const char* name : {"boards.txt", "platform.txt", "boards.local.txt", "platform.local.txt"}) {
            inputs.identities.add_tree(version / name, 0);
        }
        add_library_folder(inputs, version / "libraries", walks);
    }
}

// Whether anything is at `path`, or it cannot be told (which then is recorded).
bool holds_entry(const stdfs::path& path) {
    struct stat status {};
    return platform::fs::disk::look(path.c_str(), status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// The data root's own candidate roots: its library folders whole, the Arduino CLI configuration, and
// each folder's "lib" folder where there is one (other entries of the data root are no input).
void add_data_root(ResolutionInputs& inputs, const stdfs::path& data_root, const FolderWalks& walks) {
    const std::optional<std::vector<stdfs::path>> folders = sorted_folders(data_root);
    if (!folders) {
        inputs.identities.add_tree(data_root, 0);
        return;
    }
    for (const stdfs::path& folder : *folders) {
        const stdfs::path name = folder.filename();
        if (name == "libraries" || name == "board-package-libraries") {
            add_library_folder(inputs, folder, walks);
        } else if (holds_entry(folder / "lib")) {
            // Only an existing "lib" folder is a candidate root: the data root's other folders come and go
            // with the application's own records.
            add_library_folder(inputs, folder / "lib", walks);
        }
    }
    inputs.identities.add_tree(data_root / "arduino-cli.yaml", 0);
}

// What a library offers the stage's choice: the names it can be found by.
struct LibraryOffer {
    // Every entry's name as a header is matched by it.
    std::set<std::string> file_names;
    // Every folder's name key, and the names and ids its metadata gives.
    std::set<std::string> names;
    // The names of the headers its metadata declares.
    std::set<std::string> includes;
    std::vector<std::string> dependencies;
    bool busio = false;
    // A link, a folder not listed or an entry not looked at: what is behind it is not known.
    bool unseen = false;
};

using Entries = std::vector<const platform::fs::EntryIdentity*>;

// The entries with their versions: a file the walk listed without looking at it is looked at now.
std::vector<platform::fs::MemoInput> memo_inputs(const Entries& entries) {
    std::vector<platform::fs::MemoInput> inputs;
    inputs.reserve(entries.size());
    for (const platform::fs::EntryIdentity* entry : entries) {
        inputs.push_back({entry->path, platform::fs::FinalLink::refuse,
                          entry->looked_at() ? entry->version
                                             : platform::fs::file_version(entry->path, platform::fs::FinalLink::refuse)});
    }
    return inputs;
}

LibraryOffer read_offer(const Entries& entries) {
    LibraryOffer offer;
    std::set<stdfs::path> described;
    for (const platform::fs::EntryIdentity* entry : entries) {
        const stdfs::path path = entry->path;
        offer.unseen = offer.unseen || entry->link || entry->unlisted || entry->kind == platform::fs::WalkKind::missing;
        offer.file_names.insert(header_basename_key(path.filename().native()));
        if (entry->kind == platform::fs::WalkKind::folder) {
            offer.names.insert(lowercase_path_key(path.filename().native()));
            offer.busio = offer.busio || is_busio_named_folder(path);
        }
        offer.busio = offer.busio || has_busio_file_name(path);
        if (is_library_metadata_name(path.filename().native())) {
            described.insert(path.parent_path());
        }
    }
    for (const stdfs::path& folder : described) {
        LibraryMetadata metadata = read_library_metadata(folder);
        for (const std::optional<std::string>& name : {metadata.name, metadata.id}) {
            if (name) {
                offer.names.insert(*name);
            }
        }
        for (const std::string& include : metadata.includes) {
            offer.includes.insert(header_basename_key(include));
        }
        std::move(metadata.dependencies.begin(), metadata.dependencies.end(), std::back_inserter(offer.dependencies));
    }
    return offer;
}

std::size_t offer_bytes(const LibraryOffer& offer) {
    std::size_t bytes = 0;
    for (const std::set<std::string>* texts : {&offer.file_names, &offer.names, &offer.includes}) {
        for (const std::string& text : *texts) {
            bytes += sizeof(text) + text.size() + 32;  // a set's node around it
        }
    }
    for (const std::string& dependency : offer.dependencies) {
        bytes += sizeof(dependency) + dependency.size();
    }
    return bytes;
}

// An offer as the record of offers holds it.
struct OfferDocument {
    std::vector<std::string> file_names;
    std::vector<std::string> names;
    std::vector<std::string> includes;
    std::vector<std::string> dependencies;
    bool busio = false;
    bool unseen = false;
};

const json::Record<OfferDocument>& json_record(json::Tag<OfferDocument>) {
    static const json::Record<OfferDocument> record{
        "OfferDocument",
        {json::member<&OfferDocument::file_names>("fileNames"), json::member<&OfferDocument::names>("names"),
         json::member<&OfferDocument::includes>("includes"),
         json::member<&OfferDocument::dependencies>("dependencies"), json::member<&OfferDocument::busio>("busio"),
         json::member<&OfferDocument::unseen>("unseen")}};
    return record;
}

std::string offer_text(const LibraryOffer& offer) {
    return json::serialize(OfferDocument{{offer.file_names.begin(), offer.file_names.end()},
                                         {offer.names.begin(), offer.names.end()},
                                         {offer.includes.begin(), offer.includes.end()},
                                         offer.dependencies,
                                         offer.busio,
                                         offer.unseen});
}

std::optional<LibraryOffer> offer_from_text(const std::string& text) {
    const Result<OfferDocument> document = json::read_document<OfferDocument>(text, json::Utf8Check::strings_taken);
    if (!document) {
        return std::nullopt;
    }
    return LibraryOffer{{document->file_names.begin(), document->file_names.end()},
                        {document->names.begin(), document->names.end()},
                        {document->includes.begin(), document->includes.end()},
                        document->dependencies,
                        document->busio,
                        document->unseen};
}

// What an offer is read from: the library's own entry, its folders and its metadata files. A name added,
// removed or renamed anywhere in it moves the version of the folder it is in, so the other files' versions
// need not be looked at (an edit of their content changes no name).
Entries offer_entries(const Entries& entries) {
    Entries read_from{entries.front()};
    for (auto entry = entries.begin() + 1; entry != entries.end(); ++entry) {
        const std::string_view path = (*entry)->path;
        if ((*entry)->kind == platform::fs::WalkKind::folder ||
            is_library_metadata_name(path.substr(path.rfind('/') + 1))) {
            read_from.push_back(*entry);
        }
    }
    return read_from;
}

constexpr std::string_view k_offer_key = "library-offer:";

// The library folder a record of `kept_offers` is for: its key is the memo's, a newline, then the digest
// of the versions.
std::string_view offer_record_folder(std::string_view record_key) {
    if (!record_key.starts_with(k_offer_key)) {
        return {};
    }
    record_key.remove_prefix(k_offer_key.size());
    return record_key.substr(0, record_key.rfind('\n'));
}

// The offer of the library whose entries these are: kept while none of the entries it is read from
// changes, in the process's memo and, for the next process, in `kept_offers` under the digest of the
// same versions, one record per library folder.
std::shared_ptr<const LibraryOffer> offer_of(const Entries& entries,
                                             const std::function<const Entries&()>& whole,
                                             const std::timespec& read_started,
                                             platform::fs::KeptRecords* kept_offers) {
    const std::string& folder = entries.front()->path;
    const std::string key = std::string(k_offer_key) + folder;
    std::vector<platform::fs::MemoInput> inputs = memo_inputs(offer_entries(entries));
    if (auto kept = platform::fs::file_memo().find<LibraryOffer>(key, inputs)) {
        return kept;
    }
    const std::string record_key = key + "\n" + hash::to_hex(versions_digest(inputs));
    std::optional<std::string> recorded = kept_offers != nullptr ? kept_offers->find(record_key) : std::nullopt;
    std::optional<LibraryOffer> read = recorded ? offer_from_text(*recorded) : std::nullopt;
    if (read) {
        // Nothing was read from the entries: the versions they were looked at with still stand for it.
        auto offer = std::make_shared<const LibraryOffer>(std::move(*read));
        const std::vector<std::optional<platform::fs::FileVersion>> versions =
            platform::fs::carried_versions(inputs);
        platform::fs::file_memo().keep(key, std::move(inputs), versions, read_started, *offer,
                                       offer_bytes(*offer));
        return offer;
    }
    auto offer = std::make_shared<const LibraryOffer>(read_offer(whole()));
    if (platform::fs::file_memo().keep(key, std::move(inputs), read_started, *offer, offer_bytes(*offer)) &&
        kept_offers != nullptr) {
        // What the folder held before stands for nothing now: a library reinstalled there adds no record.
        kept_offers->forget_if([&](const std::string& kept) { return offer_record_folder(kept) == folder; });
        kept_offers->keep(record_key, offer_text(*offer), {});
    }
    return offer;
}

}  // namespace

void forget_gone_offers(platform::fs::KeptRecords& kept_offers, std::vector<std::string>& gone) {
    kept_offers.forget_if([&gone](const std::string& kept) {
        std::string folder(offer_record_folder(kept));
        if (platform::fs::disk::is_folder(folder)) {
            return false;
        }
        gone.push_back(std::move(folder));
        return true;
    });
}

namespace {

// Whether the two sets share a name: the smaller one is looked up in the larger.
bool meets(const std::set<std::string>& names, const std::set<std::string>& wanted) {
    const auto& [fewer, more] = names.size() < wanted.size() ? std::tie(names, wanted) : std::tie(wanted, names);
    return std::ranges::any_of(fewer, [&more](const std::string& name) { return more.contains(name); });
}

// A library (or loose file) directly in a folder of libraries: its path and its entries, without the files
// listed by name where its folder's walk came without them.
struct LibraryEntries {
    // Where the entries come from.
    enum class Source {
        // The folder's walk, whole.
        folder,
        // The folder's walk, without the files listed by name.
        folder_without_names,
        // A walk of the library made again, not among the folder's entries.
        walked_again,
    };
    std::string path;
    Entries entries;
    Source source = Source::folder;
};

// The walks made again to have every name, where their entries live while the proof is made.
using WalkedAgain = std::deque<platform::fs::TreeIdentities>;

// Every entry of the walk of `path` made now, as a folder's walk takes it.
const std::vector<platform::fs::EntryIdentity>& walk_again(WalkedAgain& walked, const std::string& path,
                                                           std::size_t level_limit) {
    walked.emplace_back().add_tree(path, level_limit, is_library_metadata_name);
    return walked.back().entries();
}

// The library's entries made by a walk of its own now, where they are not (`always`) or where the folder's
// walk came without the files listed by name (`where_names_lack`).
enum class WalkAgain { where_names_lack, always };
const Entries& whole_entries(LibraryEntries& library, WalkedAgain& walked,
                             WalkAgain again = WalkAgain::where_names_lack) {
    if (library.source == LibraryEntries::Source::folder_without_names ||
        (again == WalkAgain::always && library.source == LibraryEntries::Source::folder)) {
        library.entries.clear();
        // One level less than its folder's walk: the library is the first level below it.
        for (const platform::fs::EntryIdentity& entry : walk_again(walked, library.path, k_whole_tree - 1)) {
            library.entries.push_back(&entry);
        }
        library.source = LibraryEntries::Source::walked_again;
    }
    return library.entries;
}

// The libraries of a folder of libraries, by name; none when the folder is to be proven whole: it could
// not be listed, it is a link, it is itself a library (its metadata is in it) or the libraries of a
// block package (which come along together).
std::optional<std::vector<LibraryEntries>> libraries_in(const std::vector<platform::fs::EntryIdentity>& entries,
                                                        std::size_t first, std::size_t end) {
    const platform::fs::EntryIdentity& folder = entries[first];
    if (folder.kind != platform::fs::WalkKind::folder || folder.link || folder.unlisted ||
        is_block_library_root(stdfs::path(folder.path).parent_path())) {
        return std::nullopt;
    }
    std::map<std::string_view, Entries> by_name;
    for (std::size_t index = first + 1; index < end; ++index) {
        const std::string_view below = entries[index].relative_to(folder.path);
        const std::string_view name = below.substr(0, below.find('/'));
        if (entries[index].level == 1 && is_library_metadata_name(name)) {
            return std::nullopt;
        }
        by_name[name].push_back(&entries[index]);
    }
    std::vector<LibraryEntries> libraries;
    for (auto& [name, library] : by_name) {
        libraries.push_back({folder.path + "/" + std::string(name), std::move(library)});
    }
    return libraries;
}

// Marks the libraries that can change a resolution for `headers`: first by what they provide, then,
// until nothing more is marked, those a marked one depends on by name.
std::vector<bool> libraries_that_count(const std::vector<std::shared_ptr<const LibraryOffer>>& offers,
                                       const std::vector<std::string>& headers) {
    std::set<std::string> wanted;
    for (const std::string& header : headers) {
        wanted.insert(header_basename_key(header));
    }
    std::vector<bool> counts(offers.size(), false);
    std::set<std::string> depended;
    const auto mark = [&](std::size_t index) {
        counts[index] = true;
        depended.insert(offers[index]->dependencies.begin(), offers[index]->dependencies.end());
    };
    for (std::size_t index = 0; index < offers.size(); ++index) {
        const LibraryOffer& offer = *offers[index];
        if (offer.unseen || offer.busio || meets(offer.file_names, wanted) || meets(offer.includes, wanted)) {
            mark(index);
        }
    }
    for (bool marked = true; marked;) {
        marked = false;
        for (std::size_t index = 0; index < offers.size(); ++index) {
            if (!counts[index] && meets(offers[index]->names, depended)) {
                mark(index);
                marked = true;
            }
        }
    }
    return counts;
}

}  // namespace

std::string resolution_reuse_key(const LibraryContext& context, const LibraryRequest& request,
                                 const std::vector<std::string>& headers) {
    std::string key = fmt::format(
        "{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n", static_cast<int>(request.command), request.board.text(),
        request.resolved.text(), request.board_key, request.toolchain_root.native(), context.data_root.native(),
        context.desktop_data_root ? context.desktop_data_root->native() : std::string("-"),
        request.extra_library ? request.extra_library->native() : std::string("-"),
        static_cast<int>(request.phase_markers));
    // Which headers the compiler finds decides which are looked for among the libraries.
    if (const std::shared_ptr<const CompilerSearch>& search = request.compiler_search) {
        for (const auto* folders : {&search->folders.quoted, &search->folders.angled}) {
            for (const stdfs::path& folder : *folders) {
                key += folder.native();
                key.push_back('\0');
            }
            key += '\n';
        }
    } else {
        key += "no compiler search\n";
    }
    for (const std::string& header : headers) {
        key += header;
        key.push_back('\0');
    }
    return key;
}

ResolutionInputs resolution_inputs(LibraryContext& context, const LibraryRequest& request,
                                   const std::timespec& read_started) {
    const FolderWalks walks{read_started, &context.kept_walks};
    ResolutionInputs inputs;
    add_data_root(inputs, context.data_root, walks);
    if (context.desktop_data_root) {
        add_library_folder(
            inputs, *context.desktop_data_root / "Zarn" / "boards" / request.board_key / "libraries", walks);
    }
    if (request.toolchain_root != context.data_root) {
        add_data_root(inputs, request.toolchain_root, walks);
    }
    for (const stdfs::path& root : user_sketchbook_libraries_root(request.toolchain_root)) {
        add_library_folder(inputs, root, walks);
    }
    add_board_platform(inputs, request.toolchain_root, request.resolved, walks);
    if (request.extra_library) {
        // The folder the caller names counts whole.
        inputs.identities.add_tree(*request.extra_library, k_whole_tree);
    }
    return inputs;
}

ResolutionProof resolution_proof(const ResolutionInputs& inputs, const std::vector<std::string>& headers,
                                 const std::timespec& read_started, platform::fs::KeptRecords* kept_offers) {
    const std::vector<platform::fs::EntryIdentity>& entries = inputs.identities.entries();
    std::vector<bool> proven(entries.size(), true);
    WalkedAgain walked;
    // What is proven of the walks made again.
    Entries proven_again;
    std::vector<LibraryEntries> libraries;
    for (const ResolutionInputs::LibraryFolder& folder : inputs.library_folders) {
        std::optional<std::vector<LibraryEntries>> in_folder =
            libraries_in(entries, folder.first, folder.end);
        std::fill(proven.begin() + static_cast<std::ptrdiff_t>(folder.first),
                  proven.begin() + static_cast<std::ptrdiff_t>(folder.end), false);
        if (!in_folder) {
            // Proven whole, so every file counts: walked again, as a library that counts is.
            for (const platform::fs::EntryIdentity& entry :
                 walk_again(walked, entries[folder.first].path, k_whole_tree)) {
                proven_again.push_back(&entry);
            }
            continue;
        }
        for (LibraryEntries& library : *in_folder) {
            library.source =
                folder.whole ? LibraryEntries::Source::folder : LibraryEntries::Source::folder_without_names;
            libraries.push_back(std::move(library));
        }
    }
    std::vector<std::shared_ptr<const LibraryOffer>> offers;
    offers.reserve(libraries.size());
    for (LibraryEntries& library : libraries) {
        offers.push_back(offer_of(
            library.entries, [&]() -> const Entries& { return whole_entries(library, walked); }, read_started,
            kept_offers));
    }
    const std::vector<bool> counts = libraries_that_count(offers, headers);
    ResolutionProof result;
    for (std::size_t index = 0; index < libraries.size(); ++index) {
        LibraryEntries& library = libraries[index];
        if (!counts[index]) {
            result.passed_over.insert(library.path);
            continue;
        }
        // Proven by a walk of its own made now, whichever walk of its folder named it (a whole one made in
        // this process or one kept without the deeper names): the proof is the same in every process.
        const Entries& all = whole_entries(library, walked, WalkAgain::always);
        proven_again.insert(proven_again.end(), all.begin(), all.end());
    }
    // Trees that overlap record a path twice: it is proven once.
    std::unordered_set<std::string_view> seen;
    Entries proof;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (proven[index] && seen.insert(entries[index].path).second) {
            proof.push_back(&entries[index]);
        }
    }
    for (const platform::fs::EntryIdentity* entry : proven_again) {
        if (seen.insert(entry->path).second) {
            proof.push_back(entry);
        }
    }
    result.inputs = memo_inputs(proof);
    return result;
}

hash::Sha256Digest versions_digest(const std::vector<platform::fs::MemoInput>& inputs) {
    std::vector<const platform::fs::MemoInput*> by_path;
    by_path.reserve(inputs.size());
    for (const platform::fs::MemoInput& input : inputs) {
        by_path.push_back(&input);
    }
    std::ranges::sort(by_path, {}, &platform::fs::MemoInput::path);
    hash::Sha256 digest;
    for (const platform::fs::MemoInput* input : by_path) {
        digest.update_u64_le(input->path.size());
        digest.update(input->path);
        platform::fs::hash_version(digest, input->version);
    }
    return digest.finish();
}

hash::Sha256Digest versions_digest(const platform::fs::TreeIdentities& identities) {
    hash::Sha256 digest;
    for (const platform::fs::EntryIdentity& entry : identities.entries()) {
        digest.update_u64_le(entry.path.size());
        digest.update(entry.path);
        platform::fs::hash_version(digest, entry.version);
        digest.update_u64_le(static_cast<std::uint64_t>(entry.kind) | (entry.link ? 0x100U : 0U) |
                             (entry.unlisted ? 0x200U : 0U));
    }
    return digest.finish();
}

platform::fs::TreeIdentities resolution_output_identities(const std::vector<stdfs::path>& folders) {
    platform::fs::TreeIdentities identities;
    for (const stdfs::path& folder : folders) {
        identities.add_tree(folder, k_whole_tree);
    }
    return identities;
}

}  // namespace zarn::engine::libraries
