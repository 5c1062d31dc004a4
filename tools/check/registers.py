#!/usr/bin/env python3
"""Fails on a register number defined outside the register file (shared/registers.h).

A register has one name, R_<address>_<NAME>, defined once in shared/registers.h with its fields. This check reads
the sources of the drivers, the adapter model and the tools and reports:
  - a constant whose name says it is a register (REG, REGISTER, Reg, Register as a word of its name) set to a
    number: `constexpr uint32_t kPixelSetupRegister = 0x2888;`
  - a number passed as the register to the packet builders or to the register image's look-up:
    `RegisterPacketHeader(0x1A00, 1)`, `WriteRegisterPacket(out, 0x2888, ...)`, `ImageIndexOf(0x1F18)`.
  - a register of the file written as a bare number in a call whose name says it takes registers (Reg, Register,
    Mmio, Packet, Emit or Word as a word of its name): `Word(c, 0x2888)`, `EmitReg(x, 0x1F00, ...)`,
    `WriteMmio(hw, 0x8504, 0xFF)`, `out.Packet(0x2050, words, 5)`;
  - an array whose name says register set to numbers: `kScanoutRegisters[] = {0x81C0, 0x81B0}`, also as rows
    of a table: `DISPLAY_ADDRESS_REGISTERS[] = {{0x81B0, ...}, ...}`;
  - a constant (or an array) set to a register address whose name says MMIO (Mmio or MMIO as a word of its name):
    `constexpr ULONG kMmioHdmiStatus = 0x8280;`, `kTransmitterMmioClock = 0x82C4`, `kMmioLinkState[] = {0x48C00}`;
  - a constant (or an array) set to a register address whose name the file uses as a register: passed whole (or
    indexed, or with an offset added) to a call whose name says it takes registers, or added to the register
    window's base: `kEngineStatus = 0x850C; ... ReadMmio(hw, kEngineStatus)`, `hw->MmioBase + kSnapshot + i`.
Comments and strings are not read; tests keep their own published numbers and are not read either.

Files that still define their own numbers are listed in STILL_TO_MOVE: the check passes them, fails on any other
file, and fails on a listed file that no longer defines any (so that the list only shrinks).

usage: registers.py ROOT
       registers.py --self-test
"""
import os
import re
import sys

FOLDERS = ["UserModeDX", "miniport", "platform", "tools", "shared"]
REGISTER_FILE = "shared/registers.h"

# Files that define register numbers of their own until their uses move to the register file.
STILL_TO_MOVE = set()

NUMBER = r"(?:0[xX][0-9A-Fa-f]+|\d+)[uUlL]*"
HEX = re.compile(r"0[xX]([0-9A-Fa-f]+)")
# The numbers that are register addresses: the engine window's registers from the vertex program's store up (the
# constants below it are counted in registers by their users, and small numbers are shader, VGA or PCI registers),
# the display window's block of overlays and flips, the HDMI engine and the miniport's own (with or without the
# window's bit; the window's mirror of the PCI words and of the VGA ports, 0x8000-0x807F and 0x83C0-0x83DF, is not a
# register of the file), the engine's MMIO view and the link state words.
ADDRESS_RANGES = [
    (0x1000, 0x3FFF),
    (0x8080, 0x83BF),
    (0x83E0, 0x85FF),
    (0x18000, 0x182FF),
    (0x31B80, 0x31CFF),
    (0x48C00, 0x48CFF),
]


def is_address(number):
    m = HEX.match(number.strip())
    if not m:
        return False
    value = int(m.group(1), 16)
    return value % 4 == 0 and any(low <= value <= high for low, high in ADDRESS_RANGES)

# A name that says it is a register: a word REG or REGISTER(S) in an upper-case name, or Reg / Register as a word
# of a mixed-case name (kReg1A00, kPixelSetupRegister, kRegPhases).
REGISTER_NAME = re.compile(r"(?:^|_)REG(?:ISTERS?)?(?:_|$|[0-9])|(?:^|[a-z0-9])Reg(?:isters?)?(?:[A-Z0-9_]|$)")
# A name that says MMIO: a word MMIO in an upper-case name, Mmio as a word of a mixed-case one (kMmioClock,
# kTransmitterMmioStart); MmioBase-style names are not constants set to numbers, so they do not arise.
MMIO_NAME = re.compile(r"(?:^|_)MMIO(?:_|$|[0-9])|(?:^|[a-z0-9])Mmio(?:[A-Z0-9_]|$)")
# An argument that names a constant: the name alone, indexed, or with an offset added (`kLinks[i]`, `kBase + 4`).
NAMED_ARGUMENT = re.compile(r"^\s*([A-Za-z_]\w*)\s*(?:\[.*\]|[+|].*)?\s*$", re.S)
# A constant added to the register window's base: `hw->MmioBase + kStatus`, `base->RegisterWindow + kStatus / 4`.
WINDOW_OFFSET = re.compile(r"\b(?:\w*MmioBase|\w*RegisterWindow|\w*RegisterBase)\s*\+\s*([A-Za-z_]\w*)")
DECLARATOR = re.compile(r"\b([A-Za-z_]\w*)\s*=\s*(" + NUMBER + r")\s*(?=[,;])")
# The builders whose register argument is checked, and which argument it is.
BUILDERS = {
    "RegisterPacketHeader": 0,
    "RegisterPacketHeaderOf": 0,
    "WriteRegisterPacket": 1,
    "ImageIndexOf": 0,
    "FindImageIndex": 0,
    "IsImageRun": 0,
    "RegistersPacket": 0,
    "EngineRegister": 0,
}
CALL = re.compile(r"\b(" + "|".join(BUILDERS) + r")\s*\(")
LITERAL = re.compile(r"^\s*" + NUMBER + r"\s*$")
# A call whose name says it takes registers: a word Reg / Register / Mmio / Packet / Emit / Word of its name.
REGISTER_CALLEE = re.compile(r"(?:^|_|[a-z0-9])(?:Reg(?:ister)?s?|Mmio|Packet|Emit|Word)(?:[A-Z0-9_]|$)|^(?:reg|word|emit)$")
ANY_CALL = re.compile(r"\b([A-Za-z_]\w*)\s*\(")
# An array definition: its name, and the brace list from `= {`.
ARRAY = re.compile(r"\b([A-Za-z_]\w*)\s*\[[^\]]*\]\s*=\s*\{")
HEX_LITERAL = re.compile(r"(?<![\w.])(0[xX][0-9A-Fa-f]+)[uUlL]*\b")


def file_addresses(root):
    """Every register address of the register file's rows (each instance), from its X(...) lines."""
    path = os.path.join(root, REGISTER_FILE)
    if not os.path.exists(path):
        return set()
    text = open(path, encoding="utf-8").read()
    start, end = text.find("#define ORX_REGISTERS(X)"), text.find("#define ORX_REGISTER_FIELDS(X)")
    body = text[start:end] if start >= 0 and end > start else ""
    found = set()
    for address, count, step in re.findall(r"X\((\w{6}), \w+, (\d+), (\d+),", body):
        for k in range(int(count)):
            found.add(int(address, 16) + k * int(step))
    return found


def brace_end(text, start):
    """The index after the brace list whose '{' is at `start`."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i + 1
    return len(text)


def strip_comments(text):
    """The text with comments and string literals blanked, line breaks kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def arguments(text, start):
    """The top-level arguments of the call whose '(' is at `start`."""
    depth, args, current = 0, [], ""
    for c in text[start:]:
        if c in "([{":
            depth += 1
            if depth == 1:
                continue
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append(current)
                return args
        elif c == "," and depth == 1:
            args.append(current)
            current = ""
            continue
        current += c
    return args


def names_used_as_registers(text):
    """The names the text passes as a register to a call that takes registers, or adds to the window's base."""
    used = set(m.group(1) for m in WINDOW_OFFSET.finditer(text))
    for m in ANY_CALL.finditer(text):
        if not REGISTER_CALLEE.search(m.group(1)):
            continue
        for arg in arguments(text, m.end() - 1):
            named = NAMED_ARGUMENT.match(arg)
            if named:
                used.add(named.group(1))
    return used


def findings(path, addresses=frozenset()):
    """(line, what) for every register number the file defines or passes."""
    text = strip_comments(open(path, encoding="utf-8", errors="replace").read())
    found = []
    used = names_used_as_registers(text)

    def register_like(name):
        return REGISTER_NAME.search(name) or MMIO_NAME.search(name) or name in used

    for m in ANY_CALL.finditer(text):
        if m.group(1) in BUILDERS or not REGISTER_CALLEE.search(m.group(1)):
            continue
        for arg in arguments(text, m.end() - 1):
            if LITERAL.match(arg) and is_address(arg) and int(HEX.match(arg.strip()).group(1), 16) in addresses:
                line = text.count("\n", 0, m.start()) + 1
                found.append((line, f"{m.group(1)}(... {arg.strip()} ...)"))
    for m in ARRAY.finditer(text):
        if not register_like(m.group(1)):
            continue
        body = text[m.end() - 1 : brace_end(text, m.end() - 1)]
        for lit in HEX_LITERAL.finditer(body):
            if is_address(lit.group(1)):
                line = text.count("\n", 0, m.end() - 1 + lit.start()) + 1
                found.append((line, f"{m.group(1)}[] = {{... {lit.group(1)} ...}}"))
    for statement in re.finditer(r"\b(?:constexpr|const)\b[^;{}]*;", text):
        for m in DECLARATOR.finditer(statement.group(0)):
            if register_like(m.group(1)) and is_address(m.group(2)):
                line = text.count("\n", 0, statement.start() + m.start()) + 1
                found.append((line, f"{m.group(1)} = {m.group(2)}"))
    for m in CALL.finditer(text):
        args = arguments(text, m.end() - 1)
        k = BUILDERS[m.group(1)]
        if k < len(args) and LITERAL.match(args[k]) and is_address(args[k]):
            line = text.count("\n", 0, m.start()) + 1
            found.append((line, f"{m.group(1)}({args[k].strip()})"))
    found.sort(key=lambda f: f[0])
    return found


def scan(root, folders):
    result = {}
    addresses = file_addresses(root)
    for folder in folders:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for f in files:
                if not f.endswith((".h", ".hpp", ".cpp", ".cc", ".c")):
                    continue
                path = os.path.join(base, f)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                if rel == REGISTER_FILE:
                    continue
                found = findings(path, addresses)
                if found:
                    result[rel] = found
    return result


def check(root, folders, still_to_move):
    """The messages of the faults: numbers in files not listed, listed files that define none."""
    result = scan(root, folders)
    messages = []
    for rel in sorted(result):
        if rel in still_to_move:
            continue
        for line, what in result[rel]:
            messages.append(f"{rel}:{line}: register number outside {REGISTER_FILE}: {what}")
    for rel in sorted(still_to_move - set(result)):
        messages.append(f"{rel}: defines no register number any more: take it off STILL_TO_MOVE")
    return messages, result


def self_test():
    """Planted definitions and literal builder arguments are found in a new file and a listed file's absence is
    reported; names from the register file, comments, strings and numbers that are not registers are not."""
    import shutil
    import tempfile

    root = tempfile.mkdtemp(prefix="register_check_")
    try:
        texts = {
            "UserModeDX/planted.cpp": "namespace {\nconstexpr uint32_t kPixelSetupRegister = 0x2888;\n"
            "constexpr uint32_t kReg1A00 = 0x1A00, kOther = 3;\n}\n"
            "void F(uint32_t* out, uint32_t* v) {\n  out = WriteRegisterPacket(out, 0x28E0, v, 4);\n"
            "  out[0] = RegisterPacketHeader(0x1A00, 1);\n  Word(out, 0x2888);\n  EmitReg(out, 0x1F00, 1);\n}\n"
            "constexpr uint32_t kScanoutRegisters[] = {0x81C0, 0x81B0};\n",
            "miniport/planted_mmio.cpp": "constexpr ULONG kMmioHdmiStatus = 0x8280;\n"
            "constexpr ULONG kTransmitterMmioClock = 0x82C4;\n"
            "constexpr ULONG kMmioLinkState[] = {0x48C00, 0x48C04};\n"
            "constexpr ULONG kEngineStatus = 0x850C;\n"
            "constexpr ULONG kSnapshot = 0x31C90;\n"
            "const ULONG kIdle = 0x31C08;\n"
            "void F(HW* hw) { ReadMmio(hw, kEngineStatus); WriteMmio(hw, kIdle + 4, 0); Get(hw->MmioBase + kSnapshot); }\n",
            "miniport/planted.h": "inline constexpr ULONG MEMORY_CONFIG_REGISTER = 0x1FF8;\n"
            "inline constexpr uint32_t IMG_REG_2888 = ImageIndexOf(0x2888);\n",
            "platform/clean.cpp": "// constexpr uint32_t kOldRegister = 0x2888;\n"
            'const char* kText = "constexpr uint32_t kRegX = 0x2888;";\n'
            "constexpr uint32_t kDepthTest = 1u << 22, kPitchMask = 0x1FFF;\n"
            "constexpr uint32_t kRegisterCount = R_002888_OUTPUT_CONTROL;\n"
            "void G(uint32_t* out, uint32_t* v) { out = WriteRegisterPacket(out, R_0028E0_PIXEL_PHASE, v, 4); }\n"
            "constexpr uint32_t kRegion = 0x2000; constexpr uint32_t kProgress = 0x2094;\n"
            "void H(uint32_t* out) { Word(out, 0x2000); Mask(out, 0x2888); EmitReg(out, R_001F00_VS_OUTPUTS, 0x1F01); }\n"
            "constexpr uint32_t kFormats[] = {0x2040, 0x2888};\n"
            "constexpr uint32_t kPitchRegisters[] = {R_0081C8_SCANOUT0_PITCH, 2};\n"
            "constexpr ULONG kMmioBytes = 0x10000, kWindowOffset = 0x10000, kVgaMirror = 0x8000;\n"
            "constexpr ULONG kMmioCrIndex = 0x83D4, kPlainNumber = 0x2888;\n"
            "void W(HW* hw) { WriteMmio(hw, kWindowOffset, 1); Get(hw->MmioBase + kVgaMirror + kMmioCrIndex); }\n",
            "shared/registers.h": "#define ORX_REGISTERS(X) X(001F00, VS_OUTPUTS, 1, 4, Uint) X(002888, OUTPUT_CONTROL, 1, 4, Uint)\n"
            "#define ORX_REGISTER_FIELDS(X)\n"
            "#define X(a) inline constexpr uint32_t R_002888_OUTPUT_CONTROL = 0x2888;\n",
        }
        for name, text in texts.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w") as f:
                f.write(text)
        messages, result = check(root, ["UserModeDX", "miniport", "platform", "shared"], {"tools/gone.cpp"})
        for m in messages:
            print(m)
        planted = [w for _, w in result.get("UserModeDX/planted.cpp", [])]
        header = [w for _, w in result.get("miniport/planted.h", [])]
        mmio = [w for _, w in result.get("miniport/planted_mmio.cpp", [])]
        ok = (
            planted
            == [
                "kPixelSetupRegister = 0x2888",
                "kReg1A00 = 0x1A00",
                "WriteRegisterPacket(0x28E0)",
                "RegisterPacketHeader(0x1A00)",
                "Word(... 0x2888 ...)",
                "EmitReg(... 0x1F00 ...)",
                "kScanoutRegisters[] = {... 0x81C0 ...}",
                "kScanoutRegisters[] = {... 0x81B0 ...}",
            ]
            and header == ["MEMORY_CONFIG_REGISTER = 0x1FF8", "ImageIndexOf(0x2888)"]
            and mmio
            == [
                "kMmioHdmiStatus = 0x8280",
                "kTransmitterMmioClock = 0x82C4",
                "kMmioLinkState[] = {... 0x48C00 ...}",
                "kMmioLinkState[] = {... 0x48C04 ...}",
                "kEngineStatus = 0x850C",
                "kSnapshot = 0x31C90",
                "kIdle = 0x31C08",
            ]
            and "platform/clean.cpp" not in result
            and "shared/registers.h" not in result
            and any("tools/gone.cpp" in m and "STILL_TO_MOVE" in m for m in messages)
            and len(messages) == 18
        )
        # A listed file passes.
        listed, _ = check(
            root,
            ["UserModeDX", "miniport"],
            {"UserModeDX/planted.cpp", "miniport/planted.h", "miniport/planted_mmio.cpp"},
        )
        ok = ok and listed == []
        print("planted register numbers found:", "yes" if ok else "NO")
        return 0 if ok else 1
    finally:
        shutil.rmtree(root, True)


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1]
    messages, result = check(root, FOLDERS, STILL_TO_MOVE)
    for m in messages:
        print(m)
    moved = len(STILL_TO_MOVE)
    print(f"files still to move to {REGISTER_FILE}: {moved}; faults: {len(messages)}")
    return 1 if messages else 0


if __name__ == "__main__":
    sys.exit(main())
