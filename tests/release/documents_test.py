#!/usr/bin/env python3
"""Holds the documents to the tree they describe: every preset a command in
them names exists, of the kind the command asks for, and every file or
folder of the source tree that they name is there.

Usage: documents_test.py SOURCE_DIR
"""

import json
import re
import sys
from pathlib import Path

from test_script import finish

root = Path(sys.argv[1])
documents = [
    "README.md",
    "INSTALL.md",
    "HACKING.md",
    "bench/README.md",
    "RELEASING.md",
    "packaging/windows/README.txt.in",
]
presets = json.loads((root / "CMakePresets.json").read_text())
kinds = {
    "configure": {p["name"] for p in presets["configurePresets"]},
    "build": {p["name"] for p in presets["buildPresets"]},
    "test": {p["name"] for p in presets["testPresets"]},
    "package": {p["name"] for p in presets.get("packagePresets", [])},
    "workflow": {p["name"] for p in presets["workflowPresets"]},
}
# The command before --preset says which kind of preset it takes.
commands = [
    (re.compile(r"cmake --workflow --preset ([\w-]+)"), "workflow"),
    (re.compile(r"cmake --build --preset ([\w-]+)"), "build"),
    (re.compile(r"ctest --preset ([\w-]+)"), "test"),
    (re.compile(r"cpack --preset ([\w-]+)"), "package"),
    (re.compile(r"cmake --preset ([\w-]+)"), "configure"),
]
top = {entry.name for entry in root.iterdir()}
# A path in backquotes or in a listing that starts at a folder of the tree.
paths = re.compile(
    r"(?<![\w./-])((?:%s)/[\w./-]*)"
    % "|".join(
        re.escape(name)
        for name in sorted(top)
        if (root / name).is_dir() and not name.startswith(".")
    )
)

faults = []
for name in documents:
    text = (root / name).read_text()
    for pattern, kind in commands:
        for match in pattern.finditer(text):
            if match.group(1) not in kinds[kind]:
                faults.append(f"{name}: no {kind} preset {match.group(1)!r}")
    for match in paths.finditer(text):
        path = match.group(1).rstrip(".")
        if path.startswith("build/") or "<" in path:
            continue
        if not (root / path).exists():
            faults.append(f"{name}: names {path}, which is not in the tree")
finish(faults, f"{len(documents)} documents checked against the presets and the tree")
