#!/usr/bin/env python3
"""Groups a program's or library's source files into batches that compile as one translation unit.

Input (a file named by the first argument): lines of "<target>\t<absolute source path>". A second
argument names a file that keeps what was read of each file, for the next run.
Output (standard output): lines of "<target>\t<batch number>\t<absolute source path>" for every file
that shares its batch with another; a file left alone is not listed and compiles on its own.

Files compiled together see each other's file-local names: a helper of one file's anonymous namespace
could silently win the overload resolution of a call in another, or hide a name the other meant. So a
file joins a batch only where no name it declares for the files after it (anything in an anonymous
namespace, a static, a namespace-scope constant, a using-declaration, a namespace alias) is named
unqualified by another file of the batch, or by a project header that file includes, unless both declare
it alike. A file that leaks names or macros to the files after it (a using-directive other than for
literals, a #define) stays alone.
"""

import functools
import os
import pickle
import re
import sys

BATCH_SIZE = 8
# The project's include folders, as its targets name them.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE_FOLDERS = (os.path.join(ROOT, "src"), ROOT)
_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)

_TOKEN = re.compile(
    r"""(?P<directive>^[ \t]*#(?:[^\n]*\\\n)*[^\n]*)"""
    r"""|(?P<raw>(?:u8|[uUL])?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)")"""
    r"""|(?P<string>(?:u8|[uUL])?"(?:[^"\\\n]|\\.)*")"""
    r"""|(?P<char>(?:u8|[uUL])?'(?:[^'\\\n]|\\.)+')"""
    r"""|(?P<comment>//[^\n]*|/\*.*?\*/)"""
    r"""|(?P<number>\.?\d(?:[\w.']|[eEpP][+-])*)"""
    r"""|(?P<ident>[A-Za-z_]\w*)"""
    r"""|(?P<op>::|->|\[\[|\]\]|\S)""",
    re.S | re.M)
_IDENTIFIER = re.compile(r"[A-Za-z_]")


def tokens(text):
    """The file's tokens without comments and preprocessor lines; a literal is one empty string token."""
    out = []
    for match in _TOKEN.finditer(text):
        kind = match.lastgroup
        if kind in ("directive", "comment"):
            continue
        out.append('""' if kind in ("raw", "delim", "string", "char") else match.group(0))
    return out


def _skip_angles(toks, i):
    """The index after a template parameter list that starts at toks[i] == '<'."""
    depth = 0
    while i < len(toks):
        if toks[i] == "<":
            depth += 1
        elif toks[i] == ">":
            depth -= 1
            if depth == 0:
                return i + 1
        elif toks[i] in ("{", ";"):
            return i
        i += 1
    return i


def declared_names(statement):
    """The names a namespace-scope declaration introduces, or an empty list."""
    toks = list(statement)
    # Attributes and template heads say nothing of the name.
    cleaned, i = [], 0
    while i < len(toks):
        if toks[i] == "[[":
            while i < len(toks) and toks[i] != "]]":
                i += 1
            i += 1
            continue
        if toks[i] == "template" and i + 1 < len(toks) and toks[i + 1] == "<":
            i = _skip_angles(toks, i + 1)
            continue
        cleaned.append(toks[i])
        i += 1
    toks = cleaned
    if not toks:
        return []
    if re.fullmatch(r"[A-Z][A-Z0-9_]*", toks[0]) and len(toks) > 1 and toks[1] == "(":
        # A macro's use, such as a test's definition: its names are the macro's own.
        return []
    if toks[0] == "using":
        if len(toks) > 1 and toks[1] == "namespace":
            return []
        names = [t for t in toks[1:] if _IDENTIFIER.match(t)]
        return [toks[1]] if len(toks) > 2 and toks[2] == "=" else names[-1:]
    if toks[0] == "namespace":
        return []
    for keyword in ("struct", "class", "union", "enum"):
        if keyword in toks[:3]:
            at = toks.index(keyword) + 1
            if keyword == "enum" and at < len(toks) and toks[at] in ("class", "struct"):
                at += 1
            names = [toks[at]] if at < len(toks) and _IDENTIFIER.match(toks[at]) else []
            if keyword == "enum" and "{" in toks and toks[toks.index(keyword) + 1] not in ("class", "struct"):
                body = toks[toks.index("{") + 1:]
                names += [t for j, t in enumerate(body) if _IDENTIFIER.match(t) and
                          (j == 0 or body[j - 1] == ",")]
            return names
    # A function or a variable: the name just before its parameters, initializer or end.
    last = None
    for j, tok in enumerate(toks):
        if tok == "operator":
            return ["operator" + "".join(toks[j + 1:j + 3])]
        if tok in ("(", "=", "{", ";", "["):
            break
        if _IDENTIFIER.match(tok):
            last = tok
    return [last] if last else []


class Unit:
    """What one file declares for the files after it, and the names it and its headers use unqualified."""

    def __init__(self, path, declared, mentioned):
        self.path = path
        self.declared = declared
        self.mentioned = mentioned

    def disturbs(self, other):
        """Whether a name this file declares could change what a name of the other file means."""
        return any(name in other.mentioned and other.declared.get(name) != meaning
                   for name, meaning in self.declared.items())


def unqualified_names(toks):
    """The identifiers that name lookup could resolve to another file's names: a member or a name after
    "::" is looked up in its class or namespace only."""
    return (tok for j, tok in enumerate(toks)
            if _IDENTIFIER.match(tok) and (j == 0 or toks[j - 1] not in ("::", ".", "->")))


class Facts:
    """What a file says for the plan, kept between runs while the file's size and write time hold."""

    def __init__(self, cache_file=None):
        self.cache_file = cache_file
        self.known = {}
        if cache_file and os.path.exists(cache_file):
            try:
                with open(cache_file, "rb") as stored:
                    self.known = pickle.load(stored)
            except (OSError, pickle.PickleError, EOFError, AttributeError):
                self.known = {}

    def of(self, path):
        """(declared names or None when the file must compile alone, unqualified names, included files)."""
        status = os.stat(path)
        stamp = (status.st_mtime_ns, status.st_size, status.st_ino)
        kept = self.known.get(path)
        if kept and kept[0] == stamp:
            return kept[1]
        with open(path, encoding="utf-8", errors="replace") as source:
            text = source.read()
        facts = read_facts(path, text)
        self.known[path] = (stamp, facts)
        return facts

    @functools.lru_cache(maxsize=None)
    def header_names(self, path):
        """Every unqualified name of a project header and of the project headers it includes."""
        _, names, includes = self.of(path)
        found = set(names)
        for included in includes:
            found |= self.header_names(included)
        return frozenset(found)

    def save(self):
        if self.cache_file:
            temporary = self.cache_file + ".new"
            with open(temporary, "wb") as stored:
                pickle.dump(self.known, stored)
            os.replace(temporary, self.cache_file)


def _project_includes(path, text):
    found = []
    for name in _INCLUDE.findall(text):
        for folder in (os.path.dirname(path),) + INCLUDE_FOLDERS:
            candidate = os.path.normpath(os.path.join(folder, name))
            if os.path.isfile(candidate):
                found.append(candidate)
                break
    return found


def read_unit(path, facts):
    """The file's unit, or None when the file must compile alone."""
    declared, names, includes = facts.of(path)
    if declared is None:
        return None
    # A name is mentioned by the file or by a project header it includes: a header the file is the first
    # of its batch to include is read after the earlier files' names.
    mentioned = set(names)
    for included in includes:
        mentioned |= facts.header_names(included)
    return Unit(path, {name: meaning or path for name, meaning in declared.items()}, mentioned)


def read_facts(path, text):
    """The file's declared names (None when it must compile alone), its unqualified names and includes."""
    toks = tokens(text)
    return _declared(text, toks), frozenset(unqualified_names(toks)), _project_includes(path, text)


def _declared(text, toks):
    """The names the file declares for the files after it, or None when it must compile alone."""
    if re.search(r"^[ \t]*#[ \t]*define\b", text, flags=re.M):
        return None
    names = {}
    # A stack of scopes: "named" and "anonymous" namespaces, "other" braces (bodies, classes, lists).
    scopes = ["named"]
    statement = []
    i = 0
    while i < len(toks):
        tok = toks[i]
        scope = scopes[-1]
        at_namespace = scope in ("named", "anonymous")
        if at_namespace and tok == "namespace":
            j = i + 1
            while j < len(toks) and toks[j] not in ("{", ";", "="):
                j += 1
            if j < len(toks) and toks[j] == "{":
                inner = "anonymous" if j == i + 1 or scope == "anonymous" else "named"
                if toks[i + 1:j] == ["inline"]:
                    inner = scope
                scopes.append(inner)
                statement = []
                i = j + 1
                continue
        if tok == "{":
            if at_namespace:
                statement.append(tok)
            scopes.append("other")
        elif tok == "}":
            closed = scopes.pop() if len(scopes) > 1 else "named"
            if closed != "other":
                statement = []
            elif scopes[-1] in ("named", "anonymous"):
                statement.append(tok)
                # A function's or a class's body ends its declaration unless a declarator follows.
                if "(" in statement or not (i + 1 < len(toks) and toks[i + 1] not in (";", "}")):
                    _record(statement, scopes[-1], names)
                    statement = []
        elif at_namespace:
            if tok == ";":
                if statement and statement[0] == "using" and len(statement) > 1 and statement[1] == "namespace":
                    if not statement[-1].endswith("literals"):
                        return None
                _record(statement, scope, names)
                statement = []
            else:
                statement.append(tok)
        elif scope == "other" and scopes[-2] in ("named", "anonymous"):
            statement.append(tok)
        i += 1
    return names


def _record(statement, scope, names):
    """Adds the names of one namespace-scope declaration that a file compiled after it would see.

    A using-declaration or namespace alias means the same in every file that has the same one, so its
    meaning is its text; any other name means something of its own file."""
    if not statement:
        return
    if statement[0] in ("using", "namespace") and len(statement) > 1 and statement[1] != "namespace":
        if statement[0] == "namespace" and "=" not in statement:
            return
        for name in declared_names(statement) if statement[0] == "using" else [statement[1]]:
            names[name] = " ".join(statement)
        return
    ends = [statement.index(t) for t in ("(", "=", "{", ";") if t in statement]
    first = min(ends) if ends else len(statement)
    is_function = first < len(statement) and statement[first] == "("
    head = statement[:first]
    if scope == "named":
        # Only what has internal linkage: a static, or a constant that is neither inline nor extern.
        if "inline" in head or "extern" in head:
            return
        if "static" not in head and (is_function or not ({"const", "constexpr"} & set(head))):
            return
    for name in declared_names([t for t in statement if t != "static"]):
        names[name] = None


def plan(sources, facts):
    """Batches of the files in their given order: each file goes into the first batch it can join."""
    batches = []
    for source in sources:
        unit = read_unit(source, facts)
        if unit is None:
            continue
        for batch in batches:
            if len(batch) < BATCH_SIZE and not any(unit.disturbs(other) or other.disturbs(unit) for other in batch):
                batch.append(unit)
                break
        else:
            batches.append([unit])
    return [[unit.path for unit in batch] for batch in batches if len(batch) > 1]


def main():
    targets = {}
    with open(sys.argv[1], encoding="utf-8") as manifest:
        for line in manifest:
            target, _, source = line.rstrip("\n").partition("\t")
            if source:
                targets.setdefault(target, []).append(source)
    facts = Facts(sys.argv[2] if len(sys.argv) > 2 else None)
    for target, sources in targets.items():
        for number, files in enumerate(plan(sources, facts)):
            for source in files:
                print(f"{target}\t{number}\t{source}")
    facts.save()


if __name__ == "__main__":
    main()
