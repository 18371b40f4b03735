#!/usr/bin/env python3
"""The include arrows between the top folders of src/.

Lists every arrow "from -> to (count)" that an #include "..." line draws between two top folders;
-v names the lines. With --check it fails when an arrow points up the layer order below.
"""
import pathlib
import re
import sys

# Bottom to top: a folder may include only the folders before it. The entry point (src/main.cpp)
# may include any.
LAYERS = ["common", "platform", "context", "hubdata", "command", "installs", "account", "shell", "desktop"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def arrows(root):
    found = {}
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = path.relative_to(root)
        src = rel.parts[0] if len(rel.parts) > 1 else "(top)"
        for line in path.read_text(encoding="utf-8").splitlines():
            m = INCLUDE.match(line)
            if not m:
                continue
            dst = m.group(1).split("/")[0]
            if dst == src or not (root / dst).is_dir():
                continue
            found.setdefault((src, dst), []).append(f"{rel} -> {m.group(1)}")
    return found


def main(argv):
    args = [a for a in argv if not a.startswith("-")]
    root = pathlib.Path(args[0] if args else "src")
    found = arrows(root)
    upward = []
    for (src, dst), where in sorted(found.items()):
        print(f"{src} -> {dst}  ({len(where)})")
        if "-v" in argv:
            for w in where:
                print("    " + w)
        if src == "(top)":
            continue
        if src not in LAYERS or dst not in LAYERS:
            upward.append(f"{src} -> {dst}: a folder outside the layer order in tools/include_arrows.py")
        elif LAYERS.index(dst) > LAYERS.index(src):
            upward.append(f"{src} -> {dst} points up: " + "; ".join(where))
    if "--check" in argv and upward:
        print("\nInclude arrows that break the layer order (" + " < ".join(LAYERS) + "):", file=sys.stderr)
        for u in upward:
            print("  " + u, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
