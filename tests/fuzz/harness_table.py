#!/usr/bin/env python3
"""The fuzz harness list (tests/fuzz/harnesses.txt) and what is made from it.

  harness_table.py names              prints the harness names, one a line (scripts/fuzz reads them)
  harness_table.py table              prints the fuzzing table of docs/fuzzing.md (name, entry, corpus files)
  harness_table.py check docs/fuzzing.md    fails when the page's table differs from the list and the corpus
  harness_table.py write docs/fuzzing.md    rewrites the page's table from them
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = "| Harness | Entry | Corpus |"


def harnesses():
    rows = []
    with open(os.path.join(HERE, "harnesses.txt"), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, sep, entry = line.partition("|")
            name, entry = name.strip(), entry.strip()
            if not sep or not name or not entry or not name.replace("_", "").isalnum():
                sys.exit(f"harnesses.txt:{number}: expected 'NAME | entry', got {line!r}")
            rows.append((name, entry))
    return rows


def corpus_files(name):
    folder = os.path.join(HERE, "corpus", name)
    if not os.path.isdir(folder):
        return 0
    return sum(1 for e in os.listdir(folder) if os.path.isfile(os.path.join(folder, e)))


def table():
    lines = [HEADER, "|---|---|---|"]
    for name, entry in harnesses():
        count = corpus_files(name)
        lines.append(f"| {name} | {entry} | {count} file{'' if count == 1 else 's'} |")
    return lines


def split_readme(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    try:
        start = lines.index(HEADER)
    except ValueError:
        sys.exit(f"{path}: no fuzzing table (a line '{HEADER}')")
    end = start
    while end < len(lines) and lines[end].startswith("|"):
        end += 1
    return lines, start, end


def main(argv):
    if len(argv) == 2 and argv[1] == "names":
        print("\n".join(name for name, _ in harnesses()))
        return 0
    if len(argv) == 2 and argv[1] == "table":
        print("\n".join(table()))
        return 0
    if len(argv) == 3 and argv[1] in ("check", "write"):
        lines, start, end = split_readme(argv[2])
        want = table()
        if lines[start:end] == want:
            return 0
        if argv[1] == "write":
            with open(argv[2], "w", encoding="utf-8") as f:
                f.write("\n".join(lines[:start] + want + lines[end:]))
            return 0
        have = set(lines[start:end])
        for line in want:
            if line not in have:
                print(f"the page lacks: {line}", file=sys.stderr)
        for line in lines[start:end]:
            if line not in want:
                print(f"the page has, the list does not: {line}", file=sys.stderr)
        print("harness_table: the fuzzing table differs from tests/fuzz/harnesses.txt; "
              "run tests/fuzz/harness_table.py write docs/fuzzing.md", file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
