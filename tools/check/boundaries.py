#!/usr/bin/env python3
"""The subsystem boundary check.

Each subsystem folder names, in CMakeLists.txt (orx_add_subsystem ... USES), the subsystems it calls. This
check fails when
  - a subsystem's objects call a function that another subsystem defines and does not appear in its USES, or
  - a file of a subsystem includes a header of another subsystem other than that subsystem's interface
    header (<folder>/*_services.h), or includes one of a subsystem missing from its USES.
So a new call across subsystems is a visible edit of the USES list, and each subsystem is reached through one
interface header.

usage: boundaries.py --source DIR --uses FILE --objects FILE [--nm P]
       boundaries.py --self-test [--cxx P]
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:UserModeDX|miniport)/[A-Za-z0-9_]+)/([^"]+)"')


def read_uses(path):
    uses = {}
    for line in open(path):
        line = line.strip()
        if not line:
            continue
        folder, _, listed = line.partition(":")
        uses[folder] = {u for u in listed.split(",") if u}
    return uses


def read_objects(path):
    objects = {}
    for line in open(path):
        line = line.strip()
        if line:
            folder, _, listed = line.partition("=")
            objects[folder] = [o for o in listed.split("|") if o]
    return objects


def symbol_crossings(nm, uses, objects):
    defined_in = collections.defaultdict(set)
    undefined = collections.defaultdict(set)
    for folder, objs in objects.items():
        if not objs:
            continue
        out = subprocess.run([nm, "-g"] + objs, capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in "TWDBRVi":
                defined_in[parts[2]].add(folder)
            elif len(parts) == 2 and parts[0] in ("U", "w"):
                undefined[folder].add(parts[1])
    crossings = collections.defaultdict(set)
    for folder, symbols in undefined.items():
        for symbol in symbols:
            providers = defined_in.get(symbol, set())
            if folder in providers:
                continue
            for provider in providers:
                if provider not in uses.get(folder, set()):
                    crossings[(folder, provider)].add(symbol)
    return crossings


def include_crossings(source, uses):
    found = []
    for folder in uses:
        root = os.path.join(source, folder)
        if not os.path.isdir(root):
            continue
        for base, _, files in os.walk(root):
            for f in files:
                if not f.endswith((".h", ".cpp", ".c", ".inc", ".cc")):
                    continue
                path = os.path.join(base, f)
                for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
                    m = INCLUDE.match(line)
                    if not m or m.group(1) == folder:
                        continue
                    where = f"{os.path.relpath(path, source)}:{number}"
                    if not m.group(2).endswith("_services.h") or "/" in m.group(2):
                        found.append(f"{where}: includes {m.group(1)}/{m.group(2)}, not the interface header")
                    elif m.group(1) not in uses[folder]:
                        found.append(f"{where}: includes {m.group(1)}, which {folder} does not name in USES")
    return found


def demangle(symbols):
    out = subprocess.run(["c++filt"], input="\n".join(symbols), capture_output=True, text=True).stdout
    return out.split("\n")


def report(crossings, includes):
    for (folder, provider), symbols in sorted(crossings.items()):
        names = sorted(demangle(sorted(symbols)))
        shown = ", ".join(n for n in names[:8] if n)
        more = f" and {len(names) - 8} more" if len(names) > 8 else ""
        print(f"{folder} calls {provider} without naming it in USES: {shown}{more}")
    for line in includes:
        print(line)
    return 1 if crossings or includes else 0


def run(args):
    uses = read_uses(args.uses)
    crossings = symbol_crossings(args.nm, uses, read_objects(args.objects))
    includes = include_crossings(args.source, uses)
    status = report(crossings, includes)
    print(f"subsystems: {len(uses)}; crossings not named: {len(crossings)}; includes past the interface: "
          f"{len(includes)}")
    return status


def self_test(args):
    work = tempfile.mkdtemp(prefix="boundary_check_")
    files = {
        "UserModeDX/a/a.cpp": '#include "UserModeDX/b/b_internal.h"\nint Planted() { return PlantedB(); }\n',
        "UserModeDX/b/b_internal.h": "int PlantedB();\n",
        "UserModeDX/b/b_services.h": '#include "UserModeDX/b/b_internal.h"\n',
        "UserModeDX/b/b.cpp": "int PlantedB() { return 1; }\n",
    }
    for name, text in files.items():
        path = os.path.join(work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    objs = {}
    for folder in ("a", "b"):
        src = os.path.join(work, f"UserModeDX/{folder}/{folder}.cpp")
        objs[f"UserModeDX/{folder}"] = [src + ".o"]
        subprocess.run([args.cxx, "-c", "-I", work, src, "-o", src + ".o"], check=True)
    unnamed = {"UserModeDX/a": set(), "UserModeDX/b": set()}
    named = {"UserModeDX/a": {"UserModeDX/b"}, "UserModeDX/b": set()}
    calls_found = symbol_crossings(args.nm, unnamed, objs)
    calls_clean = symbol_crossings(args.nm, named, objs)
    includes_found = include_crossings(work, named)
    with open(os.path.join(work, "UserModeDX/a/a.cpp"), "w") as f:
        f.write('#include "UserModeDX/b/b_services.h"\nint Planted() { return PlantedB(); }\n')
    includes_clean = include_crossings(work, named)
    includes_unnamed = include_crossings(work, unnamed)
    ok = (list(calls_found) == [("UserModeDX/a", "UserModeDX/b")] and not calls_clean and len(includes_found) == 1
          and not includes_clean and len(includes_unnamed) == 1)
    print(f"call found: {dict(calls_found)}; include past the interface: {includes_found}; "
          f"include of an unnamed subsystem: {includes_unnamed}")
    return 0 if ok else 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source")
    ap.add_argument("--uses")
    ap.add_argument("--objects")
    ap.add_argument("--nm", default="nm")
    ap.add_argument("--self-test", action="store_true")
    ap.add_argument("--cxx", default="c++")
    args = ap.parse_args()
    return self_test(args) if args.self_test else run(args)


if __name__ == "__main__":
    sys.exit(main())
