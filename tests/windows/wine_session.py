"""Keeps wine's server and services up while a test makes many calls.

Without it each call starts them again, seconds each; and a call whose
output is captured may be the one that starts them, whose output they
then hold open. One cmd waiting on its input keeps them up, and a first
call with no output to hold starts them; call() takes output through
files, which nothing can hold open.
"""

import subprocess
import tempfile


def keep_up(wine_run):
    keeper = subprocess.Popen(
        [wine_run, "cmd.exe"],
        stdin=subprocess.PIPE,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    subprocess.run(
        [wine_run, "cmd.exe", "/c", "exit"],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        timeout=120,
    )
    return keeper


def let_go(keeper):
    keeper.stdin.close()
    keeper.wait(timeout=60)


def windows_path(path):
    """A path of this machine as wine's programs name it, on drive Z:."""
    return "Z:" + str(path).replace("/", "\\")


def call(wine_run, *args, env=None, timeout=120):
    """Runs a Windows program under wine, its output taken through files, not
    pipes: a service it starts may keep a pipe open long after it ends."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        ran = subprocess.run(
            [wine_run, *args],
            stdin=subprocess.DEVNULL,
            stdout=out,
            stderr=err,
            env=env,
            timeout=timeout,
        )
        out.seek(0)
        err.seek(0)
        text = [f.read().decode("utf-8", "replace") for f in (out, err)]
        return subprocess.CompletedProcess(ran.args, ran.returncode, *text)
