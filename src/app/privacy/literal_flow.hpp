#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/privacy/literals.hpp"
#include "base/error/error.hpp"
#include "base/regex/regex.hpp"

namespace zarn::app::privacy {

// Where a literal goes in code: the places (names, members, keys) it is given, through whatever joins,
// copies, holds or decodes it, and what an expression is made of in the end. One rule: what reaches a
// credential position or a secret's name is a secret, however far it came.

// Every call written in a text (`WiFi.begin(`, `strcpy(`): its receiver, if any, and its function.
Result<std::vector<regex::Match>> calls_in(std::string_view text);

// What the rules find in one text, and what they know of it.
struct Finder {
    std::string_view text;
    LiteralMap literals;
    std::vector<regex::Match> calls;
    Spans spans;
    // Where a literal flows: the expressions each place is given (`that = "..."`, `word += ...`,
    // `strcpy(buf, ...)`, an initialiser's element, `#define AP "..."`), by where they start.
    std::map<std::string, std::vector<std::size_t>, std::less<>> given;

    void add(Spans found) { spans.insert(spans.end(), found.begin(), found.end()); }

    void give(std::string place, std::size_t expression) {
        if (!place.empty()) {
            given[std::move(place)].push_back(expression);
        }
    }

    // The literals an expression is made of, as far as a value carries them: its own (also inside a call
    // such as a decode), and what every place it reads was given (`word`, `net.c_str()`, `creds["k"]`).
    Spans value_of(std::size_t begin, std::size_t end) const;
    // What a place was given; a member or key given nothing of its own is read as the whole it is part of.
    Spans value_of_place(std::string_view key) const;

private:
    using Seen = std::set<std::string, std::less<>>;

    Spans value_of(std::size_t at, std::size_t end, Seen& seen) const;
    Spans value_of_place(std::string_view key, Seen& seen) const;
};

// One argument of a call: its text and the contents of the literals it is made of, if it is only that.
struct Argument {
    std::string_view text;
    Spans literals;
    bool only_literals = false;
};

// The arguments of the call whose parenthesis opens before `at`; none when the call does not close
// within a statement of reasonable length.
std::optional<std::vector<Argument>> call_arguments(std::string_view text, std::size_t at);

// Where literals flow, gathered before any rule asks: assignments and `+=` (a declaration's
// initialiser, element by element as well), `#define`, and the calls that write their destination.
Result<void> find_flows(Finder& finder);

// A place named for a secret (`passwords`, `cred.pass`, `creds["password"]`): whatever it was given is
// a secret.
void find_secret_places(Finder& finder);

}  // namespace zarn::app::privacy
