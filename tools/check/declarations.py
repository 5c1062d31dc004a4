#!/usr/bin/env python3
"""Lists functions declared in more than one header of the drivers.

A function has one home: the interface header of the subsystem that provides it. A second declaration
elsewhere can drift from the definition unnoticed, so this check fails when any function name is declared
at namespace scope in two headers.

usage: declarations.py ROOT [FOLDER ...]   (folders default to miniport UserModeDX shared)
       declarations.py --self-test
"""
import os
import re
import sys

# A declaration: return type, name, parameter list, optional qualifiers, then ';' (no body).
DECL = re.compile(
    r"^(?:(?:extern|static|inline|constexpr|consteval|\[\[nodiscard\]\]|APIENTRY|__stdcall|NTAPI)\s+)*"
    r"[A-Za-z_][\w:<>,\s\*&]*?[\s\*&]([A-Za-z_]\w*)\s*\([^;{}]*\)\s*(?:noexcept\s*)?;$",
    re.S,
)
NOT_TYPES = ("return", "using", "typedef", "delete", "throw", "goto", "case", "else", "do")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r'"(?:\\.|[^"\\])*"', '""', text)
    return text


def declarations(path):
    """Names of the functions a header declares at namespace scope (not in records or bodies)."""
    text = strip_comments(open(path, encoding="utf-8", errors="replace").read())
    text = "\n".join(l for l in text.splitlines() if not l.lstrip().startswith("#"))
    names = set()
    depth = 0  # braces that are not namespaces
    stack = []
    statement = ""
    i = 0
    while i < len(text):
        c = text[i]
        if c == "{":
            is_namespace = re.search(r"(?:namespace(?:\s+[\w:]+)?|extern\s+\"\")\s*$", statement.strip()) is not None
            stack.append(is_namespace)
            if not is_namespace:
                depth += 1
            statement = ""
        elif c == "}":
            if stack and not stack.pop():
                depth -= 1
            statement = ""
        elif c == ";":
            if depth == 0:
                s = " ".join((statement + ";").split())
                m = DECL.match(s)
                if m and m.group(1) not in NOT_TYPES and not s.startswith(NOT_TYPES) and "=" not in s.split("(")[0]:
                    names.add(m.group(1))
            statement = ""
        else:
            statement += c
        i += 1
    return names


def twice_declared(root, folders):
    where = {}
    for folder in folders:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for f in files:
                if f.endswith((".h", ".hpp")):
                    path = os.path.join(base, f)
                    for name in declarations(path):
                        where.setdefault(name, []).append(os.path.relpath(path, root))
    return where, {n: sorted(p) for n, p in where.items() if len(p) > 1}


def self_test():
    """A second declaration of one function in another header must be found; records, bodies, calls must not."""
    import tempfile

    root = tempfile.mkdtemp(prefix="declaration_check_")
    os.makedirs(os.path.join(root, "a"))
    texts = {
        "a/provider.h": "struct R { int Member(int); };\nuint32_t Planted(int a,\n   int b);\n"
        "inline int Body(int v) { return Planted(v, v); }\nnamespace n {\nvoid InNamespace();\n}\n",
        "a/consumer.h": "// uint32_t Commented(int);\nuint32_t Planted(int a, int b); // again\n"
        "struct S { int Member(int); };\nusing P = int (*)(int);\nint Body2(int v) { return Body(v); }\n",
    }
    for name, text in texts.items():
        with open(os.path.join(root, name), "w") as f:
            f.write(text)
    where, twice = twice_declared(root, ["a"])
    ok = list(twice) == ["Planted"] and "InNamespace" in where and "Member" not in where
    print(f"declared twice: {sorted(twice)}; all found: {sorted(where)}")
    return 0 if ok else 1


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1]
    folders = sys.argv[2:] or ["miniport", "UserModeDX", "shared"]
    where, twice = twice_declared(root, folders)
    for name in sorted(twice):
        print(f"{name}: declared in {', '.join(twice[name])}")
    print(f"functions declared in headers: {len(where)}; declared twice: {len(twice)}")
    return 1 if twice else 0


if __name__ == "__main__":
    sys.exit(main())
