#!/usr/bin/env python3
"""Chooses the precompiled headers of the strict build and the sources that
use each.

A precompiled header hides no include a source forgot when every header it
names is one the source includes anyway: named in the source's own text or
in the text of a header it includes (followed to the end, the system's
headers too), in an #include line that no #if can leave out. So each source
may use only a header made of such headers, and the choice is which few to
build: one costs about two parses of its headers, and saves one parse in
every source that uses it.

usage: include_closure.py INPUT
  INPUT holds one item per line:
    root DIR                 the project's folder (its headers are named by
                             their path from here, as the sources name them)
    search DIR               a folder searched for <...> includes, in order
    restricted DIR           a folder whose headers need a library's
                             definitions: usable only where allowed
    allow GROUP DIR          a restricted folder that GROUP's holder may use
    source GROUP TARGET FILE a source, in a group of sources that can share
                             a precompiled header (same options)
    check GROUP TARGET FILE  a source that includes one project header to see
                             that it compiles on its own: it may find only
                             the system's headers precompiled
  Prints
    holder GROUP NAME H1,H2,...   a precompiled header to build, its headers
                                  as <name> or as a path from the root
    use NAME TARGET FILE          a source that uses it
    covered CHECK FILE            a check that FILE makes already: FILE
                                  begins with the check's header, and what
                                  it finds precompiled is only system
                                  headers that the header includes anyway
  Sources that gain from none are left out.

A header comes first, so it could still hide from a project header that a
source reads before including the header's own includes: the checks compile
every project header on its own, its system headers precompiled at most.
"""
import hashlib
import heapq
import os
import re
import sys

# Bytes of header text: a header is worth precompiling for a group when the
# parses it saves outweigh building it (about two parses, and a fixed cost).
BUILD_FACTOR = 2.0
FIXED_COST = 200_000
MOST_HOLDERS_PER_GROUP = 12

first_include = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
directive = re.compile(r'^\s*#\s*(include|if|ifdef|ifndef|elif|else|endif|define)\b\s*(.*)$')
spelled = re.compile(r'^([<"])([^>"]+)[>"]')
identifier = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# What a project header's #if may test without its content depending on a
# target's own definitions.
COMPILER_MACROS = {
    "defined", "__cplusplus", "__GNUC__", "__clang__", "__has_feature", "__has_include",
    "__SANITIZE_ADDRESS__", "__SANITIZE_THREAD__", "address_sanitizer", "thread_sanitizer",
    "TEST_ADDRESS_SANITIZER", "TEST_THREAD_SANITIZER", "__linux__",
}


def read_input(path):
    cfg = {"root": None, "search": [], "restricted": [], "allow": {}, "sources": [], "checks": set()}
    with open(path, encoding="utf-8") as f:
        for line in f:
            kind, _, rest = line.rstrip("\n").partition(" ")
            if kind == "root":
                cfg["root"] = os.path.normpath(rest)
            elif kind == "search":
                cfg["search"].append(os.path.normpath(rest))
            elif kind == "restricted":
                cfg["restricted"].append(os.path.normpath(rest))
            elif kind == "allow":
                group, _, folder = rest.partition(" ")
                cfg["allow"].setdefault(group, []).append(os.path.normpath(folder))
            elif kind in ("source", "check"):
                group, target, source = rest.split(" ", 2)
                cfg["sources"].append((group, target, os.path.normpath(source)))
                if kind == "check":
                    cfg["checks"].add(os.path.normpath(source))
    return cfg


def under(path, folder):
    return path == folder or path.startswith(folder + os.sep)


class Tree:
    """The include graph, read lazily: which files each file includes."""

    def __init__(self, cfg):
        self.root = cfg["root"]
        self.search = cfg["search"]
        self.edges = {}      # file -> [(spelling, file)]
        self.unsafe = {}     # file -> True when its content may depend on a target
        self.size = {}

    def resolve(self, quote, name, includer):
        bases = []
        if quote == '"':
            bases.append(os.path.dirname(includer))
            if under(includer, self.root):
                bases.append(self.root)
        bases.extend(self.search)
        for base in bases:
            candidate = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(candidate):
                return candidate
        return None

    def scan(self, path):
        if path in self.edges:
            return self.edges[path]
        found, depth, unsafe, guard, first = [], 0, False, None, True
        project = under(path, self.root)
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            text = ""
        self.size[path] = len(text)
        for line in text.splitlines():
            m = directive.match(line)
            if not m:
                continue
            word, rest = m.group(1), m.group(2)
            if first and word == "ifndef":
                guard = rest.split()[0] if rest.split() else None
                first = False
                depth += 1
                continue
            if guard is not None and word == "define" and depth == 1 and rest.split()[:1] == [guard]:
                # The include guard: what it encloses counts as unconditional.
                depth = 0
                guard = "done"
                continue
            first = False
            if word in ("if", "ifdef", "ifndef", "elif"):
                if project and set(identifier.findall(rest)) - COMPILER_MACROS:
                    unsafe = True
                if word != "elif":
                    depth += 1
            elif word == "endif":
                depth = max(0, depth - 1)
            elif word == "include" and depth == 0:
                s = spelled.match(rest)
                if not s:
                    continue
                target = self.resolve(s.group(1), s.group(2), path)
                if target is None:
                    if s.group(1) == '"':
                        unsafe = True  # generated or missing: not for a holder
                    continue
                found.append((s.group(1) + s.group(2) + (">" if s.group(1) == "<" else '"'), target))
        self.edges[path] = found
        self.unsafe[path] = unsafe
        return found

    def closure(self, path):
        seen, stack = set(), [path]
        while stack:
            p = stack.pop()
            if p in seen:
                continue
            seen.add(p)
            stack.extend(t for _, t in self.scan(p))
        return seen


def main():
    cfg = read_input(sys.argv[1])
    tree = Tree(cfg)
    root = cfg["root"]

    def usable(group, path):
        if under(path, root):
            return True
        for folder in cfg["restricted"]:
            if under(path, folder):
                return any(under(path, a) for a in cfg["allow"].get(group, []))
        return True

    # What each source includes, and the headers the project names itself
    # (only those are fit to name: a library's inner headers may not stand alone).
    closures = {}
    names = {}
    for _, _, source in cfg["sources"]:
        closures[source] = tree.closure(source)
    for files in closures.values():
        for f in files:
            if under(f, root):
                for spelling, t in tree.scan(f):
                    names.setdefault(t, spelling)

    header_closure = {}
    header_fit = {}

    def fit(group, header):
        key = (group, header)
        if key not in header_fit:
            c = header_closure.setdefault(header, tree.closure(header))
            header_fit[key] = all(usable(group, f) and not tree.unsafe.get(f, False) for f in c)
        return header_fit[key]

    weight_cache = {}

    def weight(headers):
        key = frozenset(headers)
        if key not in weight_cache:
            files = set()
            for h in headers:
                files |= header_closure[h]
            weight_cache[key] = sum(tree.size.get(f, 0) for f in files)
        return weight_cache[key]

    groups = {}
    for group, target, source in cfg["sources"]:
        groups.setdefault(group, []).append((target, source))

    precompiled = {}  # source -> the headers of the holder it uses
    for group in sorted(groups):
        members = groups[group]
        offered = []
        for target, source in members:
            own = {h for h in closures[source] if h in names and h != source and fit(group, h)}
            if source in cfg["checks"]:
                own = {h for h in own if not under(h, root)}
            offered.append(own)
        value = [0] * len(members)

        def gain(headers):
            w = weight(headers)
            users = [i for i, own in enumerate(offered) if headers <= own]
            return sum(max(0, w - value[i]) for i in users) - (BUILD_FACTOR * w + FIXED_COST), users

        def common(users):
            shared = None
            for i in users:
                shared = set(offered[i]) if shared is None else shared & offered[i]
            return frozenset(shared or ())

        # A candidate for each header: every header that all the sources
        # including it include too. A chosen one offers narrower groups of
        # its sources the same way.
        heap, tried = [], set()

        def offer(users):
            if len(users) < 2:
                return
            headers = common(users)
            if headers and headers not in tried:
                tried.add(headers)
                g, _ = gain(headers)
                if g > 0:
                    heapq.heappush(heap, (-g, sorted(headers), headers))

        having = {}
        for i, own in enumerate(offered):
            for h in own:
                having.setdefault(h, []).append(i)
        for h in sorted(having):
            offer(having[h])
        chosen = []
        while heap and len(chosen) < MOST_HOLDERS_PER_GROUP:
            _, _, headers = heapq.heappop(heap)
            g, users = gain(headers)
            if g <= 0:
                continue
            if heap and -heap[0][0] > g:
                heapq.heappush(heap, (-g, sorted(headers), headers))  # lazily re-ranked
                continue
            chosen.append(headers)
            w = weight(headers)
            for i in users:
                value[i] = max(value[i], w)
            narrower = {}
            for i in users:
                for h in offered[i] - headers:
                    narrower.setdefault(h, []).append(i)
            for h in sorted(narrower):
                offer(narrower[h])

        # Each source takes the widest holder it may use.
        uses = {}
        for i, (target, source) in enumerate(members):
            best = None
            for n, headers in enumerate(chosen):
                if headers <= offered[i] and (best is None or weight(headers) > weight(chosen[best])):
                    best = n
            if best is not None:
                uses.setdefault(best, []).append((target, source))
        for n, headers in enumerate(chosen):
            if len(uses.get(n, [])) < 2:
                continue
            # The project's headers first: one that forgot a system header
            # then fails here instead of finding it already included.
            ordered = sorted(headers, key=lambda h: (not under(h, root), names[h]))
            listed = [os.path.relpath(h, root) if under(h, root) else names[h] for h in ordered]
            # Named by its content: a build folder configured again never
            # takes a header precompiled from other headers for this one.
            name = f"{group}_{hashlib.sha1(','.join(listed).encode()).hexdigest()[:10]}"
            print(f"holder {group} {name} {','.join(listed)}")
            for target, source in uses[n]:
                print(f"use {name} {target} {source}")
                precompiled[source] = headers

    # A source whose first line includes a project header compiles that
    # header on its own, just as its check does, when it finds nothing
    # precompiled but system headers the header includes anyway: the check
    # is then made already.
    checked = {}  # header -> its check
    for _, _, source in cfg["sources"]:
        if source in cfg["checks"]:
            with open(source, encoding="utf-8") as f:
                m = first_include.match(f.readline())
            if m:
                checked[tree.resolve('"', m.group(1), source)] = source
    for _, _, source in cfg["sources"]:
        if source in cfg["checks"]:
            continue
        header = first_line_header(tree, source)
        if header not in checked:
            continue
        headers = precompiled.get(source, frozenset())
        files = header_closure.setdefault(header, tree.closure(header))
        # Nor may the header read a target's own definitions, which the
        # source's target could have and the check's not.
        if any(tree.unsafe.get(f, False) for f in files if under(f, root)):
            continue
        if all(not under(h, root) and h in files for h in headers):
            print(f"covered {checked[header]} {source}")


def first_line_header(tree, source):
    """The project header the source's first line of code includes, if it does."""
    try:
        with open(source, encoding="utf-8", errors="replace") as f:
            for line in f:
                text = line.strip()
                if not text or text.startswith("//"):
                    continue
                m = first_include.match(line)
                header = tree.resolve('"', m.group(1), source) if m else None
                return header if header and under(header, tree.root) else None
    except OSError:
        pass
    return None


if __name__ == "__main__":
    main()
