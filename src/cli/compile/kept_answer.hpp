#pragma once

// A tool's answer kept for other build folders with the proof of what it was made from: while the words
// that decided it (its command, the tools it ran) are the same and every file it read is as it was, running
// the tool again gives the same answer, so a build may take the kept one instead.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/first_looks.hpp"

namespace zarn::cli::compile {

// What stands for the build folder and the sketch's folder in what the build cache keeps for every build
// folder and every copy of a sketch.
inline constexpr std::string_view k_build_path_placeholder = "{zarn.build.path}";
inline constexpr std::string_view k_sketch_folder_placeholder = "{zarn.sketch.path}";

// The folders a kept answer names by placeholders, so that any build folder and any copy of the sketch
// match.
struct AnswerPlaces {
    std::string build_path;
    std::string sketch_folder;

    std::string placed(std::string text) const;
    std::string unplaced(std::string text) const;
};

struct KeptAnswer {
    std::vector<std::string> files;  // placed
    std::string proof;               // empty for an answer kept without one, which only serves as a guess
    std::string answer;  // kept with the sketch's folder placed: a path in it that names the build folder
                         // came from the tool's input, whose text decides the entry
};

// The text of an entry keeping `answer`, made from `files` (placed, as the tool named them) and decided by
// `words`, with the proof of those files; none when one cannot be vouched for. A file of the build folder
// is vouched for by its content, as the build wrote it before the tool ran and every new folder gives it
// a new identity; any other file by its identity once it had settled before the tool's run began
// (`read_started`).
std::optional<std::string> proven_answer_text(const AnswerPlaces& places, const std::vector<std::string>& words,
                                              std::vector<std::string> files, std::string_view answer,
                                              const std::timespec& read_started);

// The text of an entry keeping `answer` without a proof: a guess for a later build to confirm.
std::string guessed_answer_text(const AnswerPlaces& places, std::string_view answer);

// The answer an entry keeps; none for a text that is not an entry's.
std::optional<KeptAnswer> read_kept_answer(const AnswerPlaces& places, std::string_view text);

// Whether a run of the tool decided by `words` would give the kept answer now: each file as the build's
// `looks` saw it, since the build's steps check kept answers that name the same headers.
bool answer_proven(const AnswerPlaces& places, const std::vector<std::string>& words, const KeptAnswer& kept,
                   platform::fs::FirstLooks& looks);

}  // namespace zarn::cli::compile
