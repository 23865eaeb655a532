#!/usr/bin/env python3
"""Cuts a release as RELEASING.md says, in a scratch clone: a new patch
version and its dated changelog heading, then every command of the
document's code blocks, in order, with a throwaway OpenPGP key and a
throwaway self-signed code-signing certificate in place of the
releaser's. A command that fails fails the test. Then what the release
left: the bare version in every name, nothing in build/dist but what
SHA256SUMS lists, nothing written into the tree, the annotated tag pushed.
Last, the release's own source release, unpacked, builds the same
SHA256SUMS.

Three commands are not run as written: the test suite, which this test
is part of; the machine's upgrade, which a test must not make, so apt is
asked what it would do instead and the release goes on where a library
is outdated, as it would once upgraded; and the push to a registry, which
publish.registry makes against a registry of its own.

Usage: procedure_test.py SOURCE_DIR
"""

import datetime
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from test_script import fail, skip

source_dir = Path(sys.argv[1])


def run(what, command, cwd, log, **extra):
    """Runs command, its output into log; fails the test saying what
    failed, with the end of its output."""
    with open(log, "w") as out:
        done = subprocess.run(
            command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=out, **extra
        )
    if done.returncode != 0:
        tail = "".join(Path(log).read_text(errors="replace").splitlines(True)[-25:])
        fail(f"{what} failed, exit status {done.returncode}:\n{tail}")
    return Path(log).read_text(errors="replace")


def blocks(document):
    """The code blocks of the document, each as (its step's title, its
    lines), in order."""
    found, step, lines, inside = [], None, [], False
    for line in document.read_text().splitlines():
        heading = re.match(r"^\d+\. \*\*(.+?)\*\*", line)
        if heading:
            step = heading.group(1).rstrip(".,")
        elif line.strip() == "```":
            if inside:
                found.append((step, lines))
            inside, lines = not inside, []
        elif inside:
            lines.append(line.strip())
    return found


# What a step says that shows it did its work.
SAID = re.compile(
    r"hestrum version:|SHA256SUMS|Good signature|: OK$|Signature verification"
)

# Where a command is not run as written, what runs instead.
INSTEAD = [
    (re.compile(r"^bash scripts/test\.sh$"), ": the test suite, which this is part of"),
    (re.compile(r"^apt-get update && "), ""),
    (re.compile(r"apt-get (.*)upgrade$"), r"apt-get --simulate \1upgrade"),
    (
        re.compile(r"^.*bash scripts/publish\.sh .*$"),
        ": the registry push, made by publish.registry",
    ),
]


def commands(lines, placeholders):
    script = []
    for line in lines:
        if re.search(r"apt-get .*\b(upgrade|install)\b", line) and not re.search(
            r"(--yes|-y)\b", line
        ):
            fail(f"apt would ask before it goes on: {line}")
        for pattern, replacement in INSTEAD:
            line = pattern.sub(replacement, line)
        for placeholder, value in placeholders.items():
            line = line.replace(placeholder, value)
        if re.search(r"<[a-z][a-z .]*>", line):
            fail(f"a placeholder the test does not know: {line}")
        script.append(line)
    return "\n".join(script) + "\n"


def main():
    for tool in ("git", "gpg", "openssl", "osslsigncode", "unzip"):
        if not shutil.which(tool):
            skip(f"no {tool}")
    if not (source_dir / ".git").exists():
        skip(f"{source_dir} is no git checkout to clone")
    work = Path(tempfile.mkdtemp(prefix="hestrum-release-", dir="/var/tmp"))
    try:
        release(work)
    finally:
        subprocess.run(["gpgconf", "--kill", "all"], env=environment(work))
        shutil.rmtree(work)


def environment(work):
    env = dict(os.environ)
    env.update(
        GNUPGHOME=str(work / "gnupg"),
        TMPDIR=str(work / "tmp"),
        GIT_CONFIG_GLOBAL="/dev/null",
        GIT_CONFIG_NOSYSTEM="1",
        GIT_AUTHOR_NAME="releaser",
        GIT_AUTHOR_EMAIL="releaser@example.com",
        GIT_COMMITTER_NAME="releaser",
        GIT_COMMITTER_EMAIL="releaser@example.com",
        HESTRUM_ALLOW_OUTDATED="1",
    )
    for name in (
        "SOURCE_DATE_EPOCH",
        "HESTRUM_GPG_KEY",
        "HESTRUM_AUTHENTICODE_CERT",
        "HESTRUM_RELEASE_URL",
    ):
        env.pop(name, None)
    return env


def release(work):
    env = environment(work)
    (work / "tmp").mkdir()
    (work / "gnupg").mkdir(mode=0o700)
    keys = work / "keys"
    keys.mkdir()

    def git(*arguments, cwd=work):
        return subprocess.run(
            ["git", *arguments],
            cwd=cwd,
            env=env,
            check=True,
            capture_output=True,
            text=True,
        ).stdout.strip()

    # The branch to release on, with a remote of its own to push to.
    clone = work / "clone"
    git("clone", "--quiet", str(source_dir), str(clone))
    git("checkout", "--quiet", "-B", "release", cwd=clone)
    git("init", "--quiet", "--bare", str(work / "origin.git"))
    git("remote", "set-url", "origin", str(work / "origin.git"), cwd=clone)
    git("push", "--quiet", "--set-upstream", "origin", "release", cwd=clone)

    # 1 and 2: a patch after the last release, dated today.
    changelog = clone / "CHANGELOG.md"
    text = changelog.read_text()
    last = re.search(r"^## \[(\d+)\.(\d+)\.(\d+)\] - \d{4}-\d\d-\d\d$", text, re.M)
    if not last or "## [Unreleased]\n" not in text:
        fail("CHANGELOG.md has no [Unreleased] section and dated release heading")
    version = f"{last.group(1)}.{last.group(2)}.{int(last.group(3)) + 1}"
    today = datetime.datetime.now(datetime.timezone.utc).date().isoformat()
    changelog.write_text(
        text.replace(
            "## [Unreleased]\n", f"## [Unreleased]\n\n## [{version}] - {today}\n", 1
        )
    )
    lists = clone / "CMakeLists.txt"
    project = lists.read_text()
    if not re.search(r"^project\(hestrum VERSION \d+\.\d+\.\d+ ", project, re.M):
        fail("CMakeLists.txt has no project(hestrum VERSION x.y.z ...)")
    lists.write_text(
        re.sub(
            r"^(project\(hestrum VERSION )\d+\.\d+\.\d+",
            rf"\g<1>{version}",
            project,
            1,
            re.M,
        )
    )
    print(f"the release: {version}, dated {today}")

    # The releaser's key and certificate, made for this run.
    user = "hestrum releaser <releaser@example.com>"
    gpg = ["gpg", "--batch", "--quiet", "--passphrase", "", "--quick-generate-key"]
    subprocess.run(
        [*gpg, user, *"ed25519 sign 1d".split()],
        env=env,
        check=True,
        capture_output=True,
    )
    certificate = (
        "-x509 -newkey rsa:2048 -nodes -days 2 -addext keyUsage=digitalSignature"
    )
    subprocess.run(
        ["openssl", "req", *certificate.split(), "-subj", "/CN=hestrum release test"]
        + ["-addext", "extendedKeyUsage=codeSigning"]
        + ["-keyout", str(keys / "key.pem"), "-out", str(keys / "cert.pem")],
        check=True,
        capture_output=True,
    )
    fingerprint = next(
        line.split(":")[9]
        for line in subprocess.run(
            ["gpg", "--with-colons", "--list-keys", "releaser@example.com"],
            env=env,
            check=True,
            capture_output=True,
            text=True,
        ).stdout.splitlines()
        if line.startswith("fpr:")
    )
    placeholders = {
        "<release url>": f"https://downloads.example.com/hestrum/{version}",
        "<version>": version,
        "<fingerprint>": fingerprint,
        "<key id>": "releaser@example.com",
        "<cert.pem>": str(keys / "cert.pem"),
        "<key.pem>": str(keys / "key.pem"),
        "<ca.pem>": str(keys / "cert.pem"),
    }

    steps = blocks(clone / "RELEASING.md")
    if not steps:
        fail("RELEASING.md has no commands")
    logs = {}
    for number, (step, lines) in enumerate(steps, 1):
        script = commands(lines, placeholders)
        log = work / f"step-{number}.log"
        logs[step] = run(
            f"{step}:\n{script}",
            ["bash", "-euo", "pipefail", "-c", script],
            clone,
            log,
            env=env,
        )
        said = [line for line in logs[step].splitlines() if SAID.search(line)]
        oks = sum(1 for line in said if line.endswith(": OK"))
        said = list(dict.fromkeys(line for line in said if not line.endswith(": OK")))
        if oks:
            said.append(f"sha256sum: {oks} files OK")
        print(
            f"{step}: ran {len(lines)} lines" + "".join(f"\n  {line}" for line in said)
        )

    # What the release left.
    everything = "".join(logs.values())
    if f"hestrum version: {version}\n" not in everything:
        fail(f"the build did not call itself {version}")
    dist = clone / "build" / "dist"
    sums = (dist / "SHA256SUMS").read_text()
    listed = {line.split("  ", 1)[1] for line in sums.splitlines()}
    there = {path.name for path in dist.iterdir()}
    # The apt repository is a folder of its own, published at its address.
    extra = there - listed - {"SHA256SUMS", "SHA256SUMS.asc", "apt"}
    if extra:
        fail(f"build/dist holds what is not published: {sorted(extra)}")
    # The key is the releaser's, the same from release to release.
    artifacts = listed - {"hestrum-release-key.asc"}
    if "hestrum-release-key.asc" not in listed:
        fail("the release's public key is not among the downloads")
    bare = [
        name for name in artifacts if f"-{version}" in name or f"_{version}" in name
    ]
    if f"hestrum-{version}.tar.gz" not in artifacts or len(bare) != len(artifacts):
        fail(f"not every artifact is named {version}: {sorted(artifacts - set(bare))}")
    if "SHA256SUMS.asc" not in there:
        fail("SHA256SUMS is not signed")
    left = git("status", "--porcelain", "--ignored", "--untracked-files=all", cwd=clone)
    left = [line for line in left.splitlines() if not line[3:].startswith("build/")]
    if left:
        fail(f"the release wrote into the tree: {left[:5]}")
    if any((work / "tmp").iterdir()):
        fail(f"the check left {[p.name for p in (work / 'tmp').iterdir()]}")
    tag = f"v{version}"
    pushed = git(
        "for-each-ref",
        "--format=%(objecttype) %(*objectname)",
        f"refs/tags/{tag}",
        cwd=work / "origin.git",
    )
    if pushed != f"tag {git('rev-parse', 'HEAD', cwd=clone)}":
        fail(f"the remote has no annotated {tag} of the release commit: '{pushed}'")
    print(f"build/dist: {len(listed)} files and their signed list, nothing else")
    print(f"{tag}: annotated, of the release commit, pushed")

    # The source release, unpacked with no .git, builds the same release.
    unpacked = work / "unpacked"
    unpacked.mkdir()
    run(
        "unpacking the source release",
        ["tar", "-C", str(unpacked), "-xzf", str(dist / f"hestrum-{version}.tar.gz")],
        work,
        work / "unpack.log",
    )
    tree = unpacked / f"hestrum-{version}"
    build = [
        line
        for line in steps_commands(steps, placeholders)
        if "cmake --workflow" in line
    ]
    run(
        f"dist from the source release: {build[0]}",
        ["bash", "-euo", "pipefail", "-c", build[0]],
        tree,
        work / "again.log",
        env=env,
    )
    again = (tree / "build" / "dist" / "SHA256SUMS").read_text()
    if again != sums:
        differ = sorted(set(again.splitlines()) ^ set(sums.splitlines()))
        fail(
            "the unpacked source release builds another release:\n" + "\n".join(differ)
        )
    print(f"the source release, unpacked, builds the same {len(listed)} files' sums")
    print(f"SHA256SUMS: {hashlib.sha256(sums.encode()).hexdigest()}")


def steps_commands(steps, placeholders):
    """Each command of the document, its continuation lines joined."""
    joined = []
    for _, lines in steps:
        joined.extend(commands(lines, placeholders).replace("\\\n", "").splitlines())
    return joined


if __name__ == "__main__":
    main()
