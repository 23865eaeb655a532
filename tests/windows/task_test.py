#!/usr/bin/env python3
"""Checks the logon task in the ZIP as far as this machine can: UTF-16 with a
byte-order mark and CRLF lines, as schtasks /create /xml takes it; a
well-formed Task Scheduler definition that starts hestrum at logon with no
time limit, restarts it after a failure, never runs two, and appends its
notices to notice.log through cmd; and wine's schtasks registers it.

What cannot be checked here: that Windows' own Task Scheduler starts it at a
logon and keeps it past 72 hours.

Usage: task_test.py TASK.xml WINE_RUN
"""

import subprocess
import sys
import xml.etree.ElementTree as ElementTree

task_path, wine_run = sys.argv[1:]
faults = []


def expect(ok, what):
    if not ok:
        faults.append(what)


data = open(task_path, "rb").read()
expect(data.startswith(b"\xff\xfe"), "no UTF-16 little-endian byte-order mark")
text = data[2:].decode("utf-16-le")
expect("\n" not in text.replace("\r\n", ""), "a line that does not end in CRLF")
ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
task = ElementTree.fromstring(text.encode("utf-16"))


def value(path):
    found = task.find(path, ns)
    return None if found is None else (found.text or "").strip()


expect(task.tag == "{%s}Task" % ns["t"], f"the root is {task.tag}, not a Task")
expect(task.find("t:Triggers/t:LogonTrigger", ns) is not None, "no logon trigger")
expect(value("t:Settings/t:ExecutionTimeLimit") == "PT0S", "a time limit on the run")
expect(
    value("t:Settings/t:MultipleInstancesPolicy") == "IgnoreNew", "two copies may run"
)
expect(
    task.find("t:Settings/t:RestartOnFailure", ns) is not None,
    "no restart after a failure",
)
expect(
    value("t:Settings/t:RestartOnFailure/t:Count") not in (None, "", "0"),
    "restarted no time",
)
command = value("t:Actions/t:Exec/t:Command") or ""
expect(command.lower().endswith("\\cmd.exe"), f"the action runs {command!r}, not cmd")
expect(
    value("t:Actions/t:Exec/t:Arguments") == '/c "hestrum.exe 2>>notice.log"',
    "the action does not append the notices to notice.log",
)
expect(
    value("t:Actions/t:Exec/t:WorkingDirectory") == "%LOCALAPPDATA%\\hestrum",
    "the action does not run in the folder the instructions name",
)

created = subprocess.run(
    [
        wine_run,
        "schtasks.exe",
        "/create",
        "/tn",
        "hestrum",
        "/xml",
        "Z:" + task_path.replace("/", "\\"),
    ],
    capture_output=True,
    text=True,
)
expect(
    created.returncode == 0,
    f"wine's schtasks did not take it: {created.stdout}{created.stderr}",
)
subprocess.run(
    [wine_run, "schtasks.exe", "/delete", "/tn", "hestrum", "/f"], capture_output=True
)

for fault in faults:
    print("FAILED:", fault, file=sys.stderr)
print("the logon task: checked its form and values; wine's schtasks took it")
sys.exit(1 if faults else 0)
