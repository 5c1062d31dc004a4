#include "support/disasm.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace orx_test {

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// One line of objdump's listing: "  1f:\t0f 28 0b      \tmovaps xmm1,XMMWORD PTR [ebx]".
bool ParseLine(const std::string& line, Instruction* out) {
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    std::string address = Trim(line.substr(0, colon));
    if (address.empty() || address.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    size_t tab1 = line.find('\t', colon);
    if (tab1 == std::string::npos)
        return false;
    size_t tab2 = line.find('\t', tab1 + 1);
    std::string bytes = line.substr(tab1 + 1, tab2 == std::string::npos ? std::string::npos : tab2 - tab1 - 1);
    std::istringstream hex(bytes);
    std::string b;
    uint32_t count = 0;
    while (hex >> b)
        ++count;
    out->offset = static_cast<uint32_t>(std::strtoul(address.c_str(), nullptr, 16));
    out->length = count;
    out->text = tab2 == std::string::npos ? std::string() : Trim(line.substr(tab2 + 1));
    // Drop objdump's trailing comments ("# 0x...") and symbolic targets ("<sym+0x4>").
    size_t hash = out->text.find(" #");
    if (hash != std::string::npos)
        out->text = Trim(out->text.substr(0, hash));
    size_t angle = out->text.find(" <");
    if (angle != std::string::npos)
        out->text = Trim(out->text.substr(0, angle));
    std::istringstream words(out->text);
    std::string word;
    out->mnemonic.clear();
    while (words >> word) {
        // Prefix words stay with the mnemonic.
        if (!out->mnemonic.empty())
            out->mnemonic += ' ';
        out->mnemonic += word;
        if (word != "rep" && word != "repz" && word != "repnz" && word != "lock" && word != "data16" &&
            word != "addr16" && word != "bnd" && word != "notrack")
            break;
    }
    std::string rest;
    std::getline(words, rest);
    out->operands = Trim(rest);
    out->text = out->operands.empty() ? out->mnemonic : out->mnemonic + " " + out->operands;
    return count > 0;
}

std::vector<Instruction> ParseListing(std::istream& in) {
    std::vector<Instruction> result;
    std::string line;
    while (std::getline(in, line)) {
        Instruction ins;
        if (!ParseLine(line, &ins))
            continue;
        if (ins.text.empty() && !result.empty()) {
            // Continuation of the previous instruction's bytes.
            result.back().length += ins.length;
            continue;
        }
        result.push_back(ins);
    }
    return result;
}

} // namespace

std::vector<Instruction> Disassemble(const uint8_t* code, size_t size) {
    if (size == 0)
        return {};
    char path[] = "/tmp/orx_disasm_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    size_t written = 0;
    while (written < size) {
        ssize_t n = write(fd, code + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    close(fd);
    std::string command = std::string("objdump -D -b binary -m i386 -M intel --insn-width=16 ") + path + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> chunk{};
        size_t n;
        while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
            output.append(chunk.data(), n);
        pclose(pipe);
    }
    unlink(path);
    std::istringstream in(output);
    return ParseListing(in);
}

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

bool IsSseCompare(const std::string& m) {
    // objdump spells CMPPS/CMPSS with their predicate: cmpltps, cmpnleps, cmpunordss ...
    static const char* predicates[] = {"eq", "lt", "le", "unord", "neq", "nlt", "nle", "ord"};
    for (const char* p : predicates)
        for (const char* s : {"ps", "ss"})
            if (m == std::string("cmp") + p + s)
                return true;
    return false;
}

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

bool IsX87(const std::string& m) {
    if (m == "fxsave" || m == "fxrstor")
        return false;
    return !m.empty() && m[0] == 'f' && m != "fs";
}

} // namespace

InstructionClass Classify(const Instruction& ins) {
    const std::string& m = ins.mnemonic;
    if (IsX87(m))
        return InstructionClass::X87;
    if (m == "paddq" || m == "psubq" || m == "pmuludq" || m == "movq2dq" || m == "movdq2q")
        return InstructionClass::Sse2;
    if (HasRegister(ins.operands, "xmm"))
        return SseMnemonics().count(m) || IsSseCompare(m) ? InstructionClass::Sse : InstructionClass::Sse2;
    if (HasRegister(ins.operands, "mm") || m == "emms")
        return InstructionClass::Mmx;
    // Instructions without register operands that exist only with SSE2.
    if (m == "lfence" || m == "mfence" || m == "clflush" || m == "pause" || m == "movnti" || m == "maskmovdqu")
        return m == "pause" ? InstructionClass::Plain : InstructionClass::Sse2;
    return InstructionClass::Plain;
}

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
    std::istringstream in(objdumpOutput);
    std::string line;
    std::string header = "<" + symbol + ">:";
    std::ostringstream body;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            if (line.find(header) != std::string::npos)
                inside = true;
            continue;
        }
        if (Trim(line).empty())
            break;
        body << line << '\n';
    }
    std::istringstream listing(body.str());
    return ParseListing(listing);
}

} // namespace orx_test
