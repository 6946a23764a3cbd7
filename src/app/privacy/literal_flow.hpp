#pragma once

#include <cstddef>
#include <cstdint>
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

// Where a literal goes in code, read as the compiler reads it: the places (names, members, keys) it is
// given, through whatever joins, copies, holds or decodes it, a function's parameters and results, a
// macro's, and what an expression is made of in the end. One rule: what reaches a credential position
// or a secret's name is a secret, however far it came.

// Every call written in a text (`WiFi.begin(`, `strcpy(`): its receiver, if any, and its function.
Result<std::vector<regex::Match>> calls_in(std::string_view text);

// One argument of a call: its text and the contents of the literals it is made of, if it is only that.
struct Argument {
    std::string_view text;
    Spans literals;
    bool only_literals = false;
};

// A function or a macro with parameters the text defines: where it is written (its parameters and
// body), its parameters' names and whether each hands a write back to its argument (a reference, a
// pointer, an array, every parameter of a macro).
struct Scope {
    std::string name;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<std::string> parameters;
    std::vector<bool> writes_back;
    std::set<std::string, std::less<>> locals;  // its parameters and the names it declares
    std::vector<std::size_t> given;             // the expressions given to places inside it
};

// What the rules find in one text, and what they know of it. Places are gathered once; each is then
// followed at most once for each mark, so the cost is linear in the text.
struct Finder {
    explicit Finder(std::string_view text);

    std::string_view text;
    LiteralMap literals;
    std::vector<regex::Match> calls;
    Spans spans;
    // Where a literal flows: the expressions each place is given (`that = "..."`, `word += ...`,
    // `strcpy(buf, ...)`, an initialiser's element, `#define AP "..."`, an argument to a parameter, a
    // `return` to its function's result), by where they start.
    std::map<std::string, std::vector<std::size_t>, std::less<>> given;
    // Places that hold whatever other places hold, their members too: a parameter its argument's, a
    // reference's argument what the function wrote to it, `Net copy = home`.
    std::map<std::string, std::vector<std::string>, std::less<>> aliases;
    std::vector<Scope> scopes;  // in the order they are written, none inside another
    // The calls of each function or macro the text defines, by where their arguments open.
    std::map<std::string, std::vector<std::size_t>, std::less<>> calls_of;
    // Where the body of each macro without parameters starts (`#define CREDS "Home", "..."`): one that
    // holds a list stands for that many arguments where it is used.
    std::map<std::string, std::size_t, std::less<>> object_macros;
    // The places handed to a call the text does not define, which may write them (`unseal(word, seed)`).
    std::map<std::string, std::vector<std::size_t>, std::less<>> handed_on;

    void add(Spans found) { spans.insert(spans.end(), found.begin(), found.end()); }
    // `place` takes the expression at `expression`; `local` counts it among what the function it lies
    // in gives (what a library object is handed is not).
    void give(std::string place, std::size_t expression, bool local = true);
    void alias(std::string place, std::string held);

    // Marks as `mark` every literal the expression [begin, end) is made of, as far as a value carries
    // them: its own, also inside a call such as a decode, what every place it reads was given, what a
    // function it calls returns. Whether any literal was reached.
    bool mark_value(std::size_t begin, std::size_t end, std::string_view mark);
    // The same for what a place holds; a member or key given nothing of its own is read as the whole it
    // is part of.
    bool mark_place(const std::string& key, std::string_view mark);
    // `mark_value` for a credential position, an argument of the call whose arguments open at `call`:
    // where the flow cannot be read to its end, what might reach it is marked too.
    bool mark_credential(std::size_t begin, std::size_t end, std::string_view mark, std::size_t call);

    // The key of the place written at `at`: a name with its members and literal keys, a qualifier
    // (`net::`) only naming where it lives, a function's parameter or local name kept apart as its own.
    std::string place_at(std::size_t at) const;
    // The arguments of the call whose parenthesis opens before `at`; none when the call does not close
    // within a statement of reasonable length.
    std::optional<std::vector<Argument>> arguments_of(std::size_t at);
    // Where the expression that starts at `at` ends.
    std::size_t expression_end(std::size_t at);

    // The function or macro `at` lies in, if any.
    const Scope* scope_at(std::size_t at) const;
    Scope* scope_at(std::size_t at);
    // Whether the text was too tangled to read within the work a text of its size may take.
    bool exhausted() const { return m_work > m_budget || m_too_deep; }

private:
    std::string scoped(std::size_t at, std::string key) const;
    std::optional<std::vector<Argument>> split_arguments(std::size_t at, std::size_t end);
    std::size_t past_condition(std::size_t at, std::size_t end);
    void opaque(std::size_t at, std::string_view mark);
    bool written_elsewhere(const std::string& key) const;
    bool spend(std::size_t work) { return (m_work += work) <= m_budget; }

    // The closing bracket of each opening one, by the opening's position.
    static constexpr std::uint32_t k_unclosed = UINT32_MAX;
    std::vector<std::uint32_t> m_closes;
    // What each place reached, once followed, for each mark, as a credential or not.
    std::map<std::string, bool, std::less<>> m_marked[4];
    std::set<std::size_t> m_opaque[2];
    std::size_t m_credential_call = std::string_view::npos;  // the call a credential is read for
    std::size_t m_work = 0;
    std::size_t m_budget = 0;
    std::size_t m_depth = 0;  // places being followed, one inside another
    bool m_too_deep = false;

    friend std::size_t matching(const Finder& finder, std::size_t open);
};

// Where literals flow, gathered before any rule asks: the functions and macros the text defines,
// assignments and `+=` (a declaration's initialiser, element by element as well), `#define`, the calls
// that write their destination, the arguments of every call to a function the text defines, and its
// `return`s.
Result<void> find_flows(Finder& finder);

// A place named for a secret (`passwords`, `cred.pass`, `creds["password"]`, a parameter `pass`, the
// result of `getPassword()`): whatever it was given is a secret.
void find_secret_places(Finder& finder);

}  // namespace zarn::app::privacy
