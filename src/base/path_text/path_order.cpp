/*
 * Orders lists of paths by keys taken from their text and moves paths from one root to another.
 * The list sorts share sort_by_key, which takes each key once, while the order_ functions build
 * their keys anew for every comparison. Containment is decided by below, component by component,
 * so "/library" does not count as lying under "/lib".
 */
#include "base/path_text/path_order.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"

namespace zarn::path_text {

namespace fs = std::filesystem;

namespace {

// The part of `path` below `base`, component-wise; none when it lies elsewhere.
std::optional<fs::path> below(const fs::path& path, const fs::path& base) {
    auto position = path.begin();
    for (const fs::path& component : base) {
        // A base with a trailing separator, such as "/old/", ends in an empty component that has
        // no counterpart in the path.
        if (component.empty()) {
            continue;
        }
        if (position == path.end() || *position != component) {
            return std::nullopt;
        }
        ++position;
    }
    fs::path rest;
    for (; position != path.end(); ++position) {
        // Dropping empty components keeps a trailing separator out of the result: "/lib/a/" below
        // "/lib" gives "a".
        if (!position->empty()) {
            rest /= *position;
        }
    }
    return rest;
}

std::string folded(const fs::path& path) {
    return text::to_ascii_lowercase(path_to_text(path));
}

enum class Repeats { keep, drop };

// Stable sort by `key`, computed once for each path; with `drop` only the first of equal keys stays.
template <class Key>
void sort_by_key(std::vector<fs::path>& paths, Key key, Repeats repeats = Repeats::keep) {
    using KeyType = decltype(key(paths.front()));
    // KeyType comes from an unevaluated decltype, so an empty list never really calls front().
    std::vector<std::pair<KeyType, fs::path>> keyed;
    keyed.reserve(paths.size());
    for (fs::path& path : paths) {
        KeyType sort_key = key(path);
        keyed.emplace_back(std::move(sort_key), std::move(path));
    }
    // Compares the keys alone; the paths themselves take no part, so equal keys keep their input
    // order.
    std::ranges::stable_sort(keyed, {}, &std::pair<KeyType, fs::path>::first);
    if (repeats == Repeats::drop) {
        // Equal keys are neighbours after the sort, and the stable order makes the survivor the
        // one that came first in the input.
        keyed.erase(std::unique(keyed.begin(), keyed.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    keyed.end());
        // Shrinks the list to the survivors; its elements were moved from and are filled again
        // below.
        paths.resize(keyed.size());
    }
    for (std::size_t index = 0; index < keyed.size(); ++index) {
        paths[index] = std::move(keyed[index].second);
    }
}

}  // namespace

std::string relative_forward_slash_text(const fs::path& base, const fs::path& path) {
    const auto rest = below(path, base);
    return to_forward_slash_path(rest ? *rest : path);
}

bool order_paths_ascii_folded(const fs::path& a, const fs::path& b) {
    // The tuples hold references to the temporaries from folded, which live until the whole
    // comparison is done.
    return std::forward_as_tuple(folded(a), a.native()) < std::forward_as_tuple(folded(b), b.native());
}

void sort_entries_by_folded_name(std::vector<fs::path>& paths) {
    sort_by_key(paths, [](const fs::path& path) {
        // For "/l/b/Zeta.h" the key is {"zeta.h", "/l/b/Zeta.h"}: the full text only decides
        // between entries of equal folded name.
        return std::pair{folded(path.filename()), to_forward_slash_path(path)};
    });
}

void sort_by_forward_slash_text(std::vector<fs::path>& paths) {
    sort_by_key(paths, [](const fs::path& path) { return to_forward_slash_path(path); });
}

void sort_unique_by_forward_slash_text(std::vector<fs::path>& paths) {
    sort_by_key(paths, [](const fs::path& path) { return to_forward_slash_path(path); }, Repeats::drop);
}

bool order_paths_by_relative_text(const fs::path& base, const fs::path& a, const fs::path& b) {
    // The full text breaks ties: with base "/lib", both "/lib/a" and the relative path "a" have
    // the text "a".
    return std::forward_as_tuple(relative_forward_slash_text(base, a), to_forward_slash_path(a)) <
           std::forward_as_tuple(relative_forward_slash_text(base, b), to_forward_slash_path(b));
}

std::vector<fs::path> rebase_paths(const std::vector<fs::path>& paths, const fs::path& old_root,
                                   const fs::path& new_root) {
    std::vector<fs::path> rebased;
    for (const fs::path& path : paths) {
        if (const auto rest = below(path, old_root)) {
            // An empty rest means the path is old_root itself. Appending it would add a trailing
            // separator and turn "/new" into "/new/".
            rebased.push_back(rest->empty() ? new_root : new_root / *rest);
        }
    }
    return rebased;
}

}  // namespace zarn::path_text
