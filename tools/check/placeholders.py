#!/usr/bin/env python3
"""The placeholder check: no placeholder is linked beside the real function of its name.

A placeholder is a weak function in the section .text.placeholder (shared/placeholder_calls.h). For every
test program, the objects of the drivers it links are read: a name defined both in a placeholder section and
for real (any other section) fails the check, since the placeholder should have left when the real function
was built, and a link could pick either. The program's own objects may define placeholder names: those are
its test doubles. Prints how many placeholders remain per folder, and their names.

usage: placeholders.py --build DIR --programs LIST [--source DIR] [--objdump P]
       placeholders.py --self-test --cxx P --source DIR [--objdump P]
"""
import argparse
import atexit
import collections
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

PLACEHOLDER_SECTION = ".text.placeholder"


def parse_symbol_line(line):
    """(name, in placeholder section) of a global or weak function in one line of `objdump -t -C`, else None."""
    # value, flags (7 columns of one character), section, size, name
    m = re.match(r"^[0-9a-f]+ (.{7}) (\S+)\s+[0-9a-f]+\s+(.*)$", line)
    if not m:
        return None
    flags, section, name = m.groups()
    if "F" not in flags or section == "*UND*" or not (("g" in flags) or ("w" in flags)):
        return None
    return (re.sub(r"\(.*$", "", name).strip(), section == PLACEHOLDER_SECTION)


_definitions = {}


def function_definitions(objdump, obj, placeholders_only=False):
    """[(name, in placeholder section)] of the global and weak functions an object defines (placeholders_only:
    of those in the placeholder section)."""
    if (obj, placeholders_only) not in _definitions:
        read_definitions(objdump, [obj], placeholders_only)
    return _definitions[(obj, placeholders_only)]


def read_definitions(objdump, objects, placeholders_only=False, batch=100):
    """Reads the function definitions of many objects, one objdump run per batch of them: a process per object
    cost most of the check (a thousand objects). placeholders_only reads only the placeholder section's symbols:
    a test object's table is mostly long template names, which the check of a program's own objects skips."""
    objects = [o for o in dict.fromkeys(objects) if (o, placeholders_only) not in _definitions]
    section = ["-j", PLACEHOLDER_SECTION] if placeholders_only else []
    for start in range(0, len(objects), batch):
        chunk = objects[start:start + batch]
        run = subprocess.run([objdump, "-t", "-C"] + section + chunk, capture_output=True, text=True)
        # objdump fails when no object of the batch has the section it was asked for: then none has placeholders
        # (every object's table is still printed, empty).
        if run.returncode != 0 and not (placeholders_only and "mentioned in a -j option" in run.stderr):
            raise RuntimeError(f"objdump failed: {run.stderr}")
        # objdump heads each object's table with "<path>:     file format <format>", in the order given.
        per_file = {}
        current = None
        pending = set(chunk)
        for line in run.stdout.splitlines():
            head = re.match(r"^(.*):\s+file format \S+$", line)
            if head and head.group(1) in pending:
                current = head.group(1)
                pending.discard(current)
                per_file[current] = []
                continue
            found = parse_symbol_line(line) if current is not None else None
            if found and (found[1] or not placeholders_only):
                per_file[current].append(found)
        for obj in chunk:
            if obj not in per_file:
                raise RuntimeError(f"objdump printed no symbol table for {obj}: {run.stderr}")
            _definitions[(obj, placeholders_only)] = per_file[obj]


_source_root = "."
_unity_folders = {}


def unity_folder(obj, unit_path):
    """The folder of the sources a unity unit compiles: the build writes the unit (<build>/unity/<target>/
    unity_<n>.cpp, object <build>/CMakeFiles/<target>.dir/unity/<target>/unity_<n>.cpp.o) as one #include of
    each source, named from the source tree's root."""
    if obj not in _unity_folders:
        with open(unit_path) as unit:
            included = re.findall(r'^#include "(.*)"$', unit.read(), re.M)
        common = os.path.commonpath([os.path.dirname(f) for f in included]) if included else os.path.dirname(obj)
        _unity_folders[obj] = os.path.relpath(common, _source_root) if os.path.isabs(common) else common
    return _unity_folders[obj]


def folder_of(obj):
    unit = re.search(r"^(.*?)CMakeFiles/[^/]+\.dir/(?:\./)?(unity/[^/]+/unity_\d+\.cpp)\.o$", obj)
    if unit and os.path.exists(unit.group(1) + unit.group(2)):
        return unity_folder(obj, unit.group(1) + unit.group(2))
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
    global _source_root
    _source_root = os.path.abspath(args.source)
    programs = []
    for line in open(args.programs):
        parts = line.split()
        if len(parts) >= 2:
            programs.append((parts[0], parts[1], parts[2].split(",") if len(parts) > 2 else []))
    objects_of = {}
    failed = False
    totals = collections.Counter()
    names = collections.defaultdict(set)
    own_of = {}
    for prog, obj_dir, drivers in programs:
        for driver in drivers:
            if driver not in objects_of:
                path = os.path.join(args.build, "checks", f"{driver}.objects")
                objects_of[driver] = [l.strip() for l in open(path) if l.strip()]
        own_of[prog] = glob.glob(os.path.join(obj_dir, "**", "*.o"), recursive=True)
    read_definitions(args.objdump, [o for objs in objects_of.values() for o in objs])
    read_definitions(args.objdump, [o for objs in own_of.values() for o in objs], placeholders_only=True)
    # Programs that link the same drivers link the same driver objects: one check per set of drivers.
    checked = {}
    for prog, obj_dir, drivers in programs:
        own = own_of[prog]
        key = tuple(drivers)
        if key not in checked:
            driver_objects = []
            for driver in drivers:
                driver_objects += objects_of[driver]
            checked[key] = check(args.objdump, driver_objects, names)
        clashes, per_folder = checked[key]
        # The program's own objects must not hold placeholders: a test double is a plain definition.
        own_placeholders = sorted({n for o in own for n, p in function_definitions(args.objdump, o, True) if p})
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
    atexit.register(shutil.rmtree, work, True)  # the planted sources go when the check ends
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
    # A program's own objects are read for their placeholders only, several in one objdump run: the object
    # with the two placeholders must show both, the one without must show none, and an object alone without
    # the section (objdump then fails) none either.
    read_definitions(args.objdump, [objs["pending.cpp"], objs["real.cpp"]], placeholders_only=True)
    own_pending = sorted(n for n, p in function_definitions(args.objdump, objs["pending.cpp"], True) if p)
    own_real = function_definitions(args.objdump, objs["real.cpp"], True)
    _definitions.clear()
    own_real_alone = function_definitions(args.objdump, objs["real.cpp"], True)
    # A unity unit's object is counted in the folder of the sources the unit includes (here the work folder's
    # "planted" subfolder, relative to the work folder as the source root).
    global _source_root
    _source_root = work
    os.makedirs(os.path.join(work, "planted"), exist_ok=True)
    unit = os.path.join(work, "unity", "y", "unity_0.cpp")
    unit_object = os.path.join(work, "CMakeFiles", "y.dir", ".", "unity", "y", "unity_0.cpp.o")
    os.makedirs(os.path.dirname(unit), exist_ok=True)
    os.makedirs(os.path.dirname(unit_object), exist_ok=True)
    with open(unit, "w") as f:
        f.write('#include "planted/pending.cpp"\n')
    with open(os.path.join(work, "planted", "pending.cpp"), "w") as f:
        f.write(sources["pending.cpp"])
    subprocess.run([args.cxx, "-std=c++20", "-c", "-I", args.source, "-I", work, "-x", "c++", unit, "-o",
                    unit_object], check=True)
    _, unit_folders = check(args.objdump, [unit_object])
    ok = clashes == ["PlantedFunction"] and alone == [] and per_folder["planted"] == 2 and \
        own_pending == ["PlantedFunction", "PlantedOther"] and own_real == [] and own_real_alone == [] and \
        dict(unit_folders) == {"planted": 2}
    print(f"planted clash found: {clashes}; without the real function: {alone}; counted: {dict(per_folder)}; "
          f"own placeholders: {own_pending}, {own_real}, {own_real_alone}; unit counted: {dict(unit_folders)}")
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
