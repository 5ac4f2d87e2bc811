#!/usr/bin/env python3
"""Layering check: every component includes only its own headers and those of
the components it declares, directly or transitively.

Reads the `qor_library(NAME DEPS ...)` calls in src/**/CMakeLists.txt and
lib/**/CMakeLists.txt (the folder of each call owns the headers below it, down
to the next folder with a call of its own), builds the declared dependency
graph, fails on a cycle in it, then scans every `#include "..."` in each
component's .h/.cpp files and fails on an include of a component that is
neither the component itself nor among its declared transitive dependencies.
A folder without a call of its own whose sources a target names in SOURCES
belongs to that target. Test and benchmark binaries (`qor_test` and
`qor_benchmark` under tests/ and bench/) and the fuzz targets (their DEPS in
fuzz/targets.cmake, with the fuzz/ headers they include) are checked the same
way against what they link. The other programs under tests/ (the fuzz corpus
replays and seed maker, tools) are not checked.

Run: python3 scripts/check_layering.py [ROOT]   (exit status 1 on a violation)
"""
import os
import re
import sys

CALL = re.compile(r"\b(qor_library|qor_test|qor_benchmark)\s*\(([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
KEYWORDS = {"DEPS", "SOURCES"}
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".ipp", ".inc")


def parse_call(body):
    words = body.split()
    name, lists, mode = words[0], {"DEPS": [], "SOURCES": []}, None
    for w in words[1:]:
        if w in KEYWORDS:
            mode = w
        elif mode:
            lists[mode].append(w)
    return name, lists["DEPS"], lists["SOURCES"]


def source_folders(text, words, here, root):
    """The folders (relative to ROOT) of a SOURCES list: file names, and
    variables set by file(GLOB VAR ...) in the same CMakeLists.txt."""
    globs = {m.group(1): m.group(2).split() for m in
             re.finditer(r"file\(\s*GLOB(?:_RECURSE)?\s+(\w+)\s+([^)]*)\)", text)}
    items = []
    for w in words:
        m = re.fullmatch(r"\$\{(\w+)\}", w)
        items.extend(globs.get(m.group(1), []) if m else [w])
    folders = set()
    for w in items:
        if w in ("CONFIGURE_DEPENDS", "RELATIVE") or "${" in w.replace("${CMAKE_CURRENT_SOURCE_DIR}", "").replace(
                "${CMAKE_SOURCE_DIR}", ""):
            continue
        w = w.replace("${CMAKE_CURRENT_SOURCE_DIR}", here).replace("${CMAKE_SOURCE_DIR}", root)
        path = w if os.path.isabs(w) else os.path.join(here, w)
        folders.add(os.path.relpath(os.path.dirname(os.path.normpath(path)), root))
    return folders


def read_components(root):
    """Returns ({folder: name}, {name: deps}, {name: folder}, {test name: (folder, deps)}).

    A folder belongs to the target whose call it holds; a folder without a call
    whose sources a target names in SOURCES belongs to that target."""
    owners, deps, folder_of, tests, borrowed = {}, {}, {}, {}, {}
    for top in ("lib", "src", "tests", "bench"):
        for d, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            if "CMakeLists.txt" not in files:
                continue
            rel = os.path.relpath(d, root)
            with open(os.path.join(d, "CMakeLists.txt"), encoding="utf-8") as f:
                text = re.sub(r"#[^\n]*", "", f.read())
            for kind, body in CALL.findall(text):
                name, ds, srcs = parse_call(body)
                if kind == "qor_library" and top in ("lib", "src"):
                    owners[rel] = name
                    deps[name] = ds
                    folder_of[name] = rel
                    for folder in source_folders(text, srcs, d, root):
                        if folder != rel:
                            borrowed[folder] = name
                elif kind in ("qor_test", "qor_benchmark"):
                    tests[name] = (rel, ds)
    for folder, name in borrowed.items():
        owners.setdefault(folder, name)
    return owners, deps, folder_of, tests


def find_cycles(deps):
    """One cycle (a list of names, first == last) per strongly connected part
    of the declared graph that has one."""
    index, low, on, stack, parts, counter = {}, {}, set(), [], [], [0]

    def strong(n):  # Tarjan; the graph is small, recursion depth is fine
        index[n] = low[n] = counter[0]
        counter[0] += 1
        stack.append(n)
        on.add(n)
        for m in deps.get(n, ()):
            if m not in deps:
                continue
            if m not in index:
                strong(m)
                low[n] = min(low[n], low[m])
            elif m in on:
                low[n] = min(low[n], index[m])
        if low[n] == index[n]:
            part = set()
            while True:
                m = stack.pop()
                on.discard(m)
                part.add(m)
                if m == n:
                    break
            if len(part) > 1 or n in deps.get(n, ()):
                parts.append(part)

    for n in sorted(deps):
        if n not in index:
            strong(n)
    cycles = []
    for part in parts:
        first = min(part)
        # Shortest way back to `first` inside the part (breadth first).
        back, todo = {first: None}, [first]
        while todo:
            n = todo.pop(0)
            for m in sorted(deps.get(n, ())):
                if m == first:
                    path = [n]
                    while back[path[-1]] is not None:
                        path.append(back[path[-1]])
                    cycles.append(list(reversed(path)) + [first])
                    todo = []
                    break
                if m in part and m not in back:
                    back[m] = n
                    todo.append(m)
    return sorted(cycles)


def closure(deps, start):
    seen, todo = set(), list(start)
    while todo:
        n = todo.pop()
        if n in seen:
            continue
        seen.add(n)
        todo.extend(deps.get(n, ()))
    return seen


def owner_of(path, owners):
    """The component whose folder holds PATH (deepest folder wins)."""
    d = os.path.dirname(path)
    while d and d != ".":
        if d in owners:
            return owners[d]
        d = os.path.dirname(d)
    return None


def resolve(root, including_dir, inc):
    for base in (including_dir, "src", "lib"):
        p = os.path.normpath(os.path.join(base, inc))
        if os.path.isfile(os.path.join(root, p)):
            return p
    return None


def check_file(root, rel, name, allowed, owners, errors, follow=None):
    """Checks the includes of REL for NAME. With FOLLOW (a folder), headers of
    that folder that belong to no component are checked for NAME as well."""
    todo, seen = [rel], set()
    while todo:
        rel = todo.pop()
        if rel in seen:
            continue
        seen.add(rel)
        rel_d = os.path.dirname(rel)
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for lineno, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(root, rel_d, m.group(1))
                if target is None:
                    continue
                owner = owner_of(target, owners)
                if owner is None:
                    if follow and target.startswith(follow + os.sep):
                        todo.append(target)
                    continue
                if owner in allowed:
                    continue
                errors.append(f"{rel}:{lineno}: {name} includes \"{m.group(1)}\" of "
                              f"{owner}, which {name} does not depend on "
                              f"(upward or undeclared edge; declare it in DEPS or move the code down)")


def check_folder(root, folder, name, allowed, owners, stop_at, errors):
    for d, dirs, files in os.walk(os.path.join(root, folder)):
        rel_d = os.path.relpath(d, root)
        # A nested folder with its own target is checked on its own.
        dirs[:] = sorted(x for x in dirs if os.path.join(rel_d, x) not in stop_at)
        for fn in sorted(files):
            if fn.endswith(SOURCE_EXT):
                check_file(root, os.path.join(rel_d, fn), name, allowed, owners, errors)


def fuzz_targets(root):
    """{fuzz target: deps} from fuzz/targets.cmake (set(QOR_FUZZ_DEPS_<t> ...))."""
    path = os.path.join(root, "fuzz", "targets.cmake")
    if not os.path.isfile(path):
        return {}
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"#[^\n]*", "", f.read())
    return {m.group(1): m.group(2).split()
            for m in re.finditer(r"set\(\s*QOR_FUZZ_DEPS_(\w+)\s+([^)]*)\)", text)}


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    owners, deps, folder_of, tests = read_components(root)
    errors = []
    for cycle in find_cycles(deps):
        errors.append("dependency cycle in the declared DEPS: " + " -> ".join(cycle))
    stop_at = set(owners)
    for folder, name in sorted(owners.items()):
        check_folder(root, folder, name, closure(deps, [name]), owners, stop_at, errors)
    test_folders = {folder for folder, _ in tests.values()}
    for name in sorted(tests):
        folder, ds = tests[name]
        allowed = closure(deps, ds)
        check_folder(root, folder, name, allowed, owners,
                     test_folders - {folder}, errors)
    fuzz = fuzz_targets(root)
    for name in sorted(fuzz):
        rel = os.path.join("fuzz", name + "_fuzz.cpp")
        if os.path.isfile(os.path.join(root, rel)):
            check_file(root, rel, "fuzz_" + name, closure(deps, fuzz[name]), owners, errors, follow="fuzz")
    for e in errors:
        print("layering: " + e, file=sys.stderr)
    if errors:
        print(f"layering: {len(errors)} violation(s)", file=sys.stderr)
        return 1
    print(f"layering: {len(deps)} components, {len(tests)} test and benchmark targets, "
          f"{len(fuzz)} fuzz targets: no upward edge, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
