#!/usr/bin/env python3
"""Chooses for each source the precompiled header it may use.

A source "includes" a header when its own text, or the text of a header of
the project it includes (followed to the end), names it in an #include line
outside any #if block. A precompiled header made of such headers hides no
include the source forgot: the source would see each of them anyway.

usage: include_closure.py ROOT SOURCES NAME=HEADERS [NAME=HEADERS ...]
  Prints "NAME SOURCE" for each source that includes every header of a set,
  naming the first such set given; sources that qualify for none are left
  out. SOURCES is a ';'-separated list (a CMake list) of absolute paths,
  HEADERS a ','-separated one, each as written between the angle brackets
  or, for the project's own headers, as its path from ROOT.
"""
import os
import re
import sys

root, sources = sys.argv[1], sys.argv[2].split(";")
sets = []
for arg in sys.argv[3:]:
    name, _, headers = arg.partition("=")
    sets.append((name, set(h for h in headers.split(",") if h)))
directive = re.compile(r'^\s*#\s*(include|if|ifdef|ifndef|endif)\b\s*([<"]([^>"]+)[>"])?')
cache = {}


def named(path):
    """The system headers and the project headers `path` includes itself."""
    if path not in cache:
        system, project, depth = set(), [], 0
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = directive.match(line)
                    if not m:
                        continue
                    if m.group(1).startswith("if"):
                        depth += 1
                    elif m.group(1) == "endif":
                        depth = max(0, depth - 1)
                    elif depth == 0 and m.group(3):
                        if m.group(2).startswith("<"):
                            system.add(m.group(3))
                        else:
                            for base in (root, os.path.dirname(path)):
                                candidate = os.path.normpath(os.path.join(base, m.group(3)))
                                if os.path.isfile(candidate):
                                    project.append(candidate)
                                    break
        except OSError:
            pass
        cache[path] = (system, project)
    return cache[path]


for source in sources:
    if not source:
        continue
    seen, found, stack = set(), set(), [source]
    while stack:
        path = stack.pop()
        if path in seen:
            continue
        seen.add(path)
        if path != source:
            found.add(os.path.relpath(path, root))
        system, project = named(path)
        found |= system
        stack.extend(project)
    for name, wanted in sets:
        if wanted <= found:
            print(name, source)
            break
