#!/usr/bin/env python3
"""Which precompiled header each source may use without it hiding an include
it forgot (cmake/include_closure.py), on a small tree written here."""
import os
import subprocess
import sys
import tempfile

script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "include_closure.py")
files = {
    # Names both headers through a header of the project, two levels down.
    "lib/deep.h": "#pragma once\n#include <QWidget>\n",
    "lib/form.h": '#pragma once\n#include "lib/deep.h"\n#include <string>\n',
    "lib/form.cpp": '#include "lib/form.h"\n',
    # Names <string> only where an #if may leave it out.
    "lib/guarded.cpp": "#include <QWidget>\n#if defined(X)\n#include <string>\n#endif\n",
    # A header beside the source, named relative to the source's folder.
    "lib/near.h": "#pragma once\n#include <string>\n",
    "lib/near.cpp": '#include <QWidget>\n#include "near.h"\n',
    # Forgot <string>: a unity batch or a wider header would supply it.
    "lib/forgot.cpp": "#include <QWidget>\nstd::string s;\n",
    # A header included in a cycle ends the walk.
    "lib/a.h": '#pragma once\n#include "lib/b.h"\n',
    "lib/b.h": '#pragma once\n#include "lib/a.h"\n#include <string>\n#include <QWidget>\n',
    "lib/cycle.cpp": '#include "lib/a.h"\n',
}
with tempfile.TemporaryDirectory() as root:
    for name, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(root, name), "w", encoding="utf-8") as f:
            f.write(text)
    sources = [os.path.join(root, n) for n in files if n.endswith(".cpp")]
    # The first set a source qualifies for names its header; a project header
    # counts by its path, reached directly or through another.
    out = subprocess.run([sys.executable, script, root, ";".join(sources), "wide=QWidget,string,lib/deep.h",
                          "small=QWidget,string"],
                         capture_output=True, text=True, check=True, timeout=60).stdout.splitlines()
    got = sorted((line.split(" ", 1)[0], os.path.relpath(line.split(" ", 1)[1], root)) for line in out)
    want = [("small", "lib/cycle.cpp"), ("small", "lib/near.cpp"), ("wide", "lib/form.cpp")]
    if got != want:
        print(f"qualified {got}, expected {want}")
        sys.exit(1)
print("ok")
