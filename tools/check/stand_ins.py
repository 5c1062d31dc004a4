#!/usr/bin/env python3
"""Builds the copy of a driver archive that a test program links when it stands in for real functions.

Every object of the driver goes into the copy. In the objects that define one of the named functions, that
function becomes weak, so the test program's own definition takes its place in every call (also calls from
the same object, which go through the symbol), and the real one gets a second, global name
orx_real_<function>, so a test can still reach it. A name that no object defines, or that names several
overloads, is an error: the declaration in tests.cmake would be stale or ambiguous.

usage: stand_ins.py --objects LIST --names LIST --output ARCHIVE --objcopy P --readelf P --ar P
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def demangled_names(symbols):
    """The function name of each symbol (demangled, parameters dropped), in one c++filt run for all of them."""
    if not symbols:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(symbols) + "\n", capture_output=True, text=True,
                         check=True).stdout.splitlines()
    return {symbol: re.sub(r"\(.*$", "", line.strip()) for symbol, line in zip(symbols, out)}


def defined_functions(readelf, obj):
    """(symbol, section index, value) of every global function the object defines."""
    out = subprocess.run([readelf, "-sW", obj], capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 8 and parts[3] == "FUNC" and parts[4] in ("GLOBAL", "WEAK") and parts[6].isdigit():
            found.append((parts[7], int(parts[6]), int(parts[1], 16)))
    return found


def defined_functions_of_all(readelf, objects):
    """defined_functions of every object, from one readelf run per batch of objects rather than one per object
    (a driver has hundreds; starting a process for each cost most of the step)."""
    result = []
    batch = 200
    for start in range(0, len(objects), batch):
        chunk = objects[start:start + batch]
        if len(chunk) == 1:
            result.append(defined_functions(readelf, chunk[0]))
            continue
        out = subprocess.run([readelf, "-sW"] + chunk, capture_output=True, text=True, check=True).stdout
        # readelf heads each object's table with "File: <name>", in the order the objects were given.
        per_file = {}
        current = None
        for line in out.splitlines():
            if line.startswith("File: "):
                current = line[len("File: "):].strip()
                per_file[current] = []
                continue
            parts = line.split()
            if current is not None and len(parts) >= 8 and parts[3] == "FUNC" and \
                    parts[4] in ("GLOBAL", "WEAK") and parts[6].isdigit():
                per_file[current].append((parts[7], int(parts[6]), int(parts[1], 16)))
        for obj in chunk:
            if obj not in per_file:
                raise RuntimeError(f"readelf printed no symbol table for {obj}")
            result.append(per_file[obj])
    return result


def section_names(readelf, obj):
    out = subprocess.run([readelf, "-SW", obj], capture_output=True, text=True, check=True).stdout
    names = {}
    for line in out.splitlines():
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)", line)
        if m:
            names[int(m.group(1))] = m.group(2)
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objects", required=True)
    ap.add_argument("--names", required=True)
    ap.add_argument("--output", required=True)
    ap.add_argument("--objcopy", default="objcopy")
    ap.add_argument("--readelf", default="readelf")
    ap.add_argument("--ar", default="ar")
    a = ap.parse_args()

    objects = [l.strip() for l in open(a.objects) if l.strip()]
    wanted = {l.strip() for l in open(a.names) if l.strip()}
    seen = {}
    work = tempfile.mkdtemp(prefix="stand_ins_", dir=os.path.dirname(a.output))
    members = []
    defined = defined_functions_of_all(a.readelf, objects)
    # Only a symbol that spells a wanted name can demangle to it: the rest need no demangling.
    candidates = sorted({symbol for functions in defined for symbol, _, _ in functions
                         if any(w.rsplit("::", 1)[-1] in symbol for w in wanted)})
    names = demangled_names(candidates)
    for index, obj in enumerate(objects):
        hits = []
        for symbol, section, value in defined[index]:
            name = names.get(symbol)
            if name in wanted:
                hits.append((name, symbol, section, value))
                seen.setdefault(name, []).append(symbol)
        if not hits:
            members.append(obj)
            continue
        sections = section_names(a.readelf, obj)
        args = [a.objcopy]
        for name, symbol, section, value in hits:
            args += ["--weaken-symbol", symbol,
                     "--add-symbol", f"orx_real_{name}={sections[section]}:{value:#x},global,function"]
        copy = os.path.join(work, f"{index}_{os.path.basename(obj)}")
        subprocess.run(args + [obj, copy], check=True)
        members.append(copy)

    missing = sorted(wanted - set(seen))
    overloaded = sorted(n for n, s in seen.items() if len(set(s)) > 1)
    if missing or overloaded:
        for n in missing:
            print(f"stand-in {n}: no object of the driver defines it", file=sys.stderr)
        for n in overloaded:
            print(f"stand-in {n}: names several functions ({', '.join(seen[n])})", file=sys.stderr)
        return 1

    if os.path.exists(a.output):
        os.remove(a.output)
    # Quick append keeps members whose file names repeat (two folders' pending.cpp.o).
    subprocess.run([a.ar, "qcs", a.output] + members, check=True)
    for f in os.listdir(work):
        os.remove(os.path.join(work, f))
    os.rmdir(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
