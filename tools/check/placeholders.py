#!/usr/bin/env python3
"""The placeholder check: no placeholder is linked beside the real function of its name.

A placeholder is a weak function in the section .text.placeholder (shared/placeholder_calls.h). For every
test program, the objects of the drivers it links are read: a name defined both in a placeholder section and
for real (any other section) fails the check, since the placeholder should have left when the real function
was built, and a link could pick either. The program's own objects may define placeholder names: those are
its test doubles. Prints how many placeholders remain per folder, and their names.

usage: placeholders.py --build DIR --programs LIST [--objdump P]
       placeholders.py --self-test --cxx P --source DIR [--objdump P]
"""
import argparse
import collections
import glob
import os
import re
import subprocess
import sys
import tempfile

PLACEHOLDER_SECTION = ".text.placeholder"


def function_definitions(objdump, obj, cache={}):
    """[(name, in placeholder section)] of the global and weak functions an object defines."""
    if obj in cache:
        return cache[obj]
    out = subprocess.run([objdump, "-t", "-C", obj], capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        # value, flags (7 columns of one character), section, size, name
        m = re.match(r"^[0-9a-f]+ (.{7}) (\S+)\s+[0-9a-f]+\s+(.*)$", line)
        if not m:
            continue
        flags, section, name = m.groups()
        if "F" not in flags or section == "*UND*" or not (("g" in flags) or ("w" in flags)):
            continue
        found.append((re.sub(r"\(.*$", "", name).strip(), section == PLACEHOLDER_SECTION))
    cache[obj] = found
    return found


def folder_of(obj):
    m = re.search(r"\.dir/(.*)/[^/]+\.o$", obj)
    return m.group(1).lstrip("./") if m else os.path.dirname(obj)


def check(objdump, driver_objects, names_of=None):
    """(clashes, placeholders per folder) over one link's driver objects; names_of, when given, receives the
    placeholder names per folder."""
    placeholders = collections.defaultdict(set)
    real = set()
    per_folder = collections.Counter()
    for obj in driver_objects:
        for name, is_placeholder in function_definitions(objdump, obj):
            if is_placeholder:
                placeholders[name].add(folder_of(obj))
                per_folder[folder_of(obj)] += 1
                if names_of is not None:
                    names_of[folder_of(obj)].add(name)
            else:
                real.add(name)
    clashes = sorted(n for n in placeholders if n in real)
    return clashes, per_folder


def run(args):
    programs = []
    for line in open(args.programs):
        parts = line.split()
        if len(parts) >= 2:
            programs.append((parts[0], parts[1], parts[2].split(",") if len(parts) > 2 else []))
    objects_of = {}
    failed = False
    totals = collections.Counter()
    names = collections.defaultdict(set)
    for prog, obj_dir, drivers in programs:
        driver_objects = []
        for driver in drivers:
            if driver not in objects_of:
                path = os.path.join(args.build, "checks", f"{driver}.objects")
                objects_of[driver] = [l.strip() for l in open(path) if l.strip()]
            driver_objects += objects_of[driver]
        own = glob.glob(os.path.join(obj_dir, "**", "*.o"), recursive=True)
        clashes, per_folder = check(args.objdump, driver_objects, names)
        # The program's own objects must not hold placeholders: a test double is a plain definition.
        own_placeholders = sorted({n for o in own for n, p in function_definitions(args.objdump, o) if p})
        for name in clashes:
            print(f"{prog}: {name} is linked both as a placeholder and for real")
            failed = True
        for name in own_placeholders:
            print(f"{prog}: the program's own objects define the placeholder {name}")
            failed = True
        totals.update({k: v for k, v in per_folder.items() if k not in totals})
    print("placeholders per folder:")
    for folder in sorted(totals):
        print(f"  {folder}: {totals[folder]} ({', '.join(sorted(names[folder]))})")
    print(f"placeholders in all: {sum(totals.values())}; programs checked: {len(programs)}")
    return 1 if failed else 0


def self_test(args):
    """A placeholder and a real function of one name in one link must be found; apart, they must not."""
    work = tempfile.mkdtemp(prefix="placeholder_check_")
    sources = {
        "pending.cpp": '#include "shared/placeholder_calls.h"\n'
        "ORX_PLACEHOLDER_FUNCTION int PlantedFunction(int) { return 5; }\n"
        "ORX_PLACEHOLDER_FUNCTION int PlantedOther(int) { return 5; }\n",
        "real.cpp": "int PlantedFunction(int v) { return v; }\n",
    }
    objs = {}
    for name, text in sources.items():
        src = os.path.join(work, name)
        with open(src, "w") as f:
            f.write(text)
        objs[name] = os.path.join(work, "x.dir", "planted", name + ".o")
        os.makedirs(os.path.dirname(objs[name]), exist_ok=True)
        subprocess.run([args.cxx, "-std=c++20", "-c", "-I", args.source, src, "-o", objs[name]], check=True)
    clashes, per_folder = check(args.objdump, [objs["pending.cpp"], objs["real.cpp"]])
    alone, _ = check(args.objdump, [objs["pending.cpp"]])
    ok = clashes == ["PlantedFunction"] and alone == [] and per_folder["planted"] == 2
    print(f"planted clash found: {clashes}; without the real function: {alone}; counted: {dict(per_folder)}")
    return 0 if ok else 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build")
    ap.add_argument("--programs")
    ap.add_argument("--objdump", default="objdump")
    ap.add_argument("--self-test", action="store_true")
    ap.add_argument("--cxx", default="c++")
    ap.add_argument("--source", default=".")
    args = ap.parse_args()
    return self_test(args) if args.self_test else run(args)


if __name__ == "__main__":
    sys.exit(main())
