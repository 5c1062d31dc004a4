#!/usr/bin/env python3
"""Writes the golden list of the user-mode driver settings: one line per settings word that a registry value
fills, "index name default", with the default as read from an empty registry on a single-GPU adapter whose chip
type is not yet decided (conditional defaults take their "else" value). Words without a default print "none".

Input (stdin or a file): the settings tables as markdown rows "| dword | registry value | default |", where the
dword is an index or a range "a-b" and the registry values are names in backticks, listed in index order
("`Name0` to `Name15`" spans a numbered series). Other lines are ignored.

    tools/settings_golden.py tables.md > tests/UserModeDX/hal/driver_settings_golden.txt
"""
import re
import sys

ROW = re.compile(r"^\|\s*(\d+)(?:\s*-\s*(\d+))?\s*\|(.*)\|(.*)\|\s*$")
NUMBER = r"(0x[0-9A-Fa-f]+|\d+)"


def expand_names(cell, count):
    names = re.findall(r"`([A-Za-z0-9_]+)`", cell)
    series = re.search(r"`([A-Za-z_]+?)(\d+)`\s+to\s+`([A-Za-z_]+?)(\d+)`", cell)
    if series and series.group(1) == series.group(3):
        first, last = int(series.group(2)), int(series.group(4))
        names = [f"{series.group(1)}{i}" for i in range(first, last + 1)]
    if len(names) != count:
        raise SystemExit(f"row names {names} do not cover {count} words")
    return names


def parse_default(cell):
    cell = cell.strip()
    if cell.startswith("none"):
        return None
    conditional = re.match(NUMBER + r" when .*?else " + NUMBER, cell)
    if conditional:
        return int(conditional.group(2), 0)
    lead = re.match(NUMBER, cell)
    if not lead:
        raise SystemExit(f"no default in {cell!r}")
    return int(lead.group(1), 0)


def main():
    text = open(sys.argv[1]).read() if len(sys.argv) > 1 else sys.stdin.read()
    rows = {}
    for line in text.splitlines():
        m = ROW.match(line.strip())
        if not m:
            continue
        first = int(m.group(1))
        last = int(m.group(2)) if m.group(2) else first
        names = expand_names(m.group(3), last - first + 1)
        default = parse_default(m.group(4))
        for i, name in enumerate(names):
            if first + i in rows:
                raise SystemExit(f"word {first + i} listed twice")
            rows[first + i] = (name, default)
    for index in sorted(rows):
        name, default = rows[index]
        shown = "none" if default is None else f"0x{default:08X}"
        print(f"{index} {name} {shown}")


if __name__ == "__main__":
    main()
