/*
 * Tells whether a link can be skipped, by comparing digests of its commands, inputs and outputs
 * with those kept from the last link. A record is stored as JSON and read back whole or not at
 * all. Its digests then serve as the `known` ones when the files are looked at again, which spares
 * reading files that kept their version. Apart from this, a check on the command lines decides
 * whether the conversions after the link may run side by side.
 */
#include "cli/compile/link_reuse.hpp"

#include <algorithm>

#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "engine/libraries/library_fs.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::cli::compile {

namespace {

json::Object versions_json(const KeptDigests& versions) {
    json::Object object;
    for (const auto& [name, version] : versions) {
        json::Object entry;
        entry.set("version", version_text(version.version));
        entry.set("digest", version.digest);
        object.set(name, std::move(entry));
    }
    return object;
}

// Null for an absent member and for one of another type alike. The pointer leads into `object`,
// which has to outlive it.
const std::string* string_member(const json::Object& object, std::string_view key) {
    const json::Value* value = object.find(key);
    return value && value->kind() == json::Kind::string ? &value->as_string() : nullptr;
}

// All or nothing: one malformed entry refuses the whole map, so a partly read list cannot pass for
// a complete one.
std::optional<KeptDigests> parse_versions(const json::Value* value) {
    if (!value || value->kind() != json::Kind::object) {
        return std::nullopt;
    }
    KeptDigests versions;
    for (const auto& [name, entry] : value->as_object()) {
        if (entry.kind() != json::Kind::object) {
            return std::nullopt;
        }
        const std::string* version = string_member(entry.as_object(), "version");
        const std::string* digest = string_member(entry.as_object(), "digest");
        auto parsed = version ? parse_version_text(*version) : std::nullopt;
        if (!parsed || !digest) {
            return std::nullopt;
        }
        versions.emplace(name, KeptDigest{std::move(*parsed), *digest});
    }
    return versions;
}

const KeptDigest* find_version(const KeptDigests& versions, const std::string& name) {
    const auto found = versions.find(name);
    return found == versions.end() ? nullptr : &found->second;
}

}  // namespace

std::string link_record_json(const LinkRecord& record) {
    json::Object document;
    document.set("commands", record.commands);
    document.set("inputs", versions_json(record.inputs));
    document.set("outputs", versions_json(record.outputs));
    document.set("sizeCommand", record.size_command);
    document.set("sizeOutput", record.size_output);
    return json::write(json::Value(std::move(document)), json::Layout::pretty_sorted);
}

std::optional<LinkRecord> parse_link_record(std::string_view text) {
    const auto document = json::parse(text);
    if (!document || document->kind() != json::Kind::object) {
        return std::nullopt;
    }
    const json::Object& object = document->as_object();
    const std::string* commands = string_member(object, "commands");
    const std::string* size_command = string_member(object, "sizeCommand");
    const std::string* size_output = string_member(object, "sizeOutput");
    auto inputs = parse_versions(object.find("inputs"));
    auto outputs = parse_versions(object.find("outputs"));
    // Empty strings and empty maps pass here; what counts is that each member is present and of
    // the right type.
    if (!commands || !size_command || !size_output || !inputs || !outputs) {
        return std::nullopt;
    }
    // The strings are copied, since the pointers lead into `document`, which ends with this
    // function.
    return LinkRecord{*commands, std::move(*inputs), std::move(*outputs), *size_command, *size_output};
}

// The same path is the key in `known`; a file not found there is handed on with a null pointer and
// gets its digest without help. A path listed twice gives one entry.
KeptDigests kept_digests(const std::vector<std::string>& files, const KeptDigests& known) {
    KeptDigests versions;
    for (const std::string& file : files) {
        versions.emplace(file, kept_digest(file, find_version(known, file)));
    }
    return versions;
}

KeptDigests link_outputs(const std::filesystem::path& build_folder, std::string_view project_name,
                          const KeptDigests& known) {
    // The dot keeps a project "x.ino" from claiming "x.ino2.elf".
    const std::string prefix = std::string(project_name) + ".";
    KeptDigests outputs;
    for (const auto& entry : engine::libraries::list_directory(build_folder)) {
        const std::string name = entry.filename().string();
        // The file check leaves out folders that carry the prefix, such as "x.ino.folder". The key
        // is the bare name, not the path, so `known` has to be keyed by name too.
        if (name.starts_with(prefix) && platform::fs::disk::is_file(entry)) {
            outputs.emplace(name, kept_digest(entry, find_version(known, name)));
        }
    }
    return outputs;
}

// Both maps are sorted by name, so entries can be compared in pairs, and maps of different sizes
// are unequal. A "missing" digest equals nothing, not even another "missing", so an absent file
// never counts as unchanged. Two empty maps are equal.
bool same_contents(const KeptDigests& a, const KeptDigests& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& left, const auto& right) {
        return left.first == right.first && left.second.digest == right.second.digest &&
               left.second.digest != "missing";
    });
}

bool link_is_current(const LinkRecord& record, std::string_view commands, const KeptDigests& inputs,
                     const std::filesystem::path& build_folder, std::string_view project_name) {
    // Without the test for empty outputs, a record without outputs would match a folder without
    // outputs. Listing the build folder and taking its digests comes last and is skipped once an
    // earlier condition fails.
    return record.commands == commands && !record.outputs.empty() && same_contents(record.inputs, inputs) &&
           same_contents(record.outputs, link_outputs(build_folder, project_name, record.outputs));
}

bool conversions_are_independent(const std::vector<std::vector<std::string>>& commands,
                                 std::string_view elf) {
    if (commands.size() < 2) {
        return false;
    }
    for (const auto& command : commands) {
        // Three words are the least that hold a program, the ELF file and an output; the size is
        // tested first because the index `size() - 2` relies on it.
        if (command.size() < 3 ||
            !std::filesystem::path(command.front()).filename().string().ends_with("objcopy") ||
            command[command.size() - 2] != elf || command.back() == elf) {
            return false;
        }
        // Looks for the bare file name anywhere in an argument, so ".e=x.ino.eep" counts as naming
        // "/b/x.ino.eep". A chance match merely makes the conversions run in order.
        const std::string output = std::filesystem::path(command.back()).filename().string();
        for (const auto& other : commands) {
            // Compares addresses, not words: two equal commands are still held against each other
            // and refused for writing the same file.
            if (&other != &command &&
                std::any_of(other.begin(), other.end(), [&output](const std::string& argument) {
                    return argument.find(output) != std::string::npos;
                })) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace zarn::cli::compile
