#!/usr/bin/env python3
"""Builds the variant of a driver archive that a test program links when it stands in for real functions.

Every object of the driver is a member. In the objects that define one of the named functions, that function
becomes weak, so the test program's own definition takes its place in every call (also calls from the same
object, which go through the symbol), and the real one gets a second, global name orx_real_<function>, so a
test can still reach it. A name that no object defines, or that names several overloads, is an error: the
declaration in tests.cmake would be stale or ambiguous.

The archive is thin and has no symbol index: it names the driver's own objects where they lie, and the changed
copies of the few that define a named function, which live in <ARCHIVE>.members beside it. A copy of every
object and the index over them cost seconds per test program; the programs link the archive whole, for which
the linker reads every member and needs no index.

usage: stand_ins.py --objects LIST --names LIST --output ARCHIVE --objcopy P --readelf P --ar P
       stand_ins.py --self-test --cxx P [--objcopy P --readelf P --ar P]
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


def section_names_of_all(readelf, objects):
    """{object: {section index: section name}} of the objects, from one readelf run."""
    if not objects:
        return {}
    out = subprocess.run([readelf, "-SW"] + objects, capture_output=True, text=True, check=True).stdout
    per_file = {}
    current = objects[0] if len(objects) == 1 else None
    if current is not None:
        per_file[current] = {}
    for line in out.splitlines():
        if line.startswith("File: "):
            current = line[len("File: "):].strip()
            per_file[current] = {}
            continue
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)", line)
        if m and current is not None:
            per_file[current][int(m.group(1))] = m.group(2)
    for obj in objects:
        if obj not in per_file:
            raise RuntimeError(f"readelf printed no section table for {obj}")
    return per_file


def build(objects, wanted, output, a):
    """Writes the stand-in archive of the objects at output; 0, or 1 after naming a stale or ambiguous name."""
    seen = {}
    # The changed copies of this archive, and nothing else, live in its members folder.
    work = output + ".members"
    os.makedirs(work, exist_ok=True)
    for f in os.listdir(work):
        os.remove(os.path.join(work, f))
    defined = defined_functions_of_all(a.readelf, objects)
    # Only a symbol that spells a wanted name can demangle to it: the rest need no demangling.
    spelled = re.compile("|".join(re.escape(w.rsplit("::", 1)[-1]) for w in sorted(wanted))) if wanted else None
    candidates = sorted({symbol for functions in defined for symbol, _, _ in functions
                         if spelled is not None and spelled.search(symbol)})
    names = demangled_names(candidates)
    hits_of = {}
    for index, obj in enumerate(objects):
        hits = []
        for symbol, section, value in defined[index]:
            name = names.get(symbol)
            if name in wanted:
                hits.append((name, symbol, section, value))
                seen.setdefault(name, []).append(symbol)
        if hits:
            hits_of[index] = hits

    missing = sorted(wanted - set(seen))
    overloaded = sorted(n for n, s in seen.items() if len(set(s)) > 1)
    if missing or overloaded:
        for n in missing:
            print(f"stand-in {n}: no object of the driver defines it", file=sys.stderr)
        for n in overloaded:
            print(f"stand-in {n}: names several functions ({', '.join(seen[n])})", file=sys.stderr)
        return 1

    sections_of = section_names_of_all(a.readelf, [objects[i] for i in sorted(hits_of)])
    members = []
    for index, obj in enumerate(objects):
        hits = hits_of.get(index)
        if not hits:
            members.append(os.path.abspath(obj))
            continue
        sections = sections_of[obj]
        args = [a.objcopy]
        for name, symbol, section, value in hits:
            args += ["--weaken-symbol", symbol,
                     "--add-symbol", f"orx_real_{name}={sections[section]}:{value:#x},global,function"]
        copy = os.path.join(work, f"{index}_{os.path.basename(obj)}")
        subprocess.run(args + [obj, copy], check=True)
        members.append(os.path.abspath(copy))

    if os.path.exists(output):
        os.remove(output)
    # Quick append keeps members whose file names repeat (two folders' pending.cpp.o); S: no symbol index.
    subprocess.run([a.ar, "qcS", "--thin", output] + members, check=True)
    return 0


def self_test(a):
    """Builds a stand-in archive of a small driver and links programs against it whole, with each linker the
    compiler can use: a program's double of a listed function takes its place in every call and the real one
    stays reachable as orx_real_<name>; a program that defines an unlisted function of the driver fails to link;
    a name no object defines is refused. Exits non-zero on any departure."""
    sources = {
        "driver_a.cpp": "int Stood(int x) { return x + 1; }\n"
                        "int Other(int x) { return x * 2; }\n"
                        "int CallsStood(int x) { return Stood(x) * 10; }\n",
        "driver_b.cpp": "int Stood(int x);\nint CallsStoodToo(int x) { return Stood(x) + 1000; }\n",
        "double.cpp": "extern \"C\" int orx_real_Stood(int);\nint Other(int);\nint CallsStood(int);\n"
                      "int CallsStoodToo(int);\nint Stood(int x) { return 100 + x; }\n"
                      "int main() {\n"
                      "  return CallsStood(1) == 1010 && CallsStoodToo(2) == 1102 && orx_real_Stood(5) == 6 &&\n"
                      "         Other(3) == 6 ? 0 : 1;\n}\n",
        "clash.cpp": "int Stood(int x) { return 100 + x; }\nint Other(int x) { return x; }\n"
                     "int main() { return Stood(0) + Other(0) == 100 ? 0 : 1; }\n",
    }
    failures = []
    with tempfile.TemporaryDirectory(prefix="stand_ins_self_test_") as work:
        for name, text in sources.items():
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
        objects = []
        for name in ("driver_a.cpp", "driver_b.cpp", "double.cpp", "clash.cpp"):
            obj = os.path.join(work, name + ".o")
            subprocess.run([a.cxx, "-O1", "-fno-inline", "-c", os.path.join(work, name), "-o", obj], check=True)
            objects.append(obj)
        driver, double, clash = objects[:2], objects[2], objects[3]
        archive = os.path.join(work, "libstand_ins.a")
        if build(driver, {"Nowhere"}, archive, a) != 1:
            failures.append("a name that no object defines was accepted")
        if build(driver, {"Stood"}, archive, a) != 0:
            failures.append("the archive was not built")
        else:
            with open(archive, "rb") as f:
                if f.read(8) != b"!<thin>\n":
                    failures.append("the archive is not thin")
            members = subprocess.run([a.ar, "t", archive], capture_output=True, text=True,
                                     check=True).stdout.split()
            if members[1:] != [os.path.abspath(driver[1])] or not members[0].startswith(archive + ".members/"):
                failures.append(f"members {members}: want the changed copy of the first object and the second "
                                "object itself")
            linkers = [[]]
            with open(os.path.join(work, "probe.cpp"), "w") as f:
                f.write("int main() { return 0; }\n")
            probe = subprocess.run([a.cxx, "-fuse-ld=lld", os.path.join(work, "probe.cpp"), "-o",
                                    os.path.join(work, "probe")], capture_output=True)
            if probe.returncode == 0:
                linkers.append(["-fuse-ld=lld"])
            for linker in linkers:
                which = " ".join(linker) or "the default linker"
                print(f"stand_ins self-test: linking with {which}")
                prog = os.path.join(work, "double")
                link = subprocess.run([a.cxx] + linker + [double, "-Wl,--whole-archive", archive,
                                                          "-Wl,--no-whole-archive", "-o", prog],
                                      capture_output=True, text=True)
                if link.returncode != 0:
                    failures.append(f"{which}: the program with a double did not link: {link.stderr.strip()}")
                elif subprocess.run([prog]).returncode != 0:
                    failures.append(f"{which}: the double did not take the real function's place in every call, "
                                    "or the real one is not reachable")
                link = subprocess.run([a.cxx] + linker + [clash, "-Wl,--whole-archive", archive,
                                                          "-Wl,--no-whole-archive", "-o", prog + "_clash"],
                                      capture_output=True, text=True)
                if link.returncode == 0:
                    failures.append(f"{which}: a second definition of an unlisted function linked")
    for f in failures:
        print(f"stand_ins self-test: {f}", file=sys.stderr)
    print("stand_ins self-test: " + ("failed" if failures else "the archive stands in for exactly the listed "
                                     "functions"))
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objects")
    ap.add_argument("--names")
    ap.add_argument("--output")
    ap.add_argument("--objcopy", default="objcopy")
    ap.add_argument("--readelf", default="readelf")
    ap.add_argument("--ar", default="ar")
    ap.add_argument("--self-test", action="store_true")
    ap.add_argument("--cxx", default="c++")
    a = ap.parse_args()
    if a.self_test:
        return self_test(a)
    if not (a.objects and a.names and a.output):
        ap.error("--objects, --names and --output are required")
    objects = [l.strip() for l in open(a.objects) if l.strip()]
    wanted = {l.strip() for l in open(a.names) if l.strip()}
    return build(objects, wanted, a.output, a)


if __name__ == "__main__":
    sys.exit(main())
