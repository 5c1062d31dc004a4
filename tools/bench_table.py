#!/usr/bin/env python3
"""Prints one table from the JSON results of the benchmark programs (scripts/bench writes them).

Each row: the program, the benchmark, its ratio to its baseline (the x_memcpy counter the programs report, or a
ratio of two rows of the same program), and the goal beside it. Results of repeated runs are read from their
median aggregate. Benchmarks with neither baseline nor goal are listed with their time under --all. Times are
the thread CPU time (Google Benchmark's cpu_time; a benchmark with manual time reports its own whole-loop time,
which the programs take on the same clock). A benchmark that stopped with an error is a row marked ERROR, and
the table then exits non-zero, as it does for a program without results. The table ends by naming every row that
missed its goal (MISSED), or by saying that every goal was met; a missed goal alone does not fail the table.

  bench_table.py [--all] RESULTS.json...   the table; a program that registers no benchmark in this build
                                           (its results empty, its console output beside them, NAME.txt,
                                           saying no benchmark matched) is a "not in this build" row, no error
  bench_table.py --self-test               checks the table's reading of empty and not-in-this-build results
  bench_table.py --smoke PROGRAM           runs every benchmark of PROGRAM once at its smallest sizes (with
                                           ORX_BENCH_SMOKE=1 in its environment) and fails when one stops
                                           with an error or the program fails
  bench_table.py --smoke PROGRAM --source NAME
                                           the same for the benchmarks of one source of the shared smoke
                                           program (those after its marker "smoke_source:NAME")
"""
import json
import math
import os
import re
import subprocess
import sys
import tempfile

ERROR_PREFIX = "error: "
SMOKE_SKIPPED = 77
# The name of the marker benchmark that opens one source's benchmarks in the shared smoke program
# (bench/support/smoke_source.h).
SMOKE_MARKER = "smoke_source:"
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(path):
    """Returns {benchmark name: row} of one program's results, median rows preferred."""
    with open(path) as f:
        data = json.load(f)
    rows, medians = {}, {}
    for b in data.get("benchmarks", []):
        full = b.get("run_name", b["name"])
        # A row's own minimum time (MinTime) or count of iterations shows in its name; the table names the row
        # without it.
        name = re.sub(r"(/min_time:[0-9.]+|/iterations:[0-9]+)?/(manual|real)_time$", "", full)
        b["manual_time"] = full.endswith("/manual_time")
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
        elif b.get("error_occurred"):
            rows.setdefault(name, b)
        else:
            rows.setdefault(name, b)
    rows.update(medians)
    return rows


def time_ns(row):
    """The thread CPU time of one iteration (a manual-time benchmark's own figure, taken on that clock)."""
    value = row["real_time"] if row.get("manual_time") or "cpu_time" not in row else row["cpu_time"]
    return value * UNIT_NS.get(row.get("time_unit", "ns"), 1.0)


def fmt_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


class Goal:
    """A goal on a ratio: at least (>=) or at most (<=) a bound."""

    def __init__(self, text, at_least=None, at_most=None):
        self.text, self.at_least, self.at_most = text, at_least, at_most

    def bounded(self):
        return self.at_least is not None or self.at_most is not None

    def status(self, value):
        if value is None or (isinstance(value, float) and math.isnan(value)):
            return "no figure"
        if self.at_least is not None and value < self.at_least:
            return "MISSED"
        if self.at_most is not None and value > self.at_most:
            return "MISSED"
        if not self.bounded():
            return "reported"
        return "met"


# The command intake (DxgkDdiRender over 256 KB of register packets): with one patch entry per 16 dwords, and
# without a patch list; the cost of one patch entry and of one register packet beside them. Without a patch list
# the goal is per packet only: the copy with its fold and the bare chain of header loads (each header's place from
# the one before) reach only about 0.17-0.19x memcpy between them, so no walk in packet order reaches 0.5x; that
# floor is reported beside it. With a patch list the goal is per entry: the intake's time per entry within 1.5x that
# of a lean checker on the same buffers (same checks, same output), measured in the same run, at one entry per 16
# and per 4 dwords (even the lean checker reaches only 0.07-0.10x memcpy at one entry per 16 dwords), and with the
# entries spread over a list of 1,000 and of 10,000 allocations.
INTAKE = Goal("x memcpy (report; the goal is per entry)")
INTAKE_NO_PATCHES = Goal("x memcpy (report; the goal is per packet)")
PATCH_ENTRY = Goal("ns per patch entry (report)")
ENTRY_OVER_FLOOR = Goal("<= 1.5x the lean checker's time per entry", at_most=1.5)
FLOOR_ENTRY = Goal("the lean checker's ns per entry (report)")
REGISTER_PACKET = Goal("<= 2 ns per register packet", at_most=2.0)
INTAKE_FLOOR = Goal("the copy, fold and bare header chain (report)")
COMMIT = Goal(">= 0.5x memcpy", at_least=0.5)
# The allocation list's look-up of an allocation it names: the time per reference among 1,000 and 3,000 list entries
# over that among 2 (flat: a scan of the list would grow with it).
LISTED_FLAT = Goal("<= 1.5x the reference among 2 listed", at_most=1.5)
PIXEL_ROW = Goal(">= 0.25x memcpy", at_least=0.25)
VECTORS = Goal(">= 0.9x memcpy", at_least=0.9)
JUMPS = Goal("<= 6x (5,000 / 1,000 jumps)", at_most=6.0)
JUMPS_4X = Goal("<= 5x (20,000 / 5,000 jumps)", at_most=5.0)
# Pixel shader creation against its length: the time per instruction of the 53-instruction program over that of
# the 27-instruction one (the same mix at half length). 1.0 is exactly linear; the margin is for the larger
# working set of the longer program.
PS_COMPILE = Goal("<= 1.25 (time per instruction, 53 / 27 instructions)", at_most=1.25)
FILL = Goal(">= 0.5x memset", at_least=0.5)
DETILE = Goal(">= 0.25x memcpy", at_least=0.25)
CONVERTED_COPY = Goal(">= 0.67 (copy within 1.5x of its rows)", at_least=0.67)
SETTINGS = Goal("before / after, same run (report)")
# A four-wide SSE member against its twins (bench/twins): the time of the twin over the member's.
OVER_SCALAR_TWIN = Goal(">= 2x the scalar twin (-fno-tree-vectorize)", at_least=2.0)
OVER_VECTORISED_TWIN = Goal(">= 1x the vectorised twin", at_least=1.0)
# The benchmark families with twins: member 0 the SSE member, 2 the scalar twin, 3 the vectorised twin.
TWIN_FAMILIES = {
    "swgeom_soa_bench": ("BM_Outcodes", "BM_GuardCodes", "BM_TransformAndCodes"),
    "soa_library_bench": ("BM_SoaTransform4", "BM_SoaTransformNormalT"),
}
# The per-draw cost (bench/draw_emit_bench.cpp): a fixed-function draw with nothing changed against the copy of
# its own command words (draw time over copy time, same clock, same run); such a draw, and one through the
# application's shaders, in absolute time; the draw after a transform change beside its words, reported.
DRAW_OVER_WORDS = Goal("<= 3x the copy of its words", at_most=3.0)
DRAW_UNCHANGED_NS = Goal("<= 150 ns per draw", at_most=150.0)
DRAW_REPORT = Goal("x its words' copy (report)")
# A draw with nothing changed but its own arguments: besides the 150 ns, about twice its words' copy plus the
# checks a caller is owed (the instructions are in the benchmark's head comment).
DRAW_SHORT_WAY = Goal("~2x its words' copy + owed checks (report)")
# The indexed draws with nothing changed but the start index (0), base vertex (1) or count (2), fixed-function (0)
# or through the shaders (1).
INDEXED_DRAWS = tuple(f"BM_IndexedDraw/{changing}/{shaders}" for shaders in (0, 1) for changing in (0, 1, 2))
# A set and the draw after it (BM_StateChangeDraw): ranges 0 and 1 set the value already held; ranges 2 to 6 change
# one render state, stage state or texture. The latter also against their words' copy plus the lean checks the set
# and the draw are owed ("x_words_and_checks").
REDUNDANT_SET_NS = Goal("<= 40 ns per set of the value held and its draw", at_most=40.0)
STATE_CHANGE_NS = Goal("<= 250 ns per state change and its draw", at_most=250.0)
STATE_CHANGE_OVER_WORDS = Goal("<= 3x its words' copy + the lean checks owed", at_most=3.0)
REDUNDANT_SET_ROWS = ("BM_StateChangeDraw/0", "BM_StateChangeDraw/1")
STATE_CHANGE_ROWS = tuple(f"BM_StateChangeDraw/{k}" for k in range(2, 7))
NONE = Goal("")
# Every row of the table states its goal: a figure without a goal of its own says so, and a program measured only in
# the other build says where it is measured.
REPORTED = Goal("none (figure reported)")
TIME_ONLY = Goal("none (time reported)")
OTHER_BUILD = Goal("measured in the 32-bit build")
NO_RESULTS = Goal("its results (none read)")


def goal_of(program, name):
    """The goal of a benchmark's own x_memcpy figure (the other goals are on rows built from two benchmarks)."""
    if program == "command_submission_bench" and name == "BM_RenderCopyAndFold":
        return INTAKE
    if program == "command_submission_bench" and name == "BM_RenderCopyAndFoldNoPatches":
        return INTAKE_NO_PATCHES
    if program == "pixel_convert_bench" and name.startswith("Row_"):
        return PIXEL_ROW
    if program == "math_ops_bench" and name == "BM_CopyVectorsBlock/1/67108864":
        return VECTORS
    if program == "cmdbuf_bench" and name == "BM_Commit/4096":
        return COMMIT
    if program == "cpu_fill_bench":
        return FILL
    if program == "lock_shadow_bench" and name.startswith("Tiled420/"):
        return DETILE
    return REPORTED


def table_rows(program, rows, show_all):
    """Yields (benchmark, what, ratio, goal) for one program."""
    done = set()

    def x_memcpy(name, goal):
        row = rows[name]
        done.add(name)
        return (name, f"x_memcpy ({fmt_time(time_ns(row))})", row.get("x_memcpy"), goal)

    # A benchmark that stopped with an error has no figure: a row of its own, with the goal it is judged by.
    for name, row in rows.items():
        if row.get("error_occurred"):
            done.add(name)
            yield (name, ERROR_PREFIX + row.get("error_message", ""), None, goal_of(program, name))

    if program == "cmdbuf_bench":
        for name in rows:
            m = re.fullmatch(r"BM_Commit/(\d+)", name)
            if not m or name in done:
                continue
            goal = goal_of(program, name)
            if "x_memcpy" in rows[name]:
                yield x_memcpy(name, goal)
                continue
            base = rows.get(f"BM_MemcpySameBytes/{m.group(1)}")
            done.add(name)
            ratio = time_ns(base) / time_ns(rows[name]) if base and not base.get("error_occurred") else None
            yield (name, "time of BM_MemcpySameBytes / own", ratio, goal)
        few = rows.get("BM_ReferenceAmongListed/2")
        for many in ("BM_ReferenceAmongListed/1000", "BM_ReferenceAmongListed/3000"):
            row = rows.get(many)
            if not (few and row) or few.get("error_occurred") or row.get("error_occurred"):
                continue
            done.update({"BM_ReferenceAmongListed/2", many})
            yield (many + " / 2", f"time ratio ({fmt_time(time_ns(row))} / {fmt_time(time_ns(few))})",
                   time_ns(row) / time_ns(few), LISTED_FLAT)
    if program == "command_submission_bench":
        # The intake's cost per unit, from the counters of its two rows.
        for name, counter, goal in (("BM_RenderCopyAndFold", "ns_per_patch_entry", PATCH_ENTRY),
                                    ("BM_RenderCopyAndFoldNoPatches", "ns_per_register_packet", REGISTER_PACKET),
                                    ("BM_RenderCopyAndFoldNoPatches", "chain_ns_per_packet", INTAKE_FLOOR),
                                    ("BM_RenderCopyAndFoldNoPatches", "floor_x_memcpy", INTAKE_FLOOR),
                                    ("BM_IntakeEntryPer16Dwords", "ns_per_entry", PATCH_ENTRY),
                                    ("BM_IntakeEntryPer16Dwords", "floor_ns_per_entry", FLOOR_ENTRY),
                                    ("BM_IntakeEntryPer16Dwords", "entry_over_floor", ENTRY_OVER_FLOOR),
                                    ("BM_IntakeEntryPer4Dwords", "ns_per_entry", PATCH_ENTRY),
                                    ("BM_IntakeEntryPer4Dwords", "floor_ns_per_entry", FLOOR_ENTRY),
                                    ("BM_IntakeEntryPer4Dwords", "entry_over_floor", ENTRY_OVER_FLOOR),
                                    ("BM_IntakeEntryManyAllocations/1000", "ns_per_entry", PATCH_ENTRY),
                                    ("BM_IntakeEntryManyAllocations/1000", "floor_ns_per_entry", FLOOR_ENTRY),
                                    ("BM_IntakeEntryManyAllocations/1000", "entry_over_floor", ENTRY_OVER_FLOOR),
                                    ("BM_IntakeEntryManyAllocations/10000", "ns_per_entry", PATCH_ENTRY),
                                    ("BM_IntakeEntryManyAllocations/10000", "floor_ns_per_entry", FLOOR_ENTRY),
                                    ("BM_IntakeEntryManyAllocations/10000", "entry_over_floor", ENTRY_OVER_FLOOR)):
            row = rows.get(name)
            if row and not row.get("error_occurred") and counter in row:
                unit = ("ns" if "_ns_" in f"_{counter}_" else "x the floor" if counter.endswith("over_floor")
                        else "x memcpy")
                yield (name + " " + counter, f"counter {counter} ({unit})", row[counter], goal)
    if program == "swvp_bench":
        # Every jump-finalisation row measured at 1,000 and 5,000 jumps, and at 5,000 and 20,000: the time ratio
        # of each pair (5x and 4x the jumps).
        for family in sorted({n.split("/")[0] for n in rows if n.startswith("BM_Finalize")}):
            for few, many, goal in ((1000, 5000, JUMPS), (5000, 20000, JUMPS_4X)):
                small, large = rows.get(f"{family}/{few}"), rows.get(f"{family}/{many}")
                if not (small and large) or small.get("error_occurred") or large.get("error_occurred"):
                    continue
                done.update({f"{family}/{few}", f"{family}/{many}"})
                yield (f"{family} {many}/{few}",
                       f"time ratio ({fmt_time(time_ns(large))} / {fmt_time(time_ns(small))})",
                       time_ns(large) / time_ns(small), goal)
    for family in TWIN_FAMILIES.get(program, ()):
        member, scalar, vectorised = (rows.get(f"{family}/{n}") for n in (0, 2, 3))
        if not member or member.get("error_occurred"):
            continue
        for twin, label, goal in ((scalar, "scalar", OVER_SCALAR_TWIN), (vectorised, "vectorised", OVER_VECTORISED_TWIN)):
            if not twin or twin.get("error_occurred"):
                continue
            yield (f"{family} sse / twin ({label})",
                   f"time of the twin / the SSE member ({fmt_time(time_ns(twin))} / {fmt_time(time_ns(member))})",
                   time_ns(twin) / time_ns(member), goal)
    if program == "ps_compile_bench":
        full, half = rows.get("BM_CreatePixelShader96Slots"), rows.get("BM_CreatePixelShaderHalfMix")
        if full and half and not full.get("error_occurred") and not half.get("error_occurred"):
            done.update({"BM_CreatePixelShader96Slots", "BM_CreatePixelShaderHalfMix"})
            yield ("BM_CreatePixelShader96Slots / HalfMix",
                   f"time per instruction ratio ({fmt_time(time_ns(full))} / 53, {fmt_time(time_ns(half))} / 27)",
                   (time_ns(full) / 53) / (time_ns(half) / 27), PS_COMPILE)
    if program == "driver_settings_bench":
        for name, row in rows.items():
            if not name.startswith("BM_ReadDriverSettings"):
                continue
            if name in done:
                continue
            done.add(name)
            # Only a before measured in the same run (x_before) gives a ratio.
            what = f"x_before ({fmt_time(time_ns(row))})" if "x_before" in row else fmt_time(time_ns(row))
            if row.get("device_enumerations") is not None:
                what += f", {row['device_enumerations']:g} enumerations per read"
            if row.get("key_opens") is not None:
                what += f", {row['key_opens']:g} key opens per read"
            yield (name, what, row.get("x_before"), SETTINGS)
    if program == "cpu_copy_rect_bench":
        # A converted copy against its own rows through the row converter, timed in the same run.
        for name, row in rows.items():
            if name in done or not name.startswith("Converted_") or "x_rows" not in row:
                continue
            yield (name + " x_rows", f"time of its rows / own ({fmt_time(time_ns(row))})", row["x_rows"],
                   CONVERTED_COPY)
            yield x_memcpy(name, REPORTED)
    if program == "draw_emit_bench":
        for name, goal in (("BM_FixedFunctionDraw/0", DRAW_OVER_WORDS), ("BM_FixedFunctionDraw/1", DRAW_REPORT),
                           ("BM_FixedFunctionDraw/2", DRAW_SHORT_WAY), ("BM_ShaderDraw/0", DRAW_SHORT_WAY),
                           ("BM_ShaderDraw/1", DRAW_SHORT_WAY)) + tuple((name, DRAW_SHORT_WAY)
                                                                        for name in INDEXED_DRAWS):
            row = rows.get(name)
            if not row or name in done or "x_words_memcpy" not in row:
                continue
            done.add(name)
            yield (name, f"x_words_memcpy ({row['ns_per_draw']:.3g} ns per draw of {row['dwords_per_draw']:g} dwords,"
                   f" their copy {row['ns_words_memcpy']:.3g} ns)", row["x_words_memcpy"], goal)
        for name in ("BM_FixedFunctionDraw/0", "BM_FixedFunctionDraw/2", "BM_ShaderDraw/0", "BM_ShaderDraw/1") + \
                INDEXED_DRAWS:
            row = rows.get(name)
            if row and not row.get("error_occurred") and "ns_per_draw" in row:
                yield (name + " ns_per_draw", "counter ns_per_draw (ns)", row["ns_per_draw"], DRAW_UNCHANGED_NS)
        for name in REDUNDANT_SET_ROWS + STATE_CHANGE_ROWS:
            row = rows.get(name)
            if not row or name in done or row.get("error_occurred") or "ns_per_draw" not in row:
                continue
            done.add(name)
            goal = REDUNDANT_SET_NS if name in REDUNDANT_SET_ROWS else STATE_CHANGE_NS
            yield (name + " ns_per_draw", f"counter ns_per_draw (ns; {row['dwords_per_draw']:g} dwords a draw)",
                   row["ns_per_draw"], goal)
            if name in STATE_CHANGE_ROWS and "x_words_and_checks" in row:
                yield (name + " x_words_and_checks",
                       f"ns_per_draw over ns_words_memcpy {row['ns_words_memcpy']:.3g} + owed_checks_ns"
                       f" {row['owed_checks_ns']:.3g}", row["x_words_and_checks"], STATE_CHANGE_OVER_WORDS)
    if program == "context3d_validate_bench":
        row = rows.get("BM_MarkAndValidateTwentyIds")
        if row and "validate_ns" in row:
            done.add("BM_MarkAndValidateTwentyIds")
            yield ("BM_MarkAndValidateTwentyIds",
                   f"validate {row['validate_ns']:.3g} ns = mark+validate {row['mark_validate_ns']:.3g} ns"
                   f" - mark only {row['mark_only_ns']:.3g} ns", None, TIME_ONLY)
    for name, row in rows.items():
        if name in done:
            continue
        if "x_memcpy" in row:
            yield x_memcpy(name, goal_of(program, name))
        elif show_all:
            yield (name, fmt_time(time_ns(row)), None, TIME_ONLY)


# What Google Benchmark prints when a program registers no benchmark (those whose code exists only in the other
# build, such as the generated 32-bit vertex code): it then leaves its JSON output empty.
NO_BENCHMARK_TEXT = "Failed to match any benchmarks"


def not_in_this_build(path):
    """True when a program's results are empty because it registers no benchmark in this build."""
    try:
        if os.path.getsize(path) != 0:
            return False
        with open(re.sub(r"\.json$", ".txt", path), errors="replace") as f:
            return NO_BENCHMARK_TEXT in f.read()
    except OSError:
        return False


def self_test():
    """The table on three programs: one with a figure, one empty because it has no benchmark in this build,
    one empty without that reason (an error)."""
    good = {"benchmarks": [{"name": "BM_Copy", "run_name": "BM_Copy", "run_type": "iteration",
                            "cpu_time": 10.0, "time_unit": "ns", "iterations": 1}]}
    with tempfile.TemporaryDirectory() as tmp:
        def write(name, text):
            with open(os.path.join(tmp, name), "w") as f:
                f.write(text)
        write("bench_good.json", json.dumps(good))
        write("bench_other_build.json", "")
        write("bench_other_build.txt", NO_BENCHMARK_TEXT + " against regex: .\n")
        write("bench_broken.json", "")
        write("bench_broken.txt", "Segmentation fault\n")
        clean = main([os.path.join(tmp, "bench_good.json"), os.path.join(tmp, "bench_other_build.json")])
        broken = main([os.path.join(tmp, "bench_other_build.json"), os.path.join(tmp, "bench_broken.json")])
    if clean != 0 or broken != 1:
        print(f"self-test FAILED: a program of the other build gave exit {clean} (want 0), "
              f"an empty result without reason {broken} (want 1)")
        return 1
    # Every row states a goal, those of figures without a goal of their own too.
    rows = {"BM_Unlisted": {"name": "BM_Unlisted", "cpu_time": 10.0, "time_unit": "ns", "x_memcpy": 0.5},
            "BM_TimeOnly": {"name": "BM_TimeOnly", "cpu_time": 10.0, "time_unit": "ns"}}
    silent = [name for program in ("unlisted_bench", "pixel_convert_bench", "context3d_validate_bench")
              for name, _, _, goal in table_rows(program, rows, True) if not goal.text]
    if silent:
        print(f"self-test FAILED: rows without a goal: {', '.join(silent)}")
        return 1
    print("self-test passed")
    return 0


def main(argv):
    if argv[:1] == ["--smoke"]:
        return smoke(argv[1:])
    if argv[:1] == ["--self-test"]:
        return self_test()
    show_all = "--all" in argv
    paths = [a for a in argv if a != "--all"]
    lines = []
    failed = 0
    for path in sorted(paths):
        program = os.path.basename(path)
        program = re.sub(r"\.json$", "", re.sub(r"^bench_", "", program))
        if not_in_this_build(path):
            lines.append((program, "(no benchmark in this build)", "not in this build", None, OTHER_BUILD))
            continue
        try:
            rows = load(path)
        except (OSError, ValueError) as e:
            lines.append((program, "(no results)", ERROR_PREFIX + str(e), None, NO_RESULTS))
            continue
        for bench, what, ratio, goal in table_rows(program, rows, show_all):
            lines.append((program, bench, what, ratio, goal))
    header = ("program", "benchmark", "ratio", "goal", "status", "measured as")
    table = [header]
    tally = {}
    for program, bench, what, ratio, goal in lines:
        if what.startswith(ERROR_PREFIX):
            status = "ERROR"
            failed += 1
        else:
            status = "not in this build" if goal is OTHER_BUILD else goal.status(ratio)
        if goal.bounded():
            met, total = tally.get(goal.text, (0, 0))
            tally[goal.text] = (met + (status == "met"), total + 1)
        table.append((program, bench, "" if ratio is None else f"{ratio:.3f}", goal.text, status, what))
    widths = [max(len(r[i]) for r in table) for i in range(len(header) - 1)]
    for r in table:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)) + "  " + r[-1])
    print()
    for text, (met, total) in tally.items():
        print(f"goal {text}: met by {met} of {total}")
    # The last word of the table is whether every goal was met: each row that missed its goal is named again.
    missed = [r for r in table[1:] if r[4] == "MISSED"]
    if missed:
        print(f"MISSED: {len(missed)} row(s) do not meet their goal:")
        for program, bench, ratio, goal, _, _ in missed:
            print(f"  {program} {bench}: {ratio} against {goal}")
    elif tally:
        print("every goal met")
    if failed:
        print(f"{failed} benchmark(s) or program(s) gave no figure: see the ERROR rows")
        return 1
    return 0


def smallest_sizes(names):
    """Of each benchmark family (the name without its numeric arguments), the instance with the smallest ones."""
    chosen = {}
    for name in names:
        parts = name.split("/")
        numbers = tuple(int(p) for p in parts[1:] if re.fullmatch(r"-?\d+", p))
        family = "/".join([parts[0]] + [p for p in parts[1:] if not re.fullmatch(r"-?\d+", p)])
        key = (sum(abs(n) for n in numbers), numbers)
        if family not in chosen or key < chosen[family][0]:
            chosen[family] = (key, name)
    return [name for _, name in chosen.values()]


def source_benchmarks(names, source):
    """The benchmarks of one source in a listing of the shared smoke program: those after the source's marker up
    to the next marker; None when the program has no marker of that source."""
    marker = SMOKE_MARKER + source
    if marker not in names:
        return None
    after = names[names.index(marker) + 1:]
    ends = [i for i, n in enumerate(after) if n.startswith(SMOKE_MARKER)]
    return after[:ends[0]] if ends else after


def smoke(argv):
    """Runs each benchmark of one program (or of one source of the shared program) for one short pass at its
    smallest sizes; 0 when all ran clean."""
    source = None
    if len(argv) == 3 and argv[1] == "--source":
        source = argv[2]
    elif len(argv) != 1:
        print("usage: bench_table.py --smoke PROGRAM [--source NAME]", file=sys.stderr)
        return 2
    program = argv[0]
    # Listed as they will run: a program may register its rows differently in the smoke run.
    listed = subprocess.run([program, "--benchmark_list_tests=true"], capture_output=True, text=True,
                            env=dict(os.environ, ORX_BENCH_SMOKE="1"))
    if listed.returncode != 0:
        print(listed.stdout + listed.stderr)
        print(f"{program}: listing the benchmarks failed (exit {listed.returncode})")
        return 1
    all_names = [line.strip() for line in listed.stdout.splitlines() if line.strip()]
    if source is None:
        names = [n for n in all_names if not n.startswith(SMOKE_MARKER)]
    else:
        names = source_benchmarks(all_names, source)
        if names is None:
            print(f"{program}: no marker {SMOKE_MARKER}{source}: the source is not built into this program")
            return 1
        program = f"{program} ({source})"
        # The filter selects by name only: a name another source of the program registers too would run both.
        others = {n for n in all_names if not n.startswith(SMOKE_MARKER)} - set(names)
        shared = [n for n in names if n in others or names.count(n) > 1]
        if shared:
            print(f"{program}: {', '.join(sorted(set(shared)))} registered by another source of the program too: "
                  "give the benchmark a name of its own")
            return 1
    names = smallest_sizes(names)
    if not names:
        # A program whose benchmarks exist only in the other build (generated code runs in the 32-bit one):
        # CTest reports this exit status as skipped.
        print(f"{program}: no benchmark registered in this build")
        return SMOKE_SKIPPED
    # Google Benchmark reads the filter as a POSIX extended expression: escape only what is special there.
    pattern = "^(" + "|".join(re.sub(r"([.\[\]{}()*+?^$|\\])", r"\\\1", n) for n in names) + ")$"
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "results.json")
        # A minimum time of zero stops each benchmark after its first pass of iterations; ORX_BENCH_SMOKE tells
        # the benchmarks whose one pass is long to do their smallest work (bench/support/baselines.h).
        ran = subprocess.run([argv[0], "--benchmark_filter=" + pattern, "--benchmark_min_time=0",
                              "--benchmark_repetitions=1", "--benchmark_format=console",
                              "--benchmark_out=" + out, "--benchmark_out_format=json"],
                             capture_output=True, text=True, env=dict(os.environ, ORX_BENCH_SMOKE="1"))
        print(ran.stdout + ran.stderr)
        try:
            with open(out) as f:
                results = json.load(f).get("benchmarks", [])
        except (OSError, ValueError) as e:
            results = []
            print(f"{program}: no results ({e})")
    errors = [b for b in results if b.get("error_occurred")]
    for b in errors:
        print(f"ERROR {b['name']}: {b.get('error_message', '')}")
    seen = {re.sub(r"/(manual|real)_time$", "", b.get("run_name", b["name"])) for b in results}
    missing = [n for n in names if re.sub(r"/(manual|real)_time$", "", n) not in seen]
    for n in missing:
        print(f"MISSING {n}: the program reported no result for it")
    print(f"{program}: {len(names)} benchmark(s) chosen, {len(results) - len(errors)} ran clean, "
          f"{len(errors)} stopped with an error, {len(missing)} without result, exit {ran.returncode}")
    return 0 if ran.returncode == 0 and not errors and not missing else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
