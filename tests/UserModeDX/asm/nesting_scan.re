// The scanner of the nested-bracket test grammar: brackets, words of letters, blanks, line feeds and
// "#" comments (a start condition of their own) over the parse state's text copy.
#include "UserModeDX/asm/asm_parse_support.h"
#include "nesting.tab.h"

namespace {
/*!types:re2c*/
} // namespace

int AsmNestlex(ASMNESTSTYPE* value, ASM_LOCATION* location, ASM_PROGRAM* program) {
    ASM_SCAN_STATE* s = AsmScanState(program);
    *value = 0;
    for (;;) {
        AsmScanBeginToken(program);
        if (s->cursor >= s->limit)
            return 0;
        /*!re2c
            re2c:api:style = free-form;
            re2c:define:YYCTYPE = "uint8_t";
            re2c:define:YYCURSOR = "s->cursor";
            re2c:define:YYMARKER = "s->marker";
            re2c:define:YYCTXMARKER = "s->ctxMarker";
            re2c:define:YYGETCONDITION = "static_cast<YYCONDTYPE>(s->condition)";
            re2c:define:YYSETCONDITION = "s->condition = @@;";
            re2c:yyfill:enable = 0;

            <INITIAL> [\x00]          { return 0; }
            <INITIAL> [[\]]           { AsmScanEndToken(program, location); return s->tokenStart[0]; }
            <INITIAL> [a-z]+ / [^a-z] { AsmScanEndToken(program, location); return ASM_NEST_LETTERS; }
            <INITIAL> [ \t\r]         { AsmScanEndToken(program, nullptr); continue; }
            <INITIAL> [\n]            { AsmScanNewLine(program); continue; }
            <INITIAL> "#" => COMMENT  { AsmScanEndToken(program, nullptr); continue; }
            <INITIAL> *               { AsmScanEndToken(program, location); return s->tokenStart[0]; }
            <COMMENT> [\n] => INITIAL { AsmScanNewLine(program); continue; }
            <COMMENT> [\x00]          { return 0; }
            <COMMENT> *               { AsmScanEndToken(program, nullptr); continue; }
        */
    }
}
