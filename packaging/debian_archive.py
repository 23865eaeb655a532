"""apt with a private configuration: the archives this machine's apt takes
its packages from, with lists, cache and status of its own, so that nothing
machine-wide is read for it or changed, not even the architectures dpkg
knows.
"""

import glob
import os
import re
import subprocess
from pathlib import Path


def archive_lines(kind):
    """kind ("deb" or "deb-src") lines for every archive apt takes packages
    from."""
    lines = []
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        for stanza in Path(path).read_text().split("\n\n"):
            fields = dict(re.findall(r"^([A-Za-z-]+):[ \t]*(.*)$", stanza, re.M))
            if (
                "deb" not in fields.get("Types", "").split()
                or fields.get("Enabled", "yes") == "no"
            ):
                continue
            signed = (
                f" [signed-by={fields['Signed-By']}]"
                if fields.get("Signed-By", "").startswith("/")
                else ""
            )
            for uri in fields.get("URIs", "").split():
                for suite in fields.get("Suites", "").split():
                    components = fields.get("Components", "main")
                    lines.append(f"{kind}{signed} {uri} {suite} {components}")
    if os.path.exists("/etc/apt/sources.list"):
        for line in Path("/etc/apt/sources.list").read_text().splitlines():
            if line.startswith("deb "):
                lines.append(f"{kind} " + line[4:])
    return lines


class PrivateApt:
    """apt-get on kind lines, in work, for architecture where given; lines
    is empty where this machine takes its packages from no archive."""

    def __init__(self, work, kind, architecture=None):
        work = Path(work)
        self.lines = archive_lines(kind)
        # apt downloads as its own user, who must reach the lists.
        work.chmod(0o755)
        (work / "sources.list").write_text("\n".join(self.lines) + "\n")
        (work / "status").write_text("")
        for folder in ("parts", "lists/partial", "cache/archives/partial"):
            (work / folder).mkdir(parents=True, exist_ok=True)
        self.command = [
            "apt-get",
            "-q",
            "-o",
            f"Dir::Etc::SourceList={work}/sources.list",
            "-o",
            f"Dir::Etc::SourceParts={work}/parts",
            "-o",
            f"Dir::State::Lists={work}/lists",
            "-o",
            f"Dir::State::status={work}/status",
            "-o",
            f"Dir::Cache={work}/cache",
            "-o",
            "Debug::NoLocking=1",
        ]
        if architecture:
            self.command += [
                "-o",
                f"APT::Architecture={architecture}",
                "-o",
                f"APT::Architectures::={architecture}",
            ]

    def run(self, *arguments, cwd=None):
        return subprocess.run(
            self.command + list(arguments), cwd=cwd, capture_output=True, text=True
        )

    def update(self):
        """The update's failure, or None; without --error-on=any, an update
        that fetched nothing still succeeds, and every package would then
        seem gone from the archive."""
        if not self.lines:
            return "apt takes this machine's packages from no archive"
        updated = self.run("update", "--error-on=any")
        if updated.returncode != 0:
            return (
                "apt could not fetch the archive's indexes:\n" + updated.stderr.strip()
            )
        return None
