#!/usr/bin/env python3
"""Prints the sources that include every given header themselves.

A source "includes" a header when its own text, or the text of a header of
the project it includes (followed to the end), names it in an #include line
outside any #if block. A precompiled header made of such headers hides no
include the source forgot: the source would see each of them anyway.

usage: include_closure.py ROOT HEADERS SOURCES
  HEADERS and SOURCES are ';'-separated lists (CMake lists); headers as
  written between the angle brackets, sources as absolute paths.
"""
import os
import re
import sys

root, wanted, sources = sys.argv[1], set(sys.argv[2].split(";")), sys.argv[3].split(";")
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
        system, project = named(path)
        found |= system
        stack.extend(project)
    if wanted <= found:
        print(source)
