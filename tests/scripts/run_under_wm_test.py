#!/usr/bin/env python3
"""scripts/run-under-wm with CORVAN_WM_LIMIT: a command that would run for
minutes is stopped near the limit (by TERM, or by KILL when it ignores TERM),
the run says so on stderr and leaves no process or folder of its own behind;
a command that ends before the limit keeps its status, and nothing is said."""
import os
import signal
import subprocess
import sys
import tempfile
import time

run_under_wm = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "run-under-wm")

# Far beyond any start of the server and the window manager (each bounded by
# 30 s in the script) plus the limit and the 10 s grace before KILL, and far
# below the commands' own length.
DEADLINE = 150

# The command writes its own process id and waits on the gate (a FIFO) until
# the test has found what the run started, then goes on with its case.
REPORT = 'echo "$$" > "$0"; read -r -t 60 _ <>"$1"; '

# name, limit, command after REPORT, expected status, limit stated
CASES = [
    ("stopped by TERM", "3", "exec sleep 300", 124, True),
    ("TERM ignored, stopped by KILL", "3", "trap '' TERM; exec sleep 300", 137, True),
    ("ends before the limit", "60", "exit 3", 3, False),
]


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True  # the number went to another user's process
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[-1][:1] != "Z"
    except OSError:
        return False


def wait_until(condition, seconds):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.05)
    return True


def written(path):
    """The whole line the command wrote, or nothing yet."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return ""
    return text if text.endswith("\n") else ""


def open_gate(gate):
    """Lets the command go on; false while it has not opened the gate yet."""
    try:
        fd = os.open(gate, os.O_WRONLY | os.O_NONBLOCK)
    except OSError:
        return False
    os.write(fd, b"go\n")
    os.close(fd)
    return True


def helpers_of(run_pid):
    """The X server and the window manager the run started, by process id,
    and the run's folder, which the window manager was given."""
    found, folder = {}, None
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            parent = int(stat[stat.rindex(")") + 2:].split()[1])
            if parent != run_pid or comm not in ("Xvfb", "openbox"):
                continue
            found[comm] = int(entry)
            if comm == "openbox":
                with open("/proc/%s/environ" % entry, "rb") as f:
                    env = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
                folder = os.path.dirname(env.get(b"XDG_CONFIG_HOME", b"").decode()) or None
        except (OSError, ValueError, IndexError):
            continue
    return list(found.values()), folder


def run_case(name, limit, command, expected, stated):
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        report, gate = os.path.join(tmp, "report"), os.path.join(tmp, "gate")
        os.mkfifo(gate)
        env = dict(os.environ, CORVAN_WM_LIMIT=limit)
        started = time.monotonic()
        run = subprocess.Popen(["bash", run_under_wm, "bash", "-c", REPORT + command, report, gate],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
        pids, folder = [], None
        if wait_until(lambda: written(report) or run.poll() is not None, DEADLINE) and written(report):
            pids, folder = helpers_of(run.pid)
            pids.append(int(written(report)))
            wait_until(lambda: open_gate(gate) or run.poll() is not None, DEADLINE)
        try:
            out, err = run.communicate(timeout=max(1, DEADLINE - (time.monotonic() - started)))
        except subprocess.TimeoutExpired:
            # Stop what the run started, then fail.
            run.send_signal(signal.SIGTERM)
            try:
                out, err = run.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(run.pid, signal.SIGKILL)
                out, err = run.communicate()
            for pid in pids:
                if alive(pid):
                    os.kill(pid, signal.SIGKILL)
            return ["%s: still running after %d s with CORVAN_WM_LIMIT=%s" % (name, DEADLINE, limit)]
        elapsed = time.monotonic() - started

    if len(pids) != 3 or not folder:
        failures.append("%s: the command's, server's or window manager's process not found (stderr: %s)" %
                        (name, err.strip()))
    if run.returncode != expected:
        failures.append("%s: status %d, expected %d (stderr: %s)" % (name, run.returncode, expected, err.strip()))
    said = "CORVAN_WM_LIMIT=%s stopped" % limit in err
    if said != stated:
        failures.append("%s: stderr %s the limit: %r" % (name, "does not name" if stated else "names", err))
    if stated and elapsed < int(limit):
        failures.append("%s: ended after %.1f s, before its limit of %s s" % (name, elapsed, limit))
    left = [pid for pid in pids if not wait_until(lambda: not alive(pid), 10)]
    if left:
        failures.append("%s: processes left running: %s" % (name, left))
    if folder and os.path.exists(folder):
        failures.append("%s: the run's folder %s was left" % (name, folder))
    return failures


def main():
    failures = []
    for case in CASES:
        failures += run_case(*case)
    for f in failures:
        print("FAIL " + f)
    print("%d cases, %d failures" % (len(CASES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
