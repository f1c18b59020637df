#!/usr/bin/env python3
"""Fails when a source file includes from a layer above its own, or when code outside src/gui/
includes a QtWidgets or QtGui header. Usage: check-layers.py <repository folder> [Qt include dir]"""
import pathlib
import re
import sys

# Lower numbers are lower layers. Folders of equal rank (gui/panels, gui/editors) do not include
# each other.
RANKS = {
    "base": 0, "model": 1, "mail": 2, "checks": 3, "engine": 4, "core": 5,
    "gui/common": 6, "gui/panels": 7, "gui/editors": 7, "gui/shell": 8,
}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def layer_of(relative: str):
    for name in sorted(RANKS, key=len, reverse=True):
        if relative == name or relative.startswith(name + "/"):
            return name
    return None


def gui_header(header: str, qt_dirs) -> bool:
    if header.startswith(("QtWidgets/", "QtGui/")) or header in ("QtWidgets", "QtGui"):
        return True
    if not header.startswith("Q") or "/" in header:
        return False
    return any((d / header).exists() for d in qt_dirs)


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    qt_root = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else "/usr/include/x86_64-linux-gnu/qt6")
    qt_dirs = [qt_root / "QtWidgets", qt_root / "QtGui"]
    if not all(d.is_dir() for d in qt_dirs):
        print(f"check-layers: no QtWidgets/QtGui headers under {qt_root}", file=sys.stderr)
        return 2
    src = root / "src"
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = path.relative_to(src).as_posix()
        own = layer_of(rel)
        if own is None:
            faults.append(f"{rel}: not in a layer folder")
            continue
        for kind, header in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if kind == '"':
                target = layer_of(header)
                if target is None:
                    continue
                if RANKS[target] > RANKS[own] or (RANKS[target] == RANKS[own] and target != own):
                    faults.append(f"{rel}: includes \"{header}\" from {target}, above {own}")
            elif not own.startswith("gui/") and gui_header(header, qt_dirs):
                faults.append(f"{rel}: includes the widget header <{header}> outside gui/")
    for fault in faults:
        print(fault)
    print(f"check-layers: {len(faults)} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
