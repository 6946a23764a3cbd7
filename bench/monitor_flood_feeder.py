#!/usr/bin/env python3
"""A board that floods its port: a pseudo-terminal whose device is linked at a path, fed with numbered
lines at a set rate. Commands on standard input, one a line: "start RATE FORM" (bytes per second;
"numbers" for plotter lines "n,a,b" or "letters" for text lines), "stop", "quit". While feeding it
prints "wrote N T B" every 100 ms: the newest whole line written, the wall-clock time in ms and the
bytes written since the start. A stop finishes the line in progress; a start discards what the port
still holds unread, so that every case begins with its own lines.

    monitor_flood_feeder.py LINK
"""
import contextlib
import os
import select
import sys
import termios
import time
import tty

k_tick_s = 0.01
k_report_s = 0.1
k_batch_bytes = 65536
k_letters = "abcdefghijklmnopqrstuvwxyz"


def line(form: str, number: int) -> bytes:
    """Line `number` of a form; the bench recomputes it from its number to check what the page kept."""
    if form == "numbers":
        return f"{number},{number * 7 % 1000},{number * 13 % 1000}\r\n".encode()
    shift = number % 26
    return f"line {number} {k_letters[shift:]}{k_letters[:shift]}\r\n".encode()


def finish_line(master: int, pending: bytes) -> None:
    """Writes the rest of the line in progress, waiting up to a second for room."""
    rest = pending[: pending.find(b"\n") + 1]
    deadline = time.monotonic() + 1
    while rest and time.monotonic() < deadline:
        select.select([], [master], [], 0.05)
        try:
            rest = rest[os.write(master, rest):]
        except BlockingIOError:
            pass


def main() -> None:
    link = sys.argv[1]
    master, slave = os.openpty()
    tty.setraw(slave)
    attributes = termios.tcgetattr(slave)
    attributes[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    os.set_blocking(master, False)
    print(f"PTY {os.ttyname(slave)}", flush=True)
    rate = 0
    sent = 0
    form = "numbers"
    number = 0
    owed = 0.0
    pending = b""
    last = time.monotonic()
    last_report = 0.0
    try:
        while True:
            readable, _, _ = select.select([sys.stdin, master], [], [], k_tick_s)
            if master in readable:
                try:
                    os.read(master, 65536)  # what the monitor sends; the board ignores it
                except OSError:
                    pass
            if sys.stdin in readable:
                command = sys.stdin.readline().split()
                if not command or command[0] == "quit":
                    break
                if command[0] == "start":
                    termios.tcflush(slave, termios.TCIFLUSH)
                    rate, form, owed, pending, sent = int(command[1]), command[2], 0.0, b"", 0
                    last = time.monotonic()
                elif command[0] == "stop":
                    rate = 0
                    finish_line(master, pending)
                    pending = b""
            now = time.monotonic()
            if rate > 0:
                # A board that cannot send waits: at most a second of output stays owed.
                owed = min(owed + (now - last) * rate, rate)
                # Lines are made a batch at a time, never more than the port can take soon.
                target = min(owed, k_batch_bytes)
                if len(pending) < target:
                    batch = []
                    size = len(pending)
                    while size < target:
                        batch.append(line(form, number))
                        size += len(batch[-1])
                        number += 1
                    pending += b"".join(batch)
                # A port nobody reads fills up: what does not fit waits, as on a USB serial chip.
                _, writable, _ = select.select([], [master], [], 0)
                if writable and pending:
                    try:
                        written = os.write(master, pending[: int(owed)])
                    except BlockingIOError:
                        written = 0
                    pending = pending[written:]
                    owed -= written
                    sent += written
                if now - last_report >= k_report_s:
                    last_report = now
                    # The newest whole line written: the ones still pending are not.
                    unsent = pending.count(b"\n")
                    print(f"wrote {number - 1 - unsent} {time.time() * 1000:.0f} {sent}", flush=True)
            last = now
    finally:
        # The bench may have removed its folder, and the link with it, before the feeder ends.
        with contextlib.suppress(FileNotFoundError):
            os.unlink(link)


if __name__ == "__main__":
    main()
