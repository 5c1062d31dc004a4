// The fragment-program scanner: keywords, opcodes, identifiers, numbers, member names after "." (BINDING)
// and swizzle or mask letters after "." (COMPONENT), over the parse state's text copy. Three start
// conditions; a number is matched whole in INITIAL.
#include <cstring>

#include "UserModeDX/asm/asm_fragment.h"
#include "UserModeDX/asm/asm_parse_support.h"
#include "fp_grammar.tab.h"

namespace {
/*!types:re2c*/

// The token text, zero-terminated, in the string pool; null marks the parse out of memory.
char* CopyText(ASM_PROGRAM* program, const ASM_SCAN_STATE* s) {
    auto* text = static_cast<char*>(AsmPoolAllocRun(program, ASM_POOL_STRING, s->tokenLength));
    if (text == nullptr) {
        program->parse->outOfMemory = 1;
        return nullptr;
    }
    std::memcpy(text, s->tokenStart, s->tokenLength);
    text[s->tokenLength] = 0;
    return text;
}

// Decimal digits, saturated at the largest 32-bit signed value.
int32_t DecimalValue(const uint8_t* digits, uint32_t length) {
    int64_t value = 0;
    for (uint32_t k = 0; k < length && digits[k] >= '0' && digits[k] <= '9'; ++k) {
        value = value * 10 + (digits[k] - '0');
        if (value > INT32_MAX)
            return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

// A token longer than the scanner buffer: error code 0 at the token, its first 256 bytes as text.
int32_t TooLong(ASM_PROGRAM* program, const ASM_LOCATION* location) {
    AsmParserSyntaxError(program, location);
    return ASM_FP_TOKEN_TOO_LONG;
}

} // namespace

void AsmRestartFragmentScanner(ASM_PROGRAM* program) {
    AsmScanRestart(program);
}

int32_t AsmScanFragmentToken(ASM_FP_VALUE* value, ASM_LOCATION* location, ASM_PROGRAM* program) {
    ASM_SCAN_STATE* s = AsmScanState(program);
    value->integer = 0;
    // Ends a token that the grammar sees (or that is skipped with the location updated); a token longer than
    // the scanner buffer ends the parse.
#define TOKEN(code)                                                                                                    \
    do {                                                                                                               \
        AsmScanEndToken(program, location);                                                                            \
        if (s->tokenLength > ASM_FP_SCAN_BUFFER_BYTES)                                                                 \
            return TooLong(program, location);                                                                         \
        return (code);                                                                                                 \
    } while (0)
// (A block, not a do-while: its continue goes to the next token.)
#define SKIP_TOKEN()                                                                                                   \
    {                                                                                                                  \
        AsmScanEndToken(program, location);                                                                            \
        if (s->tokenLength > ASM_FP_SCAN_BUFFER_BYTES)                                                                 \
            return TooLong(program, location);                                                                         \
        continue;                                                                                                      \
    }
#define TEXT_TOKEN(code)                                                                                               \
    do {                                                                                                               \
        AsmScanEndToken(program, location);                                                                            \
        if (s->tokenLength > ASM_FP_SCAN_BUFFER_BYTES)                                                                 \
            return TooLong(program, location);                                                                         \
        if ((value->text = CopyText(program, s)) == nullptr)                                                           \
            return ASM_FP_TOKEN_TOO_LONG;                                                                              \
        return (code);                                                                                                 \
    } while (0)
#define FLOAT_TOKEN()                                                                                                  \
    do {                                                                                                               \
        AsmScanEndToken(program, location);                                                                            \
        if (s->tokenLength > ASM_FP_SCAN_BUFFER_BYTES)                                                                 \
            return TooLong(program, location);                                                                         \
        value->number = AsmDecimalFloat(s->tokenStart, s->tokenLength);                                                \
        return ASM_FP_FLOAT;                                                                                           \
    } while (0)
    for (;;) {
        AsmScanBeginToken(program);
        if (s->cursor >= s->limit)
            return ASM_FP_TOKEN_END_OF_TEXT;
        /*!re2c
            re2c:api:style = free-form;
            re2c:define:YYCTYPE = "uint8_t";
            re2c:define:YYCURSOR = "s->cursor";
            re2c:define:YYMARKER = "s->marker";
            re2c:define:YYCTXMARKER = "s->ctxMarker";
            re2c:define:YYGETCONDITION = "static_cast<YYCONDTYPE>(s->condition)";
            re2c:define:YYSETCONDITION = "s->condition = @@;";
            re2c:yyfill:enable = 0;

            end     = [\x00];
            idchar  = [A-Za-z0-9_$];
            notid   = [^A-Za-z0-9_$];
            digit   = [0-9];
            digits  = digit+;
            exp     = [eE] [+-]? digits;
            white   = [ \t\r\n];
            letters = [rgba]{1,4} | [xyzw]{1,4};

            // End of the text copy (also a zero inside the text, which ends the copied text).
            <*> end { return ASM_FP_TOKEN_END_OF_TEXT; }

            // Rule 1: the header and the rest of its line.
            <INITIAL> "!!ARBfp" [^\r\n\x00]* { SKIP_TOKEN(); }
            // Rules 2 to 5: blanks, comments, line ends.
            <INITIAL, BINDING, COMPONENT> [ \t] { AsmScanEndToken(program, nullptr); continue; }
            <*> "#" [^\r\n\x00]* { SKIP_TOKEN(); }
            <*> "\r" { s->column = 0; continue; }
            <*> "\n" { AsmScanNewLine(program); continue; }

            // Rule 17: the keywords of INITIAL, ahead of identifiers of the same length.
            <INITIAL> "OPTION" / notid { TOKEN(ASM_FP_OPTION); }
            <INITIAL> "ATTRIB" / notid { TOKEN(ASM_FP_ATTRIB); }
            <INITIAL> "PARAM" / notid { TOKEN(ASM_FP_PARAM); }
            <INITIAL> "TEMP" / notid { TOKEN(ASM_FP_TEMP); }
            <INITIAL> "OUTPUT" / notid { TOKEN(ASM_FP_OUTPUT); }
            <INITIAL> "ALIAS" / notid { TOKEN(ASM_FP_ALIAS); }
            <INITIAL> "END" / notid { TOKEN(ASM_FP_END); }
            <INITIAL> "fragment" / notid { TOKEN(ASM_FP_FRAGMENT); }
            <INITIAL> "program" / notid { TOKEN(ASM_FP_PROGRAM); }
            <INITIAL> "state" / notid { TOKEN(ASM_FP_STATE); }
            <INITIAL> "result" / notid { TOKEN(ASM_FP_RESULT); }
            <INITIAL, BINDING> "texture" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_TEXTURE); }
            <INITIAL> "ABS" / notid { TOKEN(ASM_FP_ABS); }
            <INITIAL> "FLR" / notid { TOKEN(ASM_FP_FLR); }
            <INITIAL> "FRC" / notid { TOKEN(ASM_FP_FRC); }
            <INITIAL> "LIT" / notid { TOKEN(ASM_FP_LIT); }
            <INITIAL> "MOV" / notid { TOKEN(ASM_FP_MOV); }
            <INITIAL> "ABS_SAT" / notid { TOKEN(ASM_FP_ABS_SAT); }
            <INITIAL> "FLR_SAT" / notid { TOKEN(ASM_FP_FLR_SAT); }
            <INITIAL> "FRC_SAT" / notid { TOKEN(ASM_FP_FRC_SAT); }
            <INITIAL> "LIT_SAT" / notid { TOKEN(ASM_FP_LIT_SAT); }
            <INITIAL> "MOV_SAT" / notid { TOKEN(ASM_FP_MOV_SAT); }
            <INITIAL> "ADD" / notid { TOKEN(ASM_FP_ADD); }
            <INITIAL> "DP3" / notid { TOKEN(ASM_FP_DP3); }
            <INITIAL> "DP4" / notid { TOKEN(ASM_FP_DP4); }
            <INITIAL> "DPH" / notid { TOKEN(ASM_FP_DPH); }
            <INITIAL> "DST" / notid { TOKEN(ASM_FP_DST); }
            <INITIAL> "MAX" / notid { TOKEN(ASM_FP_MAX); }
            <INITIAL> "MIN" / notid { TOKEN(ASM_FP_MIN); }
            <INITIAL> "MUL" / notid { TOKEN(ASM_FP_MUL); }
            <INITIAL> "SGE" / notid { TOKEN(ASM_FP_SGE); }
            <INITIAL> "SLT" / notid { TOKEN(ASM_FP_SLT); }
            <INITIAL> "SUB" / notid { TOKEN(ASM_FP_SUB); }
            <INITIAL> "XPD" / notid { TOKEN(ASM_FP_XPD); }
            <INITIAL> "ADD_SAT" / notid { TOKEN(ASM_FP_ADD_SAT); }
            <INITIAL> "DP3_SAT" / notid { TOKEN(ASM_FP_DP3_SAT); }
            <INITIAL> "DP4_SAT" / notid { TOKEN(ASM_FP_DP4_SAT); }
            <INITIAL> "DPH_SAT" / notid { TOKEN(ASM_FP_DPH_SAT); }
            <INITIAL> "DST_SAT" / notid { TOKEN(ASM_FP_DST_SAT); }
            <INITIAL> "MAX_SAT" / notid { TOKEN(ASM_FP_MAX_SAT); }
            <INITIAL> "MIN_SAT" / notid { TOKEN(ASM_FP_MIN_SAT); }
            <INITIAL> "MUL_SAT" / notid { TOKEN(ASM_FP_MUL_SAT); }
            <INITIAL> "SGE_SAT" / notid { TOKEN(ASM_FP_SGE_SAT); }
            <INITIAL> "SLT_SAT" / notid { TOKEN(ASM_FP_SLT_SAT); }
            <INITIAL> "SUB_SAT" / notid { TOKEN(ASM_FP_SUB_SAT); }
            <INITIAL> "XPD_SAT" / notid { TOKEN(ASM_FP_XPD_SAT); }
            <INITIAL> "CMP" / notid { TOKEN(ASM_FP_CMP); }
            <INITIAL> "LRP" / notid { TOKEN(ASM_FP_LRP); }
            <INITIAL> "MAD" / notid { TOKEN(ASM_FP_MAD); }
            <INITIAL> "CMP_SAT" / notid { TOKEN(ASM_FP_CMP_SAT); }
            <INITIAL> "LRP_SAT" / notid { TOKEN(ASM_FP_LRP_SAT); }
            <INITIAL> "MAD_SAT" / notid { TOKEN(ASM_FP_MAD_SAT); }
            <INITIAL> "COS" / notid { TOKEN(ASM_FP_COS); }
            <INITIAL> "EX2" / notid { TOKEN(ASM_FP_EX2); }
            <INITIAL> "LG2" / notid { TOKEN(ASM_FP_LG2); }
            <INITIAL> "RCP" / notid { TOKEN(ASM_FP_RCP); }
            <INITIAL> "RSQ" / notid { TOKEN(ASM_FP_RSQ); }
            <INITIAL> "SIN" / notid { TOKEN(ASM_FP_SIN); }
            <INITIAL> "SCS" / notid { TOKEN(ASM_FP_SCS); }
            <INITIAL> "COS_SAT" / notid { TOKEN(ASM_FP_COS_SAT); }
            <INITIAL> "EX2_SAT" / notid { TOKEN(ASM_FP_EX2_SAT); }
            <INITIAL> "LG2_SAT" / notid { TOKEN(ASM_FP_LG2_SAT); }
            <INITIAL> "RCP_SAT" / notid { TOKEN(ASM_FP_RCP_SAT); }
            <INITIAL> "RSQ_SAT" / notid { TOKEN(ASM_FP_RSQ_SAT); }
            <INITIAL> "SIN_SAT" / notid { TOKEN(ASM_FP_SIN_SAT); }
            <INITIAL> "SCS_SAT" / notid { TOKEN(ASM_FP_SCS_SAT); }
            <INITIAL> "POW" / notid { TOKEN(ASM_FP_POW); }
            <INITIAL> "POW_SAT" / notid { TOKEN(ASM_FP_POW_SAT); }
            <INITIAL> "TEX" / notid { TOKEN(ASM_FP_TEX); }
            <INITIAL> "TXP" / notid { TOKEN(ASM_FP_TXP); }
            <INITIAL> "TXB" / notid { TOKEN(ASM_FP_TXB); }
            <INITIAL> "TEX_SAT" / notid { TOKEN(ASM_FP_TEX_SAT); }
            <INITIAL> "TXP_SAT" / notid { TOKEN(ASM_FP_TXP_SAT); }
            <INITIAL> "TXB_SAT" / notid { TOKEN(ASM_FP_TXB_SAT); }
            <INITIAL> "KIL" / notid { TOKEN(ASM_FP_KIL); }
            <INITIAL> "SWZ" / notid { TOKEN(ASM_FP_SWZ); }
            <INITIAL> "SWZ_SAT" / notid { TOKEN(ASM_FP_SWZ_SAT); }
            <INITIAL> "1D" / notid { TOKEN(ASM_FP_TARGET_1D); }
            <INITIAL> "2D" / notid { TOKEN(ASM_FP_TARGET_2D); }
            <INITIAL> "3D" / notid { TOKEN(ASM_FP_TARGET_3D); }
            <INITIAL> "CUBE" / notid { TOKEN(ASM_FP_TARGET_CUBE); }
            <INITIAL> "RECT" / notid { TOKEN(ASM_FP_TARGET_RECT); }

            // Rule 6: identifiers.
            <INITIAL> [A-Za-z_$] idchar* { TEXT_TOKEN(ASM_FP_IDENTIFIER); }
            // Rule 7: single characters.
            <INITIAL> [+,\-;=[\]{}] { TOKEN(s->tokenStart[0]); }
            // Rules 8 to 13: numbers. Digits before ".." (a range) or before a component letter stay an
            // integer; digits with a fraction or an exponent, or a fraction alone, are a float.
            <INITIAL> digits { AsmScanEndToken(program, location);
                               if (s->tokenLength > ASM_FP_SCAN_BUFFER_BYTES)
                                   return TooLong(program, location);
                               value->integer = DecimalValue(s->tokenStart, s->tokenLength);
                               return ASM_FP_INTEGER; }
            <INITIAL> digits / ".." [ \t\r\n]* digit { AsmScanEndToken(program, location);
                               if (s->tokenLength > ASM_FP_SCAN_BUFFER_BYTES)
                                   return TooLong(program, location);
                               value->integer = DecimalValue(s->tokenStart, s->tokenLength);
                               return ASM_FP_INTEGER; }
            <INITIAL> digits / "." [wxyz] { AsmScanEndToken(program, location);
                               if (s->tokenLength > ASM_FP_SCAN_BUFFER_BYTES)
                                   return TooLong(program, location);
                               value->integer = DecimalValue(s->tokenStart, s->tokenLength);
                               return ASM_FP_INTEGER; }
            <INITIAL> digits "." digit* exp? { FLOAT_TOKEN(); }
            <INITIAL> digits exp { FLOAT_TOKEN(); }
            <INITIAL> "." digits exp? { FLOAT_TOKEN(); }
            // Rule 14: "." before swizzle or mask letters of one set: the "." is consumed without result.
            <INITIAL> "." / white* letters notid { AsmScanEndToken(program, location); s->condition = yycCOMPONENT;
                                                   continue; }
            // Rules 15 and 16.
            <INITIAL> ".." { TOKEN(ASM_FP_DOTDOT); }
            <INITIAL> "." { s->condition = yycBINDING; TOKEN('.'); }
            // Any other character (such as "|") is no part of the language: a token no grammar rule takes.
            <INITIAL> * { TOKEN(s->tokenStart[0]); }

            // BINDING: the member names after ".".
            <BINDING> "color" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_COLOR); }
            <BINDING> "primary" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_PRIMARY); }
            <BINDING> "secondary" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_SECONDARY); }
            <BINDING> "texcoord" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_TEXCOORD); }
            <BINDING> "fogcoord" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_FOGCOORD); }
            <BINDING> "position" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_POSITION); }
            <BINDING> "program" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_PROGRAM); }
            <BINDING> "env" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_ENV); }
            <BINDING> "local" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_LOCAL); }
            <BINDING> "material" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_MATERIAL); }
            <BINDING> "ambient" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_AMBIENT); }
            <BINDING> "diffuse" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_DIFFUSE); }
            <BINDING> "specular" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_SPECULAR); }
            <BINDING> "emission" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_EMISSION); }
            <BINDING> "shininess" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_SHININESS); }
            <BINDING> "front" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_FRONT); }
            <BINDING> "back" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_BACK); }
            <BINDING> "light" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_LIGHT); }
            <BINDING> "lightmodel" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_LIGHTMODEL); }
            <BINDING> "lightprod" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_LIGHTPROD); }
            <BINDING> "attenuation" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_ATTENUATION); }
            <BINDING> "spot" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_SPOT); }
            <BINDING> "direction" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_DIRECTION); }
            <BINDING> "half" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_HALF); }
            <BINDING> "scenecolor" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_SCENECOLOR); }
            <BINDING> "texenv" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_TEXENV); }
            <BINDING> "fog" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_FOG); }
            <BINDING> "params" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_PARAMS); }
            <BINDING> "depth" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_DEPTH); }
            <BINDING> "range" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_RANGE); }
            <BINDING> "matrix" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_MATRIX); }
            <BINDING> "modelview" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_MODELVIEW); }
            <BINDING> "projection" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_PROJECTION); }
            <BINDING> "mvp" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_MVP); }
            <BINDING> "palette" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_PALETTE); }
            <BINDING> "inverse" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_INVERSE); }
            <BINDING> "transpose" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_TRANSPOSE); }
            <BINDING> "invtrans" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_INVTRANS); }
            <BINDING> "row" / notid { s->condition = yycINITIAL; TOKEN(ASM_FP_ROW); }

            // COMPONENT: one to four letters of one set.
            <COMPONENT> letters / notid { s->condition = yycINITIAL; TEXT_TOKEN(ASM_FP_COMPONENTS); }

            // Outside INITIAL a character that starts no pattern is skipped without column change.
            <BINDING, COMPONENT> * { continue; }
        */
    }
#undef TOKEN
#undef SKIP_TOKEN
#undef TEXT_TOKEN
#undef FLOAT_TOKEN
}
