#!/usr/bin/env python3
"""The subsystem boundary check.

Each subsystem folder names, in CMakeLists.txt (orx_add_subsystem ... USES), the subsystems it calls. This
check fails when
  - a subsystem's objects call a function that another subsystem defines and does not appear in its USES, or
  - a file of a subsystem includes a header of another subsystem other than that subsystem's interface
    header (<folder>/*_services.h), or includes one of a subsystem missing from its USES.
So a new call across subsystems is a visible edit of the USES list, and each subsystem is reached through one
interface header.

The user-mode driver's folders also stand in a layer order (LAYERS, bottom first). A subsystem uses only folders
of lower layers; it fails the check when it names one of its own layer that names it back (a cycle) or one of
a higher layer, unless CMakeLists.txt lists that edge under UPWARD with its reason; an UPWARD edge that in fact
points down fails too, so the list of exceptions stays exact. No two user-mode folders may use each other and
no user-mode folders may form a cycle, UPWARD notwithstanding: the pairs that still stand are listed in
KNOWN_PAIRS, a list that may only shrink (the check fails on a mutual pair it does not list and on a listed pair
that no longer uses each other); with the upward edge of each listed pair set aside, any cycle that remains fails.

usage: boundaries.py --source DIR --uses FILE --objects FILE [--nm P]
       boundaries.py --self-test [--cxx P]
"""
import argparse
import atexit
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The user-mode driver's layers, bottom first: base (allocation, private heap, numeric and text helpers),
# the hardware layer (the adapter part), surface management (which reaches the 3D context through a row the
# state fills), the 3D engine state, the subsystems that work on that state, the paths built on them, the 3D
# engine that validates, emits and draws through them, and the device layer the runtime calls.
LAYERS = [
    ["UserModeDX/base"],
    ["UserModeDX/hal"],
    ["UserModeDX/surface"],
    ["UserModeDX/state"],
    ["UserModeDX/shader", "UserModeDX/resource", "UserModeDX/swvp", "UserModeDX/swgeom"],
    ["UserModeDX/draw", "UserModeDX/ffpipe", "UserModeDX/video", "UserModeDX/asm"],
    ["UserModeDX/engine"],
    ["UserModeDX/ddi"],
]
LAYERED_DRIVER = "UserModeDX/"

# The user-mode folders that still use each other, each pair in name order. The list only shrinks: a pair that
# no longer stands must leave it, and a new pair fails the check.
KNOWN_PAIRS = [
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:UserModeDX|miniport)/[A-Za-z0-9_]+)/([^"]+)"')


def read_uses(path):
    """folder -> every subsystem it may call, and folder -> those of them listed as upward edges."""
    uses = {}
    upward = {}
    for line in open(path):
        line = line.strip()
        if not line:
            continue
        fields = line.split(":")
        folder = fields[0]
        uses[folder] = {u for u in (fields[1] if len(fields) > 1 else "").split(",") if u}
        upward[folder] = {u for u in (fields[2] if len(fields) > 2 else "").split(",") if u}
    return uses, upward


def layer_crossings(uses, upward, layers=None):
    """The USES edges that break the layer order, and the upward exceptions that are not upward."""
    rank = {folder: n for n, layer in enumerate(layers or LAYERS) for folder in layer}
    found = []
    for folder in sorted(uses):
        if folder.startswith(LAYERED_DRIVER) and folder not in rank:
            found.append(f"{folder} has no place in the layer order (LAYERS in tools/check/boundaries.py)")
    for folder in sorted(uses):
        if folder not in rank:
            continue
        listed = upward.get(folder, set())
        for used in sorted(uses[folder]):
            if used not in rank:
                continue
            if rank[used] > rank[folder] and used not in listed:
                found.append(f"{folder} uses {used}, a higher layer, without listing it under UPWARD")
            elif rank[used] == rank[folder] and folder in uses.get(used, set()) and used not in listed \
                    and folder not in upward.get(used, set()) and folder < used:
                found.append(f"{folder} and {used} use each other within one layer; list one edge under UPWARD")
            elif rank[used] < rank[folder] and used in listed:
                found.append(f"{folder} lists {used} under UPWARD, but it is a lower layer: name it in USES")
    return found


def mutual_pairs(uses, rank):
    """The pairs of layered folders that use each other, each in name order."""
    return sorted({tuple(sorted((a, b))) for a in uses if a in rank for b in uses[a]
                   if b in rank and b != a and a in uses.get(b, set())})


def cycles_and_pairs(uses, upward, layers=None, known=None):
    """The mutual pairs that are not known, the known pairs that are gone, and the cycles that remain among the
    layered folders once the edge of each known pair that does not point down is set aside."""
    rank = {folder: n for n, layer in enumerate(layers or LAYERS) for folder in layer}
    known = sorted(tuple(sorted(p)) for p in (KNOWN_PAIRS if known is None else known))
    pairs = mutual_pairs(uses, rank)
    found = []
    for a, b in pairs:
        if (a, b) not in known:
            found.append(f"{a} and {b} use each other (UPWARD does not excuse a pair; break one edge)")
    for a, b in known:
        if (a, b) not in pairs:
            found.append(f"{a} and {b} no longer use each other: remove the pair from KNOWN_PAIRS")
    set_aside = set()
    for a, b in known:
        if (a, b) not in pairs:
            continue
        # The edge that does not point down: to the higher layer, or within a layer the one listed under UPWARD.
        if rank[a] != rank[b]:
            set_aside.add((a, b) if rank[b] > rank[a] else (b, a))
        else:
            set_aside.add((a, b) if b in upward.get(a, set()) else (b, a))
    graph = {a: sorted(b for b in uses[a] if b in rank and b != a and (a, b) not in set_aside)
             for a in sorted(uses) if a in rank}
    state = {}  # 1 on the path, 2 done
    seen_cycles = set()

    def visit(node, path):
        state[node] = 1
        path.append(node)
        for nxt in graph.get(node, []):
            if state.get(nxt) == 1 and len(path) - path.index(nxt) > 2:  # two folders: a pair, found above
                cycle = path[path.index(nxt):]
                start = cycle.index(min(cycle))
                key = tuple(cycle[start:] + cycle[:start])
                if key not in seen_cycles:
                    seen_cycles.add(key)
                    found.append("user-mode folders form a cycle: " + " -> ".join(key + (key[0],)))
            elif state.get(nxt) is None:
                visit(nxt, path)
        path.pop()
        state[node] = 2

    for node in graph:
        if state.get(node) is None:
            visit(node, [])
    return found


def layer_figures(uses):
    """USES edges, mutual pairs and edges that do not point down, among the layered folders."""
    rank = {folder: n for n, layer in enumerate(LAYERS) for folder in layer}
    edges = [(a, b) for a in uses if a in rank for b in uses[a] if b in rank and b != a]
    mutual = {tuple(sorted((a, b))) for a, b in edges if a in uses.get(b, set())}
    not_down = [(a, b) for a, b in edges if rank[b] >= rank[a]]
    return len(edges), len(mutual), len(not_down)


def upward_includes(source, uses):
    """The include lines of a layered folder that name a header of its own layer or of a higher one."""
    rank = {folder: n for n, layer in enumerate(LAYERS) for folder in layer}
    count = 0
    for folder in uses:
        root = os.path.join(source, folder)
        if folder not in rank or not os.path.isdir(root):
            continue
        for base, _, files in os.walk(root):
            for f in files:
                if not f.endswith((".h", ".cpp", ".c", ".inc", ".cc")):
                    continue
                for line in open(os.path.join(base, f), encoding="utf-8", errors="replace"):
                    m = INCLUDE.match(line)
                    if m and m.group(1) != folder and m.group(1) in rank and rank[m.group(1)] >= rank[folder]:
                        count += 1
    return count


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


def report(crossings, includes, layers=()):
    for (folder, provider), symbols in sorted(crossings.items()):
        names = sorted(demangle(sorted(symbols)))
        shown = ", ".join(n for n in names[:8] if n)
        more = f" and {len(names) - 8} more" if len(names) > 8 else ""
        print(f"{folder} calls {provider} without naming it in USES: {shown}{more}")
    for line in includes:
        print(line)
    for line in layers:
        print(line)
    return 1 if crossings or includes or layers else 0


def run(args):
    uses, upward = read_uses(args.uses)
    crossings = symbol_crossings(args.nm, uses, read_objects(args.objects))
    includes = include_crossings(args.source, uses)
    layers = layer_crossings(uses, upward) + cycles_and_pairs(uses, upward)
    status = report(crossings, includes, layers)
    edges, mutual, not_down = layer_figures(uses)
    print(f"subsystems: {len(uses)}; crossings not named: {len(crossings)}; includes past the interface: "
          f"{len(includes)}; breaks of the layer order: {len(layers)}")
    print(f"user-mode layers: {edges} USES edges, {mutual} mutual pairs, {not_down} edges listed as UPWARD, "
          f"{upward_includes(args.source, uses)} include lines that do not point down")
    rank = {folder: n for n, layer in enumerate(LAYERS) for folder in layer}
    for a, b in mutual_pairs(uses, rank):
        print(f"  pair still standing: {a} <-> {b}")
    return status


def self_test(args):
    work = tempfile.mkdtemp(prefix="boundary_check_")
    atexit.register(shutil.rmtree, work, True)  # the planted sources go when the check ends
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
    return 0 if ok and layer_self_test() else 1


def layer_self_test():
    """A planted upward edge, a planted cycle within a layer and a false upward exception are each found; the
    same graph with the edges listed, or pointing down, passes."""
    layers = [["UserModeDX/low"], ["UserModeDX/mid1", "UserModeDX/mid2"], ["UserModeDX/top"]]
    every = {"UserModeDX/low", "UserModeDX/mid1", "UserModeDX/mid2", "UserModeDX/top"}
    none = {f: set() for f in every}
    down = {"UserModeDX/low": set(), "UserModeDX/mid1": {"UserModeDX/low"}, "UserModeDX/mid2": {"UserModeDX/mid1"},
            "UserModeDX/top": {"UserModeDX/mid1", "UserModeDX/low"}}
    up = dict(down, **{"UserModeDX/low": {"UserModeDX/top"}})
    up_listed = {"UserModeDX/low": {"UserModeDX/top"}}
    cycle = dict(down, **{"UserModeDX/mid1": {"UserModeDX/low", "UserModeDX/mid2"}})
    cycle_listed = {"UserModeDX/mid1": {"UserModeDX/mid2"}}
    false_listed = {"UserModeDX/top": {"UserModeDX/low"}}
    unplaced = dict(down, **{"UserModeDX/stray": set()})
    results = {
        "downward edges pass": layer_crossings(down, none, layers) == [],
        "an upward edge is found": len(layer_crossings(up, none, layers)) == 1
        and "UserModeDX/low uses UserModeDX/top" in layer_crossings(up, none, layers)[0],
        "a listed upward edge passes": layer_crossings(up, up_listed, layers) == [],
        "a cycle within a layer is found": len(layer_crossings(cycle, none, layers)) == 1,
        "a listed cycle passes": layer_crossings(cycle, cycle_listed, layers) == [],
        "a downward edge listed as upward is found": len(layer_crossings(down, false_listed, layers)) == 1,
        "a folder without a layer is found": len(layer_crossings(unplaced, none, layers)) == 1,
    }
    results.update(pair_self_test(layers, down))
    results["an upward include line is counted"] = include_figure_self_test()
    for name, passed in results.items():
        print(f"layer order: {name}: {'yes' if passed else 'NO'}")
    return all(results.values())


def pair_self_test(layers, down):
    """A mutual pair listed under UPWARD, a cycle of three listed under UPWARD, a known pair that is gone are each
    found; a known pair that stands passes, and so does a graph without pairs or cycles."""
    low, mid1, mid2, top = "UserModeDX/low", "UserModeDX/mid1", "UserModeDX/mid2", "UserModeDX/top"
    pair = dict(down, **{low: {mid1}})
    pair_up = {low: {mid1}}
    three = dict(down, **{low: {mid2}})  # low -> mid2 -> mid1 -> low
    three_up = {low: {mid2}}
    both = dict(pair, **{low: {mid1, mid2}})
    return {
        "no pair and no cycle pass": cycles_and_pairs(down, {}, layers, []) == [],
        "a mutual pair listed under UPWARD is found": len(cycles_and_pairs(pair, pair_up, layers, [])) == 1
        and "use each other" in cycles_and_pairs(pair, pair_up, layers, [])[0],
        "a known pair that stands passes": cycles_and_pairs(pair, pair_up, layers, [(mid1, low)]) == [],
        "a known pair that is gone is found": len(cycles_and_pairs(down, {}, layers, [(mid1, low)])) == 1
        and "KNOWN_PAIRS" in cycles_and_pairs(down, {}, layers, [(mid1, low)])[0],
        "a cycle of three listed under UPWARD is found": len(cycles_and_pairs(three, three_up, layers, [])) == 1
        and "cycle" in cycles_and_pairs(three, three_up, layers, [])[0],
        "a cycle beside a known pair is found": len(cycles_and_pairs(both, {low: {mid1, mid2}}, layers,
                                                                     [(low, mid1)])) == 1,
    }


def include_figure_self_test():
    """A planted include of a higher layer's header is counted, one of a lower layer's is not."""
    work = tempfile.mkdtemp(prefix="boundary_figures_")
    low, high = LAYERS[0][0], LAYERS[-1][0]
    files = {
        f"{low}/low.cpp": f'#include "{high}/top_services.h"\n',
        f"{high}/top.cpp": f'#include "{low}/low_services.h"\n',
    }
    for name, text in files.items():
        path = os.path.join(work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    counted = upward_includes(work, {low: {high}, high: {low}})
    shutil.rmtree(work, ignore_errors=True)
    return counted == 1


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
