/*
 * Turns 32-bit x86 machine code into instruction records by running objdump and parsing its text,
 * then sorts the records by instruction set. Bytes go through temporary files to objdump, and its
 * output passes line by line through one parser, which ParseSymbol also uses for a listing the
 * caller already holds. The classification works on the mnemonic and operand text alone, so it
 * depends on objdump's Intel spelling. A failure to create the temporary file or folder gives
 * empty results rather than an error, so callers should check that they got instructions.
 */
#include "support/disasm.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace orx_test {

namespace {

// A string of blanks has no first character to keep; it is caught before substr, which throws when
// the start lies past the end.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A fixed set, independent of the locale, that also takes negative char values, which std::isspace
// does not allow.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next whitespace-separated word of `s` from `*pos` on (empty at the end); *pos ends just behind it. Written
// out rather than through a string stream: the listings run to thousands of lines in tests that run unoptimised,
// under the sanitizers or an emulator.
std::string NextWord(const std::string& s, size_t* pos) {
    size_t at = *pos;
    while (at < s.size() && IsSpace(s[at]))
        ++at;
    const size_t from = at;
    while (at < s.size() && !IsSpace(s[at]))
        ++at;
    *pos = at;
    // At the end of the string this is substr(size, 0), which is valid and gives the empty word
    // that stops the callers' loops.
    return s.substr(from, at - from);
}

// ParseLine keeps reading words while this holds, so "rep movs" becomes one mnemonic instead of
// "rep" with "movs" as an operand.
bool IsPrefixWord(const std::string& word) {
    return word == "rep" || word == "repz" || word == "repnz" || word == "lock" || word == "data16" ||
           word == "addr16" || word == "bnd" || word == "notrack";
}

// One line of objdump's listing: "  1f:\t0f 28 0b      \tmovaps xmm1,XMMWORD PTR [ebx]".
bool ParseLine(const std::string& line, Instruction* out) {
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    std::string address = Trim(line.substr(0, colon));
    // Headings also contain colons; "00000000 <.data>:" is turned away here because the text
    // before its colon is not purely hexadecimal.
    if (address.empty() || address.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    size_t tab1 = line.find('\t', colon);
    if (tab1 == std::string::npos)
        return false;
    // A line that only continues the previous instruction's bytes has no second tab; its text
    // stays empty, which AddListingLine relies on.
    size_t tab2 = line.find('\t', tab1 + 1);
    // The byte column: its whitespace-separated words counted in place.
    const size_t bytesEnd = tab2 == std::string::npos ? line.size() : tab2;
    uint32_t count = 0;
    for (size_t at = tab1 + 1; at < bytesEnd;) {
        while (at < bytesEnd && IsSpace(line[at]))
            ++at;
        // Padding after the last byte leads here, and must not be counted as another byte.
        if (at == bytesEnd)
            break;
        ++count;
        while (at < bytesEnd && !IsSpace(line[at]))
            ++at;
    }
    out->offset = static_cast<uint32_t>(std::strtoul(address.c_str(), nullptr, 16));
    out->length = count;
    out->text = tab2 == std::string::npos ? std::string() : Trim(line.substr(tab2 + 1));
    // Drop objdump's trailing comments ("# 0x...") and symbolic targets ("<sym+0x4>").
    size_t hash = out->text.find(" #");
    if (hash != std::string::npos)
        out->text = Trim(out->text.substr(0, hash));
    // "call 0x25 <.data+0x25>" becomes "call 0x25", leaving the bare address that BranchTarget
    // reads.
    size_t angle = out->text.find(" <");
    if (angle != std::string::npos)
        out->text = Trim(out->text.substr(0, angle));
    // Prefix words stay with the mnemonic; the rest of the text is the operands.
    size_t at = 0;
    out->mnemonic.clear();
    // The loop ends after the first word that is not a prefix, or at the end of the text when
    // there are only prefixes; `at` then marks where the operands begin.
    for (std::string word = NextWord(out->text, &at); !word.empty(); word = NextWord(out->text, &at)) {
        if (!out->mnemonic.empty())
            out->mnemonic += ' ';
        out->mnemonic += word;
        if (!IsPrefixWord(word))
            break;
    }
    const size_t lineEnd = out->text.find('\n', at);
    out->operands = Trim(out->text.substr(at, lineEnd == std::string::npos ? std::string::npos : lineEnd - at));
    // Rebuilt from the two parts, so exactly one space separates mnemonic and operands whatever
    // padding objdump used.
    out->text = out->operands.empty() ? out->mnemonic : out->mnemonic + " " + out->operands;
    return count > 0;
}

// Adds one line of a listing to `result`.
void AddListingLine(const std::string& line, std::vector<Instruction>* result) {
    Instruction ins;
    if (!ParseLine(line, &ins))
        return;
    // An instruction shown as 7 bytes on one line and 3 on the next ends up as one record of
    // length 10, at the first line's offset.
    if (ins.text.empty() && !result->empty()) {
        // Continuation of the previous instruction's bytes.
        result->back().length += ins.length;
        return;
    }
    result->push_back(std::move(ins));
}

std::vector<Instruction> ParseListing(std::istream& in) {
    std::vector<Instruction> result;
    std::string line;
    while (std::getline(in, line))
        AddListingLine(line, &result);
    return result;
}

// What a shell command prints on its standard output (empty when it cannot be started).
std::string CommandOutput(const std::string& command) {
    std::string output;
    // The command's exit status is not looked at, so a failing command is seen only through
    // missing or shortened output.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> chunk{};
        size_t n;
        while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
            output.append(chunk.data(), n);
        pclose(pipe);
    }
    return output;
}

} // namespace

std::vector<Instruction> Disassemble(const uint8_t* code, size_t size) {
    if (size == 0)
        return {};
    char path[] = "/tmp/orx_disasm_XXXXXX";
    // mkstemp replaces the X characters in place, so path must be a writable array and holds the
    // real file name from here on.
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    size_t written = 0;
    // write may take fewer bytes than asked for, so each round carries on from the count already
    // written.
    while (written < size) {
        ssize_t n = write(fd, code + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    close(fd);
    // Raw bytes have no headers, hence the explicit format and machine, and -D to disassemble
    // everything. An x86 instruction has at most 15 bytes, so a width of 16 keeps each on one
    // line.
    std::string command = std::string("objdump -D -b binary -m i386 -M intel --insn-width=16 ") + path + " 2>/dev/null";
    const std::string output = CommandOutput(command);
    // The file can go now: CommandOutput returns only after pclose has waited for objdump to
    // finish.
    unlink(path);
    std::istringstream in(output);
    return ParseListing(in);
}

std::vector<std::vector<Instruction>> DisassembleEach(const std::vector<std::vector<uint8_t>>& pieces) {
    // Sized up front so that result[k] belongs to pieces[k]; empty pieces and early failures leave
    // empty lists without shifting the others.
    std::vector<std::vector<Instruction>> result(pieces.size());
    char folder[] = "/tmp/orx_disasm_XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return result;
    const std::string base = std::string(folder) + "/";
    // One file per piece that holds code, named by its index; objdump heads each file's listing with its name.
    std::string command = "objdump -D -b binary -m i386 -M intel --insn-width=16";
    std::vector<std::string> files;
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (pieces[k].empty())
            continue;
        const std::string path = base + std::to_string(k);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(pieces[k].data()), static_cast<std::streamsize>(pieces[k].size()));
        // Buffered data may reach the file only on closing, so the stream is checked after close,
        // not before.
        out.close();
        if (!out)
            break;
        files.push_back(path);
        command += " " + path;
    }
    std::string output;
    // objdump runs only if every piece with code was written, so a failed write leaves all results
    // empty instead of some. The second condition matters because objdump without a file name
    // looks for a.out.
    if (files.size() == static_cast<size_t>(
                            std::count_if(pieces.begin(), pieces.end(), [](const auto& p) { return !p.empty(); })) &&
        !files.empty()) {
        output = CommandOutput(command + " 2>/dev/null");
    }
    // The files go first, since rmdir removes only an empty folder.
    for (const std::string& f : files)
        unlink(f.c_str());
    rmdir(folder);
    // The listing split at the file headers ("<folder>/<k>:     file format binary").
    std::istringstream in(output);
    std::string line;
    // One past the last index means no piece yet, so lines ahead of the first file header are
    // dropped.
    size_t current = pieces.size();
    while (std::getline(in, line)) {
        if (line.rfind(base, 0) == 0) {
            // strtoul stops at the colon, so a header whose path ends in "/3:" selects piece 3.
            // Names are piece indices, so skipped empty pieces do not disturb the mapping.
            current = static_cast<size_t>(std::strtoul(line.c_str() + base.size(), nullptr, 10));
            continue;
        }
        if (current < pieces.size())
            AddListingLine(line, &result[current]);
    }
    return result;
}

// Gives the target of a direct branch, or -1 for other instructions and for indirect branches:
// "jne 0x25" gives 37, "jmp DWORD PTR [eax]" gives -1. The 64-bit result keeps every 32-bit
// address distinct from -1.
int64_t BranchTarget(const Instruction& instruction) {
    const std::string& m = instruction.mnemonic;
    bool branch = m == "call" || m == "jmp" || (m.size() >= 2 && m[0] == 'j') || m == "loop";
    if (!branch)
        return -1;
    const std::string& op = instruction.operands;
    if (op.rfind("0x", 0) != 0)
        return -1;
    return static_cast<int64_t>(std::strtoull(op.c_str() + 2, nullptr, 16));
}

namespace {

const std::set<std::string>& SseMnemonics() {
    static const std::set<std::string> names = {
        "addps",    "addss",    "andnps",    "andps",     "cmpps",   "cmpss",    "comiss",   "cvtpi2ps", "cvtps2pi",
        "cvtsi2ss", "cvtss2si", "cvttps2pi", "cvttss2si", "divps",   "divss",    "maxps",    "maxss",    "minps",
        "minss",    "movaps",   "movhlps",   "movhps",    "movlhps", "movlps",   "movmskps", "movntps",  "movss",
        "movups",   "mulps",    "mulss",     "orps",      "rcpps",   "rcpss",    "rsqrtps",  "rsqrtss",  "shufps",
        "sqrtps",   "sqrtss",   "subps",     "subss",     "ucomiss", "unpckhps", "unpcklps", "xorps"};
    return names;
}

// "cmpltps" matches as cmp + lt + ps; the double-precision "cmpltpd" does not, so Classify puts it
// under SSE2.
bool IsSseCompare(const std::string& m) {
    // objdump spells CMPPS/CMPSS with their predicate: cmpltps, cmpnleps, cmpunordss ...
    static const char* predicates[] = {"eq", "lt", "le", "unord", "neq", "nlt", "nle", "ord"};
    for (const char* p : predicates)
        for (const char* s : {"ps", "ss"})
            if (m == std::string("cmp") + p + s)
                return true;
    return false;
}

// Looks for the prefix as the start of a numbered register. Searching for "mm" finds "mm0" but not
// "xmm0", where a letter comes before it.
bool HasRegister(const std::string& operands, const char* prefix) {
    size_t at = 0;
    const size_t len = std::char_traits<char>::length(prefix);
    while ((at = operands.find(prefix, at)) != std::string::npos) {
        bool startOk = at == 0 || !std::isalnum(static_cast<unsigned char>(operands[at - 1]));
        bool digit = at + len < operands.size() && std::isdigit(static_cast<unsigned char>(operands[at + len]));
        if (startOk && digit)
            return true;
        at += len;
    }
    return false;
}

// Goes by the leading f of x87 mnemonics. The exceptions are fxsave and fxrstor, and "fs", which
// is a segment prefix.
bool IsX87(const std::string& m) {
    if (m == "fxsave" || m == "fxrstor")
        return false;
    return !m.empty() && m[0] == 'f' && m != "fs";
}

} // namespace

// The order of the tests decides the class. The named SSE2 instructions come first because forms
// such as "paddq mm0,mm1" would otherwise pass as MMX, and xmm comes before mm so that "cvtpi2ps
// xmm0,mm1" counts as SSE.
InstructionClass Classify(const Instruction& ins) {
    const std::string& m = ins.mnemonic;
    if (IsX87(m))
        return InstructionClass::X87;
    if (m == "paddq" || m == "psubq" || m == "pmuludq" || m == "movq2dq" || m == "movdq2q")
        return InstructionClass::Sse2;
    // Any xmm instruction not known as SSE falls to Sse2, so a mnemonic missing from the table is
    // reported rather than let through.
    if (HasRegister(ins.operands, "xmm"))
        return SseMnemonics().count(m) || IsSseCompare(m) ? InstructionClass::Sse : InstructionClass::Sse2;
    if (HasRegister(ins.operands, "mm") || m == "emms")
        return InstructionClass::Mmx;
    // Instructions without register operands that exist only with SSE2.
    if (m == "lfence" || m == "mfence" || m == "clflush" || m == "pause" || m == "movnti" || m == "maskmovdqu")
        return m == "pause" ? InstructionClass::Plain : InstructionClass::Sse2;
    return InstructionClass::Plain;
}

// Returns the offending instructions in code order, so a test can print them; MMX and plain
// instructions are accepted, and x87 only when rejectX87 is false.
std::vector<Instruction> NonSseInstructions(const std::vector<Instruction>& code, bool rejectX87) {
    std::vector<Instruction> bad;
    for (const Instruction& ins : code) {
        InstructionClass c = Classify(ins);
        if (c == InstructionClass::Sse2 || (rejectX87 && c == InstructionClass::X87))
            bad.push_back(ins);
    }
    return bad;
}

std::vector<Instruction> X87Instructions(const std::vector<Instruction>& code) {
    std::vector<Instruction> bad;
    for (const Instruction& ins : code)
        if (Classify(ins) == InstructionClass::X87)
            bad.push_back(ins);
    return bad;
}

std::vector<Instruction> ParseSymbol(const std::string& objdumpOutput, const std::string& symbol) {
    // The symbol's header line is the first that holds "<symbol>:" (references to it have no colon after the
    // name); its body runs to the next empty line. Searched in the whole text at once: a library's listing has
    // millions of lines.
    const std::string header = "<" + symbol + ">:";
    const size_t at = objdumpOutput.find(header);
    if (at == std::string::npos)
        return {};
    const size_t lineEnd = objdumpOutput.find('\n', at);
    if (lineEnd == std::string::npos)
        return {};
    std::ostringstream body;
    size_t from = lineEnd + 1;
    while (from < objdumpOutput.size()) {
        size_t end = objdumpOutput.find('\n', from);
        // The text may end without a newline; the last line is then cut at the end of the text,
        // still added, and the loop left.
        const bool last = end == std::string::npos;
        if (last)
            end = objdumpOutput.size();
        const std::string line = objdumpOutput.substr(from, end - from);
        if (Trim(line).empty())
            break;
        body << line << '\n';
        if (last)
            break;
        from = end + 1;
    }
    std::istringstream listing(body.str());
    return ParseListing(listing);
}

} // namespace orx_test
