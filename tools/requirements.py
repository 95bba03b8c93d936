"""The requirements of the project's distributions, less the distributions themselves.

`python tools/requirements.py 'pyproject.toml[test,plot]' papertable-dist/pyproject.toml`
prints one requirement a line, read from those files, so that `make install`
installs them while the wheels are still being built.
"""

from __future__ import annotations

import re
import sys
import tomllib
from pathlib import Path


def canonical(name: str) -> str:
    return re.sub(r"[-_.]+", "-", name).lower()


def requirement_name(requirement: str) -> str:
    return canonical(re.match(r"[A-Za-z0-9._-]+", requirement.strip()).group())


def parse(argument: str) -> tuple[Path, list[str]]:
    """`path[extra,...]` into the path and its extras."""
    path, _, extras = argument.partition("[")
    return Path(path), [e.strip() for e in extras.rstrip("]").split(",") if e.strip()]


def requirements(arguments: list[str]) -> list[str]:
    projects = []
    for argument in arguments:
        path, extras = parse(argument)
        project = tomllib.loads(path.read_text(encoding="utf-8"))["project"]
        optional = project.get("optional-dependencies", {})
        unknown = sorted(set(extras) - set(optional))
        if unknown:
            raise SystemExit(f"{path} has no extra {', '.join(unknown)}")
        found = list(project.get("dependencies", []))
        for extra in extras:
            found += optional[extra]
        projects.append((canonical(project["name"]), found))
    own = {name for name, _ in projects}
    listed: list[str] = []
    for _, found in projects:
        listed += [r for r in found if requirement_name(r) not in own and r not in listed]
    return listed


def main(argv: list[str]) -> int:
    if not argv:
        raise SystemExit(__doc__)
    print("\n".join(requirements(argv)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
