/*
 * Turns a tool's answer into the text of a cache entry, reads it back, and decides whether the
 * kept answer still holds. The writing side digests the deciding words, the state of the files and
 * the answer, and stores that digest beside the file list; the checking side computes it again
 * through the same `proof_of` and compares. Both sides must therefore hash the same bytes in the
 * same order, and a change to what is hashed makes proofs kept before it fail. Folder paths become
 * placeholders on the way in and real paths again on the way out.
 */
#include "cli/compile/kept_answer.hpp"

#include <algorithm>

#include "base/hash/sha256.hpp"
#include "base/text/split.hpp"
#include "engine/libraries/library_fs.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::cli::compile {

namespace {

constexpr std::string_view k_header = "zarn-kept-answer-v1\n";
constexpr std::string_view k_end = "end\n";
constexpr std::size_t k_max_build_file_bytes = 16u * 1024 * 1024;

// The length goes in first so that neighbouring texts cannot run together: "ab" then "c" hashes
// differently from "a" then "bc".
void feed(hash::Sha256& hash, std::string_view text) {
    hash.update_u64_le(text.size());
    hash.update(text);
}

// Adds what vouches for a file the tool read; false when nothing does. A check takes the version the
// build's `looks` saw; a keep (`read_started`) looks now, once the tool has read the file.
bool add_file_state(hash::Sha256& hash, const AnswerPlaces& places, const std::string& file,
                    const std::timespec* read_started, platform::fs::FirstLooks* looks) {
    const std::string path = places.unplaced(file);
    // The test is on the placed name, before the placeholder is replaced, so only names that
    // `placed` marked as the build folder's are judged by content. They are read at each call,
    // even when `looks` is given.
    if (file.starts_with(k_build_path_placeholder)) {
        const auto text = engine::libraries::read_file_bounded(path, k_max_build_file_bytes);
        hash.update_u64_le(text ? 1 : 0);
        if (text) {
            feed(hash, *text);
        }
        return text.has_value();
    }
    const auto version =
        looks ? looks->version(path) : platform::fs::file_version(path, platform::fs::FinalLink::follow);
    platform::fs::hash_version(hash, version);
    // A check needs no settling test: a changed or vanished file already alters the digest through
    // its version. A keep refuses a file that is missing or had not settled when the tool started.
    return read_started == nullptr || (version && platform::fs::settled_for_reuse(*version, *read_started));
}

// The digest of the words, the state of every file and the answer; none when a file cannot be vouched for.
std::optional<std::string> proof_of(const AnswerPlaces& places, const std::vector<std::string>& words,
                                    const std::vector<std::string>& files, std::string_view placed_answer,
                                    const std::timespec* read_started, platform::fs::FirstLooks* looks) {
    hash::Sha256 hash;
    feed(hash, k_header);
    hash.update_u64_le(words.size());
    for (const std::string& word : words) {
        feed(hash, places.placed(word));
    }
    // The count marks where the words end and the files begin, so a text moved from one list to
    // the other changes the digest.
    hash.update_u64_le(files.size());
    for (const std::string& file : files) {
        feed(hash, file);
        if (!add_file_state(hash, places, file, read_started, looks)) {
            return std::nullopt;
        }
    }
    feed(hash, placed_answer);
    return hash.finish_hex();
}

// Only the sketch's folder is replaced here. `answer_proven` applies this again to the expanded
// answer, so it has to yield the very text that was hashed when the answer was kept.
std::string placed_answer(const AnswerPlaces& places, std::string_view answer) {
    return text::replace_all(std::string(answer), places.sketch_folder, k_sketch_folder_placeholder);
}

}  // namespace

std::string AnswerPlaces::placed(std::string text) const {
    // The build folder goes first because it may lie inside the sketch's. With the sketch at /s
    // and the build at /s/build, /s/build/x.h becomes {zarn.build.path}/x.h; the other order would
    // leave {zarn.sketch.path}/build/x.h, which `add_file_state` would judge by identity.
    text = text::replace_all(std::move(text), build_path, k_build_path_placeholder);
    return text::replace_all(std::move(text), sketch_folder, k_sketch_folder_placeholder);
}

std::string AnswerPlaces::unplaced(std::string text) const {
    text = text::replace_all(std::move(text), k_sketch_folder_placeholder, sketch_folder);
    return text::replace_all(std::move(text), k_build_path_placeholder, build_path);
}

std::optional<std::string> proven_answer_text(const AnswerPlaces& places, const std::vector<std::string>& words,
                                              std::vector<std::string> files, std::string_view answer,
                                              const std::timespec& read_started) {
    // The digest depends on the order of the files, and a check hashes them in the order stored,
    // so they are sorted and stripped of duplicates before both the proof and the text are made.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    // Each file takes one line of the entry, so a name with a line break could not be read back.
    if (std::ranges::any_of(files, [](const std::string& file) { return file.find('\n') != std::string::npos; })) {
        return std::nullopt;
    }
    const std::string placed = placed_answer(places, answer);
    const auto proof = proof_of(places, words, files, placed, &read_started, nullptr);
    if (!proof) {
        return std::nullopt;
    }
    std::string text(k_header);
    for (const std::string& file : files) {
        text += "file\t" + file + "\n";
    }
    text += "proof\t" + *proof + "\n";
    text += k_end;
    // The answer comes last, after the end line, and so needs no escaping whatever it contains.
    return text + placed;
}

std::string guessed_answer_text(const AnswerPlaces& places, std::string_view answer) {
    return placed_answer(places, answer);
}

std::optional<KeptAnswer> read_kept_answer(const AnswerPlaces& places, std::string_view text) {
    KeptAnswer kept;
    // A text without the header is taken whole as an answer with an empty proof, which is the form
    // `guessed_answer_text` writes.
    if (text.starts_with(k_header)) {
        text.remove_prefix(k_header.size());
        while (!text.empty() && !text.starts_with(k_end)) {
            const std::size_t end = text.find('\n');
            const std::string_view line = text.substr(0, end);
            // A last line without a line break empties the text, which ends the loop and lets the
            // test for the end line reject the cut entry.
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            if (line.starts_with("file\t")) {
                kept.files.emplace_back(line.substr(5));
            } else if (line.starts_with("proof\t")) {
                kept.proof = line.substr(6);
            }
        }
        if (!text.starts_with(k_end)) {
            return std::nullopt;
        }
        text.remove_prefix(k_end.size());
    }
    kept.answer = text::replace_all(std::string(text), k_sketch_folder_placeholder, places.sketch_folder);
    return kept;
}

bool answer_proven(const AnswerPlaces& places, const std::vector<std::string>& words, const KeptAnswer& kept,
                   platform::fs::FirstLooks& looks) {
    return !kept.proof.empty() && proof_of(places, words, kept.files, placed_answer(places, kept.answer),
                                           nullptr, &looks) == kept.proof;
}

}  // namespace zarn::cli::compile
