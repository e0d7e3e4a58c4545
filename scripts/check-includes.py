#!/usr/bin/env python3
"""Refuses quoted includes that step around the layers' include roots.

Every include of a src/ header names it from src/ ("store/Store.h"): the build gives each library a root that holds
only its own headers and those of the layers below it, so an include that runs up the layers does not compile. A
quoted include is also looked up beside the file that includes it, though, and that lookup knows no layers:
"../platform/PlatformLog.h" from the store, or a bare "Options.h" between two libraries sharing a folder, would
compile. So this refuses, in src, tests, bench and fuzz:
  - a quoted include that climbs or stays in place ("../", "./");
  - a bare quoted name of a src/ header, and in src any bare quoted name at all;
  - in src, a quoted include that is not the path of a file under src/ (one found only beside the includer).

Usage: check-includes.py [ROOT [FILE...]]; with files, only those are read (paths relative to ROOT). Exits 1 and
prints each refused include as FILE:LINE: reason.
"""

import pathlib
import re
import sys

FOLDERS = ("src", "tests", "bench", "fuzz")
SUFFIXES = (".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    src = root / "src"
    headers = {p.name for p in src.rglob("*.h")}
    if len(sys.argv) > 2:
        files = [root / f for f in sys.argv[2:]]
    else:
        files = sorted(p for folder in FOLDERS for p in (root / folder).rglob("*") if p.suffix in SUFFIXES)

    refused = []
    for path in files:
        relative = path.relative_to(root)
        in_src = relative.parts[0] == "src"
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            reason = None
            if name.startswith(("../", "./")) or "/../" in name or "/./" in name:
                reason = "a relative include: name the header from its root (\"subsystem/File.h\")"
            elif "/" not in name:
                if name.endswith(".moc"):
                    continue
                if name in headers:
                    reason = "a bare name of a src/ header: name it from src/ (\"subsystem/File.h\")"
                elif in_src:
                    reason = "a bare name in src/: name the header from its root (\"subsystem/File.h\")"
            elif in_src and not (src / name).is_file():
                reason = "not a header under src/: name it from src/ (\"subsystem/File.h\")"
            if reason:
                refused.append(f"{relative}:{number}: #include \"{name}\": {reason}")

    for entry in refused:
        print(entry)
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
