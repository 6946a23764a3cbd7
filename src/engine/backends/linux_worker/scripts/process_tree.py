"""The compile's process tree as seen from /proc: this worker adopts orphaned compiler children and
kills every descendant it still finds, chosen by ancestry and start time, never by program name."""

import ctypes
import os
import signal
import time

PR_SET_CHILD_SUBREAPER = 36


def enable_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise RuntimeError("Cannot supervise orphaned compiler children (errno %d)" % ctypes.get_errno())


def read_process(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as stat:
            text = stat.read().decode("utf-8", "replace")
        fields = text[text.rindex(")") + 2:].split()
        with open("/proc/%d/comm" % pid, "rb") as comm:
            command = comm.read().decode("utf-8", "replace").strip()
        return {
            "pid": pid,
            "state": fields[0],
            "parent": int(fields[1]),
            "group": int(fields[2]),
            "startTicks": int(fields[19]),
            "command": command,
        }
    except (OSError, ValueError, IndexError):
        return None


def descendants(root):
    snapshot = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            record = read_process(int(name))
            if record is not None:
                snapshot[record["pid"]] = record
    found = []
    parents = {root}
    while parents:
        children = [record for pid, record in snapshot.items() if record["parent"] in parents and pid != root]
        found.extend(children)
        parents = {record["pid"] for record in children}
    return found


def terminate_children():
    signalled = []
    for record in descendants(os.getpid()):
        current = read_process(record["pid"])
        if current is None or current["startTicks"] != record["startTicks"] or current["state"] == "Z":
            continue
        try:
            os.kill(record["pid"], signal.SIGKILL)
            signalled.append(record["pid"])
        except ProcessLookupError:
            pass
    return signalled


def cleanup_children():
    deadline = time.monotonic() + 3.0
    reaped = []
    terminated = []
    while True:
        terminated.extend(terminate_children())
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                break
            reaped.append(pid)
        remaining = [record for record in descendants(os.getpid()) if record["state"] != "Z"]
        if not remaining or time.monotonic() >= deadline:
            return {"reapedChildren": reaped, "terminatedChildren": terminated, "remainingChildren": remaining}
        time.sleep(0.02)
