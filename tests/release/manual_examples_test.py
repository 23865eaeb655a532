#!/usr/bin/env python3
"""Runs each example of the manual page as a user types it at a terminal.

Every example must leave notices in notice.log and nothing else in it: no
message of the shell's or of a tool it runs. An example left running is
ended as closing the terminal would end it.
"""

import os
import pty
import re
import signal
import sys
import tempfile
import time

from test_script import finish

page, program, notice = sys.argv[1:]
text = open(page, encoding="utf-8").read()
examples = text.split(".SH EXAMPLES", 1)[1].split("\n.SH ", 1)[0]
blocks = re.findall(r"^\.EX\n(.*?)^\.EE", examples, re.S | re.M)
if not blocks:
    sys.exit(f"{page} shows no example")
line_form = re.compile(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d INFO " + re.escape(notice))

faults = []
for block in blocks:
    # The next line is typed a moment after one that runs in the background.
    typed = "".join(
        line + ("\nsleep 1" if line.rstrip().endswith("&") else "") + "\n"
        for line in block.splitlines()
    )
    with tempfile.TemporaryDirectory() as folder:
        pid, terminal = pty.fork()
        if pid == 0:
            os.chdir(folder)
            os.environ["PATH"] = (
                os.path.dirname(program) + os.pathsep + os.environ["PATH"]
            )
            os.execvp("sh", ["sh", "-m", "-c", typed])  # job control on, as at a prompt
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and os.waitpid(pid, os.WNOHANG) == (0, 0):
            time.sleep(0.1)
        try:
            os.killpg(pid, signal.SIGHUP)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        os.close(terminal)
        time.sleep(0.2)
        log = os.path.join(folder, "notice.log")
        lines = (
            open(log, encoding="utf-8", errors="replace").read().splitlines()
            if os.path.exists(log)
            else []
        )
        strangers = [line for line in lines if not line_form.fullmatch(line)]
        if not lines or strangers:
            faults.append(f"example:\n{block}\nleft in notice.log: {lines}")
finish(
    faults, f"{len(blocks)} examples of the manual page leave notices and nothing else"
)
