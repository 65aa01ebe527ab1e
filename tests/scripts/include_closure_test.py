#!/usr/bin/env python3
"""Which precompiled headers the strict build makes, and which sources may
use each without it hiding an include they forgot (cmake/include_closure.py),
on a small tree written here."""
import os
import subprocess
import sys
import tempfile

script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "include_closure.py")


def pad(kilobytes):
    # Header text large enough to be worth precompiling.
    return ("// " + "x" * 97 + "\n") * (kilobytes * 10)


files = {
    # The system's headers: guarded, a forwarding one, an inner one no
    # source names, one included only under an #if.
    "sys/QWidget": '#include "qwidget.h"\n',
    "sys/qwidget.h": "#ifndef QWIDGET_H\n#define QWIDGET_H\n#include <string>\n" + pad(400) + "#endif\n",
    "sys/string": "#ifndef STRING_\n#define STRING_\n#include <bits/inner.h>\n" + pad(300) + "#endif\n",
    "sys/bits/inner.h": pad(100),
    "sys/vector": "#pragma once\n#if X\n#include <map>\n#endif\n" + pad(300),
    "sys/map": pad(2000),
    # A library's header, usable only where its library is linked.
    "lim/gtest.h": pad(3000),
    # The project's headers: two levels of them; one whose content depends
    # on a target's own definitions; one that includes a generated header.
    "proj/lib/form.h": '#pragma once\n#include <QWidget>\n#include "lib/deep.h"\n',
    "proj/lib/deep.h": "#pragma once\n#include <vector>\n" + pad(4000),
    "proj/lib/switch.h": "#pragma once\n#if defined(TARGET_FLAG)\nint flag;\n#endif\n#include <map>\n",
    "proj/lib/gen.h": '#pragma once\n#include "ui_gen.h"\n#include <map>\n',
    "proj/lib/a.cpp": '#include "lib/form.h"\n',
    "proj/lib/b.cpp": '#include "lib/form.h"\n',
    "proj/lib/c.cpp": '#include <QWidget>\n#include "lib/switch.h"\n#include "lib/gen.h"\n',
    "proj/lib/d.cpp": '#include "lib/switch.h"\n#include "lib/gen.h"\n#include <QWidget>\n',
    "proj/lib/d2.cpp": '#include "lib/switch.h"\n#include "lib/gen.h"\n#include <QWidget>\n',
    "proj/lib/d3.cpp": '#include "lib/switch.h"\n#include "lib/gen.h"\n#include <QWidget>\n',
    "proj/lib/e.cpp": '#include "lib/form.h"\n',
    # Names <QWidget> only where an #if may leave it out.
    "proj/lib/guarded.cpp": "#include <string>\n#if defined(X)\n#include <QWidget>\n#endif\n",
    "proj/lib/solo.h": "#pragma once\n" + pad(3000),
    "proj/lib/solo.cpp": '#include "lib/solo.h"\n',
    "proj/lib/limited.cpp": '#include <gtest.h>\n#include <QWidget>\n',
    "proj/lib/limited2.cpp": '#include <gtest.h>\n#include <QWidget>\n',
    "proj/lib/limited3.cpp": '#include <gtest.h>\n#include <QWidget>\n',
    # Sources that begin with a header of their own: one finds nothing
    # precompiled; three share <QWidget>, which their header does not
    # include; one's header reads a target's own definition.
    "proj/lib/own.h": "#pragma once\n#include <string>\n",
    "proj/lib/own.cpp": '// Its own header first.\n\n#include "lib/own.h"\n#include <string>\n',
    "proj/lib/wide.h": "#pragma once\n#include <string>\n",
    "proj/lib/wide1.cpp": '#include "lib/wide.h"\n#include <QWidget>\n',
    "proj/lib/wide2.cpp": '#include "lib/wide.h"\n#include <QWidget>\n',
    "proj/lib/wide3.cpp": '#include "lib/wide.h"\n#include <QWidget>\n',
    "proj/lib/flagged.h": "#pragma once\n#if defined(TARGET_FLAG)\nint flag;\n#endif\n",
    "proj/lib/flagged.cpp": '#include "lib/flagged.h"\n',
    "checks/own.cpp": '#include "lib/own.h"\n',
    "checks/wide.cpp": '#include "lib/wide.h"\n',
    "checks/flagged.cpp": '#include "lib/flagged.h"\n',
    # Units that compile one project header alone: they may find its system
    # headers precompiled, never a project header.
    "checks/form1.cpp": '#include "lib/form.h"\n',
    "checks/form2.cpp": '#include "lib/form.h"\n',
    "checks/form3.cpp": '#include "lib/form.h"\n',
    "proj/t/one.cpp": "#include <gtest.h>\n#include <string>\n",
    "proj/t/two.cpp": "#include <gtest.h>\n#include <string>\n",
    "proj/t/three.cpp": "#include <gtest.h>\n#include <string>\n",
}
# What each source may find precompiled: the headers it includes anyway that
# a project file names, whose content depends on no target's definitions,
# and that its group may use.
includes = {
    "lib/a.cpp": {"<QWidget>", "<string>", "<vector>", "lib/form.h", "lib/deep.h"},
    "lib/b.cpp": {"<QWidget>", "<string>", "<vector>", "lib/form.h", "lib/deep.h"},
    "lib/c.cpp": {"<QWidget>", "<string>", "<map>"},
    "lib/d.cpp": {"<QWidget>", "<string>", "<map>"},
    "lib/d2.cpp": {"<QWidget>", "<string>", "<map>"},
    "lib/d3.cpp": {"<QWidget>", "<string>", "<map>"},
    "lib/e.cpp": {"<QWidget>", "<string>", "<vector>", "lib/form.h", "lib/deep.h"},
    "lib/guarded.cpp": {"<string>"},
    "lib/solo.cpp": {"lib/solo.h"},
    "lib/own.cpp": {"<string>"},
    "lib/wide1.cpp": {"<QWidget>", "<string>"},
    "lib/wide2.cpp": {"<QWidget>", "<string>"},
    "lib/wide3.cpp": {"<QWidget>", "<string>"},
    "lib/flagged.cpp": set(),
    "lib/limited.cpp": {"<QWidget>", "<string>"},
    "lib/limited2.cpp": {"<QWidget>", "<string>"},
    "lib/limited3.cpp": {"<QWidget>", "<string>"},
    "t/one.cpp": {"<gtest.h>", "<string>"},
    "t/two.cpp": {"<gtest.h>", "<string>"},
    "t/three.cpp": {"<gtest.h>", "<string>"},
}
failures = []
with tempfile.TemporaryDirectory() as top:
    for name, text in files.items():
        os.makedirs(os.path.join(top, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(top, name), "w", encoding="utf-8") as f:
            f.write(text)
    root = os.path.join(top, "proj")
    lines = [f"root {root}", f"search {root}", f"search {top}/sys", f"search {top}/lim",
             f"restricted {top}/lim", f"allow test {top}/lim"]
    for name in includes:
        group = "test" if name.startswith("t/") else "qt"
        lines.append(f"source {group} {os.path.dirname(name)} {os.path.join(root, name)}")
    for name in ("form1", "form2", "form3", "own", "wide", "flagged"):
        lines.append(f"check qt checks {top}/checks/{name}.cpp")
    with open(os.path.join(top, "input.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    out = subprocess.run([sys.executable, script, os.path.join(top, "input.txt")],
                         capture_output=True, text=True, check=True, timeout=60).stdout.splitlines()
    holders, used, covered = {}, {}, {}
    for line in out:
        fields = line.split(" ")
        if fields[0] == "holder":
            holders[fields[2]] = (fields[1], set(fields[3].split(",")))
        elif fields[0] == "use":
            used[os.path.relpath(fields[3], root)] = fields[1]
        elif fields[0] == "covered":
            covered[os.path.relpath(fields[1], top)] = os.path.relpath(fields[2], root)
    checked = {f"../checks/form{n}.cpp" for n in (1, 2, 3)}
    for source in ("../checks/own.cpp", "../checks/wide.cpp", "../checks/flagged.cpp"):
        used.pop(source, None)
    for source in checked:
        headers = holders.get(used.get(source), (None, set()))[1]
        if not headers or not headers <= {"<QWidget>", "<string>", "<vector>"}:
            failures.append(f"{source} uses {sorted(headers)}, expected some system headers of lib/form.h")
        used.pop(source, None)
    for source, holder in sorted(used.items()):
        group, headers = holders[holder]
        if headers - includes[source]:
            failures.append(f"{source} uses {sorted(headers)}, of which it may not use "
                            f"{sorted(headers - includes[source])}")
        if group != ("test" if source.startswith("t/") else "qt"):
            failures.append(f"{source} uses a holder of group {group}")
    # The widest headers a few sources share are built for them; a source
    # that shares its headers with nobody parses them itself.
    want = {
        "lib/a.cpp": {"<QWidget>", "<string>", "<vector>", "lib/form.h", "lib/deep.h"},
        "lib/c.cpp": {"<QWidget>", "<string>", "<map>"},
        "t/one.cpp": {"<gtest.h>", "<string>"},
    }
    for source, headers in want.items():
        got = holders.get(used.get(source), (None, set()))[1]
        if got != headers:
            failures.append(f"{source} uses {sorted(got)}, expected {sorted(headers)}")
    # A check is left to the source that makes it already, and only then.
    if covered != {"checks/own.cpp": "lib/own.cpp"}:
        failures.append(f"checks made by sources: {covered}, expected only checks/own.cpp by lib/own.cpp")
    if "lib/solo.cpp" in used:
        failures.append("lib/solo.cpp shares its header with nobody, yet uses a holder")
for failure in failures:
    print(failure)
if failures:
    sys.exit(1)
print("ok")
