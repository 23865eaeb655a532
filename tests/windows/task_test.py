#!/usr/bin/env python3
"""Checks the ZIP's two tasks as far as this machine can.

Every task file is validated with xmllint against the Task Scheduler schema
(task_scheduler.xsd); broken copies of it, each a fault the schema forbids,
must fail there, so that the check is seen to bite. The boot task must run
hestrum as LOCAL SERVICE into %ProgramData%\\hestrum; hestrum-task.cmd is run
under wine's cmd with stand-ins for whoami and schtasks, and the task it
writes must name the user in its trigger and principal, and repeat every
minute with IgnoreNew. Wine's schtasks then reads each file, as a Windows
program does (it fails on bytes or a form it cannot read, and on little
else: it keeps an unknown element or a Count of 5000).

What only a real Windows shows: that Task Scheduler registers them, starts
them at boot or logon, and starts hestrum again after it ends.

Usage: task_test.py SCHEMA BOOT_TASK.xml LOGON_TASK.xml TASK.cmd STANDIN.exe WINE_RUN
                    WORK_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import wine_session
from test_script import finish

schema, boot_task, logon_task, task_cmd, standin, wine_run, work = sys.argv[1:]
work = Path(work)
NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
SID = "S-1-5-21-1004336348-1177238915-682003330-1001"
faults = []


def expect(ok, what):
    if not ok:
        faults.append(what)


def wine(*args, env=None):
    return wine_session.call(wine_run, *args, env=env)


def unix_path(path):
    return Path(wine("winepath.exe", "-u", path).stdout.strip())


def validate(data, name):
    """xmllint's verdict on data against the schema: None where it is valid."""
    path = work / name
    path.write_bytes(data)
    checked = subprocess.run(
        ["xmllint", "--noout", "--schema", schema, str(path)],
        capture_output=True,
        text=True,
    )
    return None if checked.returncode == 0 else checked.stderr.strip()


def text_form(data, name):
    """A task file as both tasks are shipped: ASCII with CRLF lines."""
    expect(all(byte < 0x80 for byte in data), f"{name} is not ASCII")
    expect(
        b"\n" not in data.replace(b"\r\n", b""),
        f"{name} has a line that does not end in CRLF",
    )


def value(task, path):
    found = task.find(path, NS)
    return None if found is None else (found.text or "").strip()


def check_runs_forever(task, name, triggers):
    """What both tasks share: their triggers repeat every minute for ever, one
    copy at a time, with no time limit, on battery too."""
    for trigger in triggers:
        found = task.find(f"t:Triggers/t:{trigger}", NS)
        expect(found is not None, f"{name}: no {trigger}")
        if found is not None:
            expect(
                value(found, "t:Repetition/t:Interval") == "PT1M",
                f"{name}: {trigger} does not repeat every minute",
            )
            expect(
                found.find("t:Repetition/t:Duration", NS) is None,
                f"{name}: {trigger} repeats for a while only",
            )
    for setting, wanted in [
        ("ExecutionTimeLimit", "PT0S"),
        ("MultipleInstancesPolicy", "IgnoreNew"),
        ("DisallowStartIfOnBatteries", "false"),
        ("StopIfGoingOnBatteries", "false"),
        ("IdleSettings/t:StopOnIdleEnd", "false"),
    ]:
        got = value(task, f"t:Settings/t:{setting}")
        expect(got == wanted, f"{name}: {setting} is {got}, not {wanted}")
    expect(
        task.find("t:Settings/t:RestartOnFailure", NS) is None,
        f"{name}: RestartOnFailure, which restarts only a task that failed to start",
    )
    expect(
        (value(task, "t:Actions/t:Exec/t:Command") or "")
        == "%SystemRoot%\\System32\\cmd.exe",
        f"{name}: the action does not run cmd",
    )


def action_writes(arguments, name):
    """What the task's action, run by cmd, appends to notice.log and says
    where its exe is not there: nothing, or a task left behind by a removal
    writes an error a minute for ever."""
    folder = work / f"action-{name}"
    folder.mkdir()
    ran = subprocess.run(
        [wine_run, "cmd.exe", "/c", arguments.removeprefix("/c ")],
        cwd=folder,
        capture_output=True,
        stdin=subprocess.DEVNULL,
        timeout=120,
    )
    log = folder / "notice.log"
    return (log.read_bytes() if log.exists() else b"") + ran.stdout + ran.stderr


def wine_takes(path, name):
    created = wine(
        "schtasks.exe",
        "/create",
        "/tn",
        f"hestrum-test-{name}",
        "/xml",
        wine_session.windows_path(path),
        "/f",
    )
    wine("schtasks.exe", "/delete", "/tn", f"hestrum-test-{name}", "/f")
    return created.returncode == 0


shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
keeper = wine_session.keep_up(wine_run)

# The schema bites: each broken copy of the boot task must fail, and the
# copies at the edge of a range must pass.
boot = Path(boot_task).read_bytes()
expect(
    validate(boot, "boot.xml") is None, f"the boot task: {validate(boot, 'boot.xml')}"
)
restart = (
    "<RestartOnFailure><Interval>PT1M</Interval><Count>{}</Count></RestartOnFailure>"
)
logon = "<LogonTrigger><UserId>{}</UserId>{}</LogonTrigger>"
broken = [
    # what is broken, where, inserted or replacing, and whether valid
    (
        "a Count of 999",
        "<ExecutionTimeLimit>",
        restart.format(999) + "<ExecutionTimeLimit>",
        False,
    ),
    (
        "a Count of 0",
        "<ExecutionTimeLimit>",
        restart.format(0) + "<ExecutionTimeLimit>",
        False,
    ),
    (
        "a Count of 255",
        "<ExecutionTimeLimit>",
        restart.format(255) + "<ExecutionTimeLimit>",
        True,
    ),
    (
        "an unknown setting",
        "<ExecutionTimeLimit>",
        "<RestartOnExit>true</RestartOnExit><ExecutionTimeLimit>",
        False,
    ),
    (
        "an unknown element in a trigger",
        "<Repetition>",
        "<Frequency>PT1M</Frequency><Repetition>",
        False,
    ),
    (
        "a repetition every 30 seconds",
        "<Interval>PT1M</Interval>",
        "<Interval>PT30S</Interval>",
        False,
    ),
    (
        "a repetition every 31 days",
        "<Interval>PT1M</Interval>",
        "<Interval>P31D</Interval>",
        True,
    ),
    (
        "a trigger's Enabled after its Repetition",
        "</Repetition>",
        "</Repetition><Enabled>true</Enabled>",
        False,
    ),
    (
        "two users in a logon trigger",
        "<Triggers>",
        "<Triggers>" + logon.format(SID, "<UserId>S-1-5-19</UserId>"),
        False,
    ),
    (
        "a logon trigger of one user",
        "<Triggers>",
        "<Triggers>" + logon.format(SID, ""),
        True,
    ),
    (
        "actions run as no principal of the task",
        'Context="LocalService"',
        'Context="Author"',
        False,
    ),
    (
        "a second principal",
        "</Principals>",
        '<Principal id="Other"><UserId>S-1-5-20</UserId></Principal></Principals>',
        False,
    ),
    ("a command longer than MAX_PATH", "<Command>", "<Command>" + "x" * 261, False),
    (
        "an unknown logon type",
        "<RunLevel>",
        "<LogonType>ServiceToken</LogonType><RunLevel>",
        False,
    ),
    (
        "no action",
        re.search(rb"<Actions.*</Actions>", boot, re.S).group().decode(),
        "",
        False,
    ),
]
for what, old, new, valid in broken:
    text = boot.decode()
    expect(old in text, f"the broken copy with {what} has nothing to break")
    verdict = validate(text.replace(old, new, 1).encode(), "broken.xml")
    if valid:
        expect(verdict is None, f"the schema takes no task with {what}: {verdict}")
    else:
        expect(verdict is not None, f"the schema takes a task with {what}")

# The boot task: as LOCAL SERVICE, into ProgramData.
text_form(boot, "the boot task")
task = ElementTree.fromstring(boot)
check_runs_forever(task, "the boot task", ["BootTrigger", "RegistrationTrigger"])
expect(
    value(task, "t:Principals/t:Principal/t:UserId") == "S-1-5-19",
    "the boot task: not as LOCAL SERVICE",
)
expect(
    value(task, "t:Principals/t:Principal/t:RunLevel") == "LeastPrivilege",
    "the boot task: elevated",
)
installed = "%ProgramFiles%\\hestrum\\hestrum.exe"
expect(
    value(task, "t:Actions/t:Exec/t:Arguments")
    == f'/c if exist "{installed}" "{installed}" 2>>notice.log',
    "the boot task: the action does not append hestrum's notices to notice.log",
)
actions = [("the boot task", value(task, "t:Actions/t:Exec/t:Arguments"))]
expect(
    value(task, "t:Actions/t:Exec/t:WorkingDirectory") == "%ProgramData%\\hestrum",
    "the boot task: it does not run in %ProgramData%\\hestrum",
)
expect(wine_takes(boot_task, "boot"), "wine's schtasks did not take the boot task")
# (A file cut short would do too, but wine's schtasks waits for ever on one.)
(work / "other.xml").write_bytes(
    boot.replace(b"<Task ", b"<Job ").replace(b"</Task>", b"</Job>")
)
expect(
    not wine_takes(work / "other.xml", "other"),
    "wine's schtasks took a file that holds no task",
)

# The machine's logon task: every user, each as themself, each into their
# own folder, made before the redirect into it.
logon_text = Path(logon_task).read_bytes()
text_form(logon_text, "the logon task")
expect(
    validate(logon_text, "logon.xml") is None,
    f"the logon task: {validate(logon_text, 'logon.xml')}",
)
task = ElementTree.fromstring(logon_text)
check_runs_forever(task, "the logon task", ["LogonTrigger"])
expect(
    task.find("t:Triggers/t:LogonTrigger/t:UserId", NS) is None,
    "the logon task: its trigger names a user, not every one",
)
expect(
    value(task, "t:Principals/t:Principal/t:GroupId") == "S-1-5-32-545",
    "the logon task: not as each of the machine's users",
)
logon_action = value(task, "t:Actions/t:Exec/t:Arguments") or ""
expect(
    logon_action.index("mkdir") < logon_action.index("2>>")
    and '2>>"%LOCALAPPDATA%\\hestrum\\notice.log"' in logon_action,
    f"the logon task: not into the user's own notice.log: {logon_action}",
)
actions.append(("the logon task", logon_action))
expect(wine_takes(logon_task, "logon"), "wine's schtasks did not take the logon task")

# hestrum-task.cmd, run from each folder it may be in, by a user whose name
# has a space, with stand-ins for whoami and schtasks in a SystemRoot of
# their own.
script = Path(task_cmd).read_bytes()
text_form(script, "hestrum-task.cmd")
system32 = work / "root" / "System32"
system32.mkdir(parents=True)
for name in ("whoami.exe", "schtasks.exe"):
    shutil.copy(standin, system32 / name)
folders = {
    name: wine("cmd.exe", "/c", f"echo %{name}%").stdout.strip() + "\\hestrum"
    for name in ("LOCALAPPDATA", "ProgramFiles")
}
folders = {name: (folder, unix_path(folder)) for name, folder in folders.items()}
folders[None] = (wine_session.windows_path(work / "elsewhere"), work / "elsewhere")
log = work / "schtasks.log"
runs = [
    # case, folder the script is in, its arguments, the stand-ins' SID and
    # status, its exit status, the schtasks call it makes
    (
        "create",
        "LOCALAPPDATA",
        [],
        SID,
        0,
        0,
        ["/create", "/tn", "hestrum-test user", "/xml", None, "/f"],
    ),
    (
        "create, installed",
        "ProgramFiles",
        [],
        SID,
        0,
        0,
        ["/create", "/tn", "hestrum-test user", "/xml", None, "/f"],
    ),
    (
        "delete",
        "LOCALAPPDATA",
        ["/delete"],
        SID,
        0,
        0,
        ["/delete", "/tn", "hestrum-test user", "/f"],
    ),
    (
        "schtasks fails",
        "LOCALAPPDATA",
        [],
        SID,
        5,
        5,
        ["/create", "/tn", "hestrum-test user", "/xml", None, "/f"],
    ),
    ("elsewhere", None, [], SID, 0, 1, None),
    ("no SID", "LOCALAPPDATA", [], "", 0, 1, None),
    ("unknown argument", "LOCALAPPDATA", ["/frob"], SID, 0, 2, None),
]
for case, home, args, sid, status, exit_status, call in runs:
    where, folder = folders[home]
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy(task_cmd, folder / "hestrum-task.cmd")
    log.unlink(missing_ok=True)
    Path(f"{log}.xml").unlink(missing_ok=True)
    # cmd runs the script in place of the wrapper, so that its status is
    # the wrapper's.
    wrapper = work / "run.cmd"
    wrapper.write_bytes(
        f'@echo off\r\nset "SystemRoot={wine_session.windows_path(work / "root")}"\r\n'
        f'set "USERNAME=test user"\r\n"{where}\\hestrum-task.cmd" %*\r\n'.encode()
    )
    env = dict(
        os.environ,
        STANDIN_LOG=wine_session.windows_path(log),
        STANDIN_SID=sid,
        STANDIN_STATUS=str(status),
    )
    ran = wine("cmd.exe", "/c", wine_session.windows_path(wrapper), *args, env=env)
    what = f"hestrum-task.cmd, {case}"
    expect(
        ran.returncode == exit_status,
        f"{what}: exit status {ran.returncode}, not {exit_status}: {ran.stderr}",
    )
    calls = (
        [line.split("\t") for line in log.read_text().splitlines()]
        if log.exists()
        else []
    )
    if call is None:
        expect(calls == [], f"{what}: called schtasks {calls}")
        continue
    expect(
        len(calls) == 1
        and [a if c is not None else None for a, c in zip(calls[0], call)] == call
        and len(calls[0]) == len(call),
        f"{what}: called schtasks {calls}, not {call}",
    )
    if "/xml" not in call:
        continue
    written = Path(f"{log}.xml").read_bytes() if Path(f"{log}.xml").exists() else b""
    expect(written, f"{what}: schtasks got no task file")
    if calls and len(calls[0]) == len(call):
        expect(
            not unix_path(calls[0][call.index("/xml") + 1]).exists(),
            f"{what}: left its task file behind",
        )
    if not written or status:
        continue
    text_form(written, what)
    verdict = validate(written, "user.xml")
    expect(verdict is None, f"{what}: {verdict}")
    task = ElementTree.fromstring(written)
    check_runs_forever(task, what, ["LogonTrigger", "RegistrationTrigger"])
    expect(
        value(task, "t:Triggers/t:LogonTrigger/t:UserId") == sid,
        f"{what}: the logon trigger names no user",
    )
    expect(
        value(task, "t:Principals/t:Principal/t:UserId") == sid,
        f"{what}: the principal is not the user",
    )
    expect(
        value(task, "t:Principals/t:Principal/t:LogonType") == "InteractiveToken",
        f"{what}: not run in the user's session",
    )
    expect(
        value(task, "t:Principals/t:Principal/t:RunLevel") == "LeastPrivilege",
        f"{what}: elevated",
    )
    exe = f"%{home}%\\hestrum\\hestrum.exe"
    expect(
        value(task, "t:Actions/t:Exec/t:Arguments")
        == f'/c if exist "{exe}" "{exe}" 2>>notice.log',
        f"{what}: the action does not append hestrum's notices to notice.log",
    )
    actions.append((what, value(task, "t:Actions/t:Exec/t:Arguments")))
    expect(
        value(task, "t:Actions/t:Exec/t:WorkingDirectory") == "%LOCALAPPDATA%\\hestrum",
        f"{what}: it does not run in %LOCALAPPDATA%\\hestrum",
    )
    (work / "user.xml").write_bytes(written)
    expect(
        wine_takes(work / "user.xml", "user"),
        f"{what}: wine's schtasks did not take its task",
    )

# What the runs put into the prefix goes again.
for where, folder in folders.values():
    shutil.rmtree(folder, ignore_errors=True)

# Each action, its exe gone, as after a removal that left its task.
for index, (what, arguments) in enumerate(actions):
    said = action_writes(arguments, index)
    expect(not said.strip(), f"{what}: with no exe, each run writes {said[:200]!r}")
shutil.rmtree(folders["LOCALAPPDATA"][1], ignore_errors=True)
wine_session.let_go(keeper)
finish(
    faults,
    f"the tasks: {len(broken)} broken copies against the schema, "
    f"{len(runs)} runs of hestrum-task.cmd",
)
