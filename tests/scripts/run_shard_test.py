#!/usr/bin/env python3
"""scripts/run-shard over small fake test programs: a shard passes only when
its program succeeded and left a result for every case Google Test deals it
(filters and disabled cases as Google Test treats them), and a program's own
failure passes through."""
import json
import os
import subprocess
import sys
import tempfile

run_shard = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "run-shard")

# A fake test program: what a Google Test program prints for
# --gtest_list_tests, and the JSON result file it writes for
# --gtest_output=json:PATH, for the cases of SETUP in their order. Cases are
# dealt to shards as Google Test deals them: those that match the filter and
# are not disabled, in order, every GTEST_TOTAL_SHARDS-th from
# GTEST_SHARD_INDEX. SETUP may also leave out some cases' results, write no
# result or a broken one, and end with another status.
PROGRAM = r'''
import fnmatch, json, os, sys

def matches(name, patterns):
    return any(fnmatch.fnmatchcase(name, p) for p in patterns.split(":") if p)

def selected_by(filter_text, name):
    positive, _, negative = filter_text.partition("-")
    return matches(name, positive or "*") and not matches(name, negative)

def disabled(suite, case):
    return any(matches(n, "DISABLED_*:*/DISABLED_*") for n in (suite, case))

flags = dict(a[len("--gtest_"):].partition("=")[::2] for a in sys.argv[1:] if a.startswith("--gtest_"))
filter_text = flags.get("filter", os.environ.get("GTEST_FILTER", "*"))
output = flags.get("output", os.environ.get("GTEST_OUTPUT", ""))
everything = "also_run_disabled_tests" in flags or os.environ.get("GTEST_ALSO_RUN_DISABLED_TESTS", "0") != "0"
listed = [c for c in SETUP["cases"] if selected_by(filter_text, c[0] + "." + c[1])]

if "list_tests" in flags:
    suite = None
    for name, case, suite_note, case_note in listed:
        if name != suite:
            suite = name
            print(name + "." + ("  # TypeParam = " + suite_note if suite_note else ""))
        print("  " + case + ("  # GetParam() = " + case_note if case_note else ""))
    if output.startswith("json:"):  # the listing goes to the output file too
        with open(output[len("json:"):], "w") as f:
            json.dump({"testsuites": [{"name": c[0], "testsuite": [{"name": c[1]}]} for c in listed]}, f)
    sys.exit(SETUP.get("list_status", 0))

total = int(os.environ.get("GTEST_TOTAL_SHARDS", "1"))
index = int(os.environ.get("GTEST_SHARD_INDEX", "0"))
runnable, results = 0, {}
for name, case, _, _ in listed:
    mine = runnable % total == index
    runs = everything or not disabled(name, case)
    runnable += runs
    if mine and case not in SETUP.get("leave_out", []):
        # A disabled case of the shard is reported as not run.
        results.setdefault(name, []).append({"name": case, "status": "RUN" if runs else "NOTRUN",
                                             "result": "COMPLETED" if runs else "SUPPRESSED"})
if output.startswith("json:") and SETUP.get("result", "whole") != "none":
    with open(output[len("json:"):], "w") as f:
        if SETUP.get("result") == "broken":
            f.write('{"testsuites": [')
        else:
            json.dump({"testsuites": [{"name": n, "testsuite": r} for n, r in results.items()]}, f)
sys.exit(SETUP.get("status", 0))
'''

# (suite, case, type parameter, value parameter), in the program's order.
CASES = [
    ("Alpha", "One", "", ""),
    ("Alpha", "DISABLED_Three", "", ""),
    ("Alpha", "Two", "", ""),
    ("DISABLED_Beta", "Five", "", ""),
    ("Gamma", "Four", "", ""),
    ("Inst/Param", "Case/0", "", "1"),
    ("Inst/Param", "DISABLED_Case/0", "", "1"),
    ("Inst/Param", "Case/1", "", "2"),
    ("Inst/DISABLED_Slow", "Six/0", "", "3"),
    ("Typed/0", "Works", "int", ""),
]

failures = []


def write_program(folder, setup):
    path = os.path.join(folder, "fake_tests")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"#!{sys.executable}\nSETUP = {setup!r}\n{PROGRAM}")
    os.chmod(path, 0o755)
    return path


def shard(folder, program, args=(), shards=None, env=None):
    """Runs run-shard for one shard; returns its status and its error text."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("GTEST_")}
    if shards:
        environment.update(GTEST_TOTAL_SHARDS=str(shards[1]), GTEST_SHARD_INDEX=str(shards[0]))
    environment.update(env or {})
    done = subprocess.run([sys.executable, run_shard, os.path.join(folder, "cases", "result.json"), program, *args],
                          env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                          timeout=60, check=False)
    return done.returncode, done.stderr.strip()


def expect(what, got, want):
    status, text = got
    if (status == 0) != (want == 0) or (want not in (0, "failed") and status != want):
        failures.append(f"{what}: status {status}, expected {'failure' if want == 'failed' else want}"
                        + (f" ({text})" if text else ""))


def case(what, want, setup=None, args=(), shards=None, env=None, before=None):
    with tempfile.TemporaryDirectory() as folder:
        program = write_program(folder, {"cases": CASES, **(setup or {})})
        if before:
            before(folder)
        expect(what, shard(folder, program, args, shards, env), want)


# A shard whose program ended well passes only with a result for each case it was dealt.
for total in (1, 2, 3):
    for index in range(total):
        case(f"whole result, shard {index} of {total}", 0, shards=(index, total))
case("status 0 and no result file", "failed", {"result": "none"})
case("status 0 and a broken result file", "failed", {"result": "broken"})


def stale_result(folder):
    os.makedirs(os.path.join(folder, "cases"))
    whole = {"testsuites": [{"name": s, "testsuite": [{"name": c}]} for s, c, _, _ in CASES]}
    with open(os.path.join(folder, "cases", "result.json"), "w", encoding="utf-8") as f:
        json.dump(whole, f)


case("status 0, no result file of its own, an earlier run's left", "failed", {"result": "none"}, before=stale_result)
# Shard 1 of 3 is dealt Alpha.Two and Inst/Param.Case/1: the disabled cases
# between them take no turn.
case("shard 1 of 3 without one of its cases", "failed", {"leave_out": ["Case/1"]}, shards=(1, 3))
case("shard 1 of 3 without another shard's case", 0, {"leave_out": ["Works"]}, shards=(1, 3))
case("without a parameterized case", "failed", {"leave_out": ["Case/0"]})
case("without a typed suite's case", "failed", {"leave_out": ["Works"]})

# The program's own failure passes through, result or not.
case("status 3 with a whole result", 3, {"status": 3})
case("status 3 without a result", 3, {"status": 3, "result": "none"})
case("a listing that fails", "failed", {"list_status": 2})

# A filter narrows what the shard is dealt; the disabled cases join when asked for.
only = "--gtest_filter=Alpha.*:Inst/*-*Case/1"
for index in range(2):
    case(f"filtered whole result, shard {index} of 2", 0, args=[only], shards=(index, 2))
case("filtered, without one of its cases", "failed", {"leave_out": ["Case/0"]}, args=[only])
case("filtered, without a case outside the filter", 0, {"leave_out": ["Four"]}, args=[only])
by_environment = {"GTEST_FILTER": only[len("--gtest_filter="):]}
for index in range(2):
    case(f"filtered by environment, whole result, shard {index} of 2", 0, shards=(index, 2), env=by_environment)
case("filtered by environment, without one of its cases", "failed", {"leave_out": ["Two"]}, env=by_environment)
for disabled in ("DISABLED_Three", "Five", "Six/0", "DISABLED_Case/0"):
    case(f"disabled asked for by flag, without {disabled}", "failed", {"leave_out": [disabled]},
         args=["--gtest_also_run_disabled_tests"])
case("disabled asked for by environment, without one", "failed", {"leave_out": ["Five"]},
     env={"GTEST_ALSO_RUN_DISABLED_TESTS": "1"})
for total in (2, 3):
    for index in range(total):
        case(f"disabled asked for, whole result, shard {index} of {total}", 0,
             args=["--gtest_also_run_disabled_tests"], shards=(index, total))
case("disabled not asked for, without them all", 0,
     {"leave_out": ["DISABLED_Three", "Five", "Six/0", "DISABLED_Case/0"]})

# The cases are listed once per build of the program and filter: a listing
# kept from another build or filter does not stand for this one's.
with tempfile.TemporaryDirectory() as folder:
    program = write_program(folder, {"cases": CASES})
    expect("first build", shard(folder, program), 0)
    program = write_program(folder, {"cases": CASES + [("Zeta", "Late", "", "")], "leave_out": ["Late"]})
    expect("next build, without its new case", shard(folder, program), "failed")
with tempfile.TemporaryDirectory() as folder:
    program = write_program(folder, {"cases": CASES, "leave_out": ["Four"]})
    expect("filter without Gamma", shard(folder, program, [only]), 0)
    expect("no filter, without Gamma.Four", shard(folder, program), "failed")

# The listing writes nothing where the environment sends results.
with tempfile.TemporaryDirectory() as folder:
    program = write_program(folder, {"cases": CASES})
    stray = os.path.join(folder, "stray.json")
    expect("GTEST_OUTPUT set", shard(folder, program, env={"GTEST_OUTPUT": f"json:{stray}"}), 0)
    if os.path.exists(stray):
        failures.append("the listing wrote its cases where GTEST_OUTPUT points")

for failure in failures:
    print(failure)
if failures:
    sys.exit(1)
print("ok")
