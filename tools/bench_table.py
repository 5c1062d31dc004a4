#!/usr/bin/env python3
"""Prints one table from the JSON results of the benchmark programs (scripts/bench writes them).

Each row: the program, the benchmark, its ratio to its baseline (the x_memcpy counter the programs report, or a
ratio of two rows of the same program), and the goal beside it. Results of repeated runs are read from their
median aggregate. Benchmarks with neither baseline nor goal are listed with their time under --all.
"""
import json
import math
import os
import re
import sys

# The time of one settings read before the read was reworked (one display-device enumeration and one key
# open per value), in microseconds, measured on the bench preset; the settings row reports before / after.
SETTINGS_READ_BEFORE_US = 565.0

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(path):
    """Returns {benchmark name: row} of one program's results, median rows preferred."""
    with open(path) as f:
        data = json.load(f)
    rows, medians = {}, {}
    for b in data.get("benchmarks", []):
        name = re.sub(r"/(manual|real)_time$", "", b.get("run_name", b["name"]))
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
    return row["real_time"] * UNIT_NS.get(row.get("time_unit", "ns"), 1.0)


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


INTAKE = Goal(">= 0.7x memcpy", at_least=0.7)
COMMIT = Goal(">= 0.5x memcpy", at_least=0.5)
PIXEL_ROW = Goal(">= 0.25x memcpy", at_least=0.25)
VECTORS = Goal(">= 0.9x memcpy", at_least=0.9)
JUMPS = Goal("<= 6x (5,000 / 1,000 jumps)", at_most=6.0)
SETTINGS = Goal("before / after (report)")
NONE = Goal("")


def table_rows(program, rows, show_all):
    """Yields (benchmark, what, ratio, goal) for one program."""
    done = set()

    def x_memcpy(name, goal):
        row = rows[name]
        done.add(name)
        if row.get("error_occurred"):
            return (name, "error: " + row.get("error_message", ""), None, goal)
        return (name, f"x_memcpy ({fmt_time(time_ns(row))})", row.get("x_memcpy"), goal)

    if program == "cmdbuf_bench":
        for name in rows:
            m = re.fullmatch(r"BM_Commit/(\d+)", name)
            if not m:
                continue
            goal = COMMIT if m.group(1) == "4096" else NONE
            if "x_memcpy" in rows[name]:
                yield x_memcpy(name, goal)
                continue
            base = rows.get(f"BM_MemcpySameBytes/{m.group(1)}")
            done.add(name)
            ratio = time_ns(base) / time_ns(rows[name]) if base else None
            yield (name, "time of BM_MemcpySameBytes / own", ratio, goal)
    if program == "swvp_bench":
        # Every jump-finalisation row measured at 1,000 and 5,000 jumps: the time ratio of the two.
        for family in sorted({n.split("/")[0] for n in rows if n.startswith("BM_Finalize")}):
            small, large = rows.get(family + "/1000"), rows.get(family + "/5000")
            if not (small and large):
                continue
            done.update({family + "/1000", family + "/5000"})
            yield (family + " 5000/1000", f"time ratio ({fmt_time(time_ns(large))} / {fmt_time(time_ns(small))})",
                   time_ns(large) / time_ns(small), JUMPS)
    if program == "driver_settings_bench":
        for name, row in rows.items():
            if not name.startswith("BM_ReadDriverSettings"):
                continue
            done.add(name)
            if "x_before" in row:
                yield (name, f"x_before ({fmt_time(time_ns(row))})", row["x_before"], SETTINGS)
            else:
                after_us = time_ns(row) / 1e3
                enums = row.get("device_enumerations")
                what = f"{SETTINGS_READ_BEFORE_US:g} us / {after_us:.3g} us"
                if enums is not None:
                    what += f", {enums:g} enumerations per read"
                if row.get("key_opens") is not None:
                    what += f", {row['key_opens']:g} key opens per read"
                yield (name, what, SETTINGS_READ_BEFORE_US / after_us if after_us > 0 else None, SETTINGS)
    if program == "context3d_validate_bench":
        row = rows.get("BM_MarkAndValidateTwentyIds")
        if row and "validate_ns" in row:
            done.add("BM_MarkAndValidateTwentyIds")
            yield ("BM_MarkAndValidateTwentyIds",
                   f"validate {row['validate_ns']:.3g} ns = mark+validate {row['mark_validate_ns']:.3g} ns"
                   f" - mark only {row['mark_only_ns']:.3g} ns", None, NONE)
    for name, row in rows.items():
        if name in done:
            continue
        if "x_memcpy" in row:
            goal = NONE
            if program == "command_submission_bench" and name == "BM_RenderCopyAndFold":
                goal = INTAKE
            elif program == "pixel_convert_bench" and name.startswith("Row_"):
                goal = PIXEL_ROW
            elif program == "math_ops_bench" and name == "BM_CopyVectorsBlock/1/67108864":
                goal = VECTORS
            yield x_memcpy(name, goal)
        elif show_all:
            yield (name, fmt_time(time_ns(row)), None, NONE)


def main(argv):
    show_all = "--all" in argv
    paths = [a for a in argv if a != "--all"]
    lines = []
    for path in sorted(paths):
        program = os.path.basename(path)
        program = re.sub(r"\.json$", "", re.sub(r"^bench_", "", program))
        try:
            rows = load(path)
        except (OSError, ValueError) as e:
            lines.append((program, "(no results)", str(e), None, NONE))
            continue
        for bench, what, ratio, goal in table_rows(program, rows, show_all):
            lines.append((program, bench, what, ratio, goal))
    header = ("program", "benchmark", "ratio", "goal", "status", "measured as")
    table = [header]
    tally = {}
    for program, bench, what, ratio, goal in lines:
        status = goal.status(ratio) if goal.text else ""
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
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
