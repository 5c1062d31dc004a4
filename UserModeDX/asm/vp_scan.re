// The vertex-program scanner: a longest-match automaton with six start conditions over the parse state's
// text copy. It returns single characters as their own codes and every other token from code 257, with a
// value and a location (line and column from 0, a tab counts 1). Characters that start no pattern are
// skipped without a token and without a column change. A token, comments included, that would not fit the
// 16,384-character scanner buffer ends the parse with a syntax error at that token.
#include <cstring>

#include "UserModeDX/asm/asm_parse_support.h"
#include "UserModeDX/asm/vp_scan.h"
#include "vp_grammar.tab.h"

namespace {
/*!types:re2c*/

// The scanner buffer: a token and the character behind it must fit.
constexpr uint32_t kScanBufferBytes = ASM_VP_SCAN_BUFFER_BYTES;
static_assert(ASM_VP_TOKEN_END == ASM_VP_END && ASM_VP_TOKEN_SWZ == ASM_VP_SWZ && ASM_VP_TOKEN_ATTRIB == ASM_VP_ATTRIB);
static_assert(ASM_VP_TOKEN_IDENTIFIER == ASM_VP_IDENTIFIER && ASM_VP_TOKEN_DOTDOT == ASM_VP_DOTDOT);
static_assert(ASM_VP_TOKEN_REFUSED == ASM_VP_ASMVPerror);
constexpr int32_t kIntegerMax = 0x7FFFFFFF;
constexpr int32_t kHeaderLength = 10; // "!!ARBvp1.0"

// Decimal digits to an integer that saturates at 2^31 - 1.
int32_t SaturatedInteger(const uint8_t* text, uint32_t length) {
    int64_t value = 0;
    for (uint32_t k = 0; k < length; ++k) {
        value = value * 10 + (text[k] - '0');
        if (value > kIntegerMax)
            return kIntegerMax;
    }
    return static_cast<int32_t>(value);
}

// Ends a token: its location, and a syntax error when it does not fit the scanner buffer (at most its
// first 256 bytes are reported). False when the token is refused.
bool FinishToken(ASM_PROGRAM* program, ASM_LOCATION* location) {
    AsmScanEndToken(program, location);
    const ASM_SCAN_STATE* s = AsmScanState(program);
    if (s->tokenLength < kScanBufferBytes)
        return true;
    AsmParserSyntaxError(program, location);
    return false;
}

// A token that is skipped (white space, comments, the header): the column advances by its length unless it
// does not fit the scanner buffer.
bool SkipToken(ASM_PROGRAM* program, ASM_LOCATION* location) {
    return FinishToken(program, location);
}

} // namespace

void AsmRestartVertexScanner(ASM_PROGRAM* program) {
    AsmScanRestart(program);
}

int32_t AsmScanVertexToken(ASM_VP_TOKEN_VALUE* value, ASM_LOCATION* location, ASM_PROGRAM* program) {
    ASM_SCAN_STATE* s = AsmScanState(program);
    // The text copy always ends with a zero byte: the scanner stops there.
    const uint8_t* const end = s->limit > s->cursor ? s->limit - 1 : s->cursor;
    std::memset(value, 0, sizeof *value);
    bool extend = false; // the next match extends the current token text (number assembly)
    int code = 0;
    for (;;) {
        if (!extend)
            AsmScanBeginToken(program);
        extend = false;
        /*!re2c
            re2c:api:style = free-form;
            re2c:define:YYCTYPE = "uint8_t";
            re2c:define:YYCURSOR = "s->cursor";
            re2c:define:YYMARKER = "s->marker";
            re2c:define:YYCTXMARKER = "s->ctxMarker";
            re2c:define:YYLIMIT = "end";
            re2c:define:YYGETCONDITION = "static_cast<YYCONDTYPE>(s->condition)";
            re2c:define:YYSETCONDITION = "s->condition = @@;";
            re2c:yyfill:enable = 0;
            re2c:eof = 0;

            idchar = [a-zA-Z0-9_$];
            notid = [^a-zA-Z0-9_$];
            digit = [0-9];
            space = [ \t\r\n];
            exponent = [eE] [+-]? digit+;

            // INITIAL, in priority order
            <INITIAL> [-+,;=[\]{}]   { code = s->tokenStart[0]; goto token; }
            <INITIAL> [ \t]          { s->column += 1; continue; }
            <INITIAL> [a-zA-Z_$] idchar* { code = ASM_VP_IDENTIFIER; goto text; }
            <INITIAL> digit+ / [^a-zA-Z0-9_$.]          { code = ASM_VP_INTEGER; goto integer; }
            <INITIAL> digit+ / "." => FRACTION          { extend = true; continue; }
            <INITIAL> digit+ / ".." space* digit        { code = ASM_VP_INTEGER; goto integer; }
            <INITIAL> digit+ / "." [wxyz]               { code = ASM_VP_INTEGER; goto integer; }
            <INITIAL> digit+ / [eE] => EXPONENT         { extend = true; continue; }
            <INITIAL> "." / digit => DIGITS             { extend = true; continue; }
            <INITIAL> "." / space* ([qrst] notid | [wxyz] (notid | [wxyz])) => COMPONENT {
                s->column += 1;
                continue;
            }
            <INITIAL> ".."           { code = ASM_VP_DOTDOT; goto token; }
            <INITIAL> "." => BINDING { code = '.'; goto token; }

            <INITIAL> "END" / notid      { code = ASM_VP_END; goto keyword; }
            <INITIAL> "OPTION" / notid   { code = ASM_VP_OPTION; goto keyword; }
            <INITIAL> "ARL" / notid      { code = ASM_VP_ARL; goto keyword; }
            <INITIAL> "ABS" / notid      { code = ASM_VP_ABS; goto keyword; }
            <INITIAL> "FLR" / notid      { code = ASM_VP_FLR; goto keyword; }
            <INITIAL> "FRC" / notid      { code = ASM_VP_FRC; goto keyword; }
            <INITIAL> "LIT" / notid      { code = ASM_VP_LIT; goto keyword; }
            <INITIAL> "MOV" / notid      { code = ASM_VP_MOV; goto keyword; }
            <INITIAL> "EX2" / notid      { code = ASM_VP_EX2; goto keyword; }
            <INITIAL> "EXP" / notid      { code = ASM_VP_EXP; goto keyword; }
            <INITIAL> "LG2" / notid      { code = ASM_VP_LG2; goto keyword; }
            <INITIAL> "LOG" / notid      { code = ASM_VP_LOG; goto keyword; }
            <INITIAL> "RCP" / notid      { code = ASM_VP_RCP; goto keyword; }
            <INITIAL> "RSQ" / notid      { code = ASM_VP_RSQ; goto keyword; }
            <INITIAL> "POW" / notid      { code = ASM_VP_POW; goto keyword; }
            <INITIAL> "ADD" / notid      { code = ASM_VP_ADD; goto keyword; }
            <INITIAL> "DP3" / notid      { code = ASM_VP_DP3; goto keyword; }
            <INITIAL> "DP4" / notid      { code = ASM_VP_DP4; goto keyword; }
            <INITIAL> "DPH" / notid      { code = ASM_VP_DPH; goto keyword; }
            <INITIAL> "DST" / notid      { code = ASM_VP_DST; goto keyword; }
            <INITIAL> "MAX" / notid      { code = ASM_VP_MAX; goto keyword; }
            <INITIAL> "MIN" / notid      { code = ASM_VP_MIN; goto keyword; }
            <INITIAL> "MUL" / notid      { code = ASM_VP_MUL; goto keyword; }
            <INITIAL> "SGE" / notid      { code = ASM_VP_SGE; goto keyword; }
            <INITIAL> "SLT" / notid      { code = ASM_VP_SLT; goto keyword; }
            <INITIAL> "SUB" / notid      { code = ASM_VP_SUB; goto keyword; }
            <INITIAL> "XPD" / notid      { code = ASM_VP_XPD; goto keyword; }
            <INITIAL> "MAD" / notid      { code = ASM_VP_MAD; goto keyword; }
            <INITIAL> "SWZ" / notid      { code = ASM_VP_SWZ; goto keyword; }
            <INITIAL> "ATTRIB" / notid   { code = ASM_VP_ATTRIB; goto keyword; }
            <INITIAL> "attrib" / notid   { code = ASM_VP_ATTRIB; goto keyword; }
            <INITIAL> "vertex" / notid   { code = ASM_VP_VERTEX; goto keyword; }
            <INITIAL> "PARAM" / notid    { code = ASM_VP_PARAM; goto keyword; }
            <INITIAL> "state" / notid    { code = ASM_VP_STATE; goto keyword; }
            <INITIAL> "program" / notid  { code = ASM_VP_PROGRAM; goto keyword; }
            <INITIAL> "result" / notid   { code = ASM_VP_RESULT; goto keyword; }
            <INITIAL> "TEMP" / notid     { code = ASM_VP_TEMP; goto keyword; }
            <INITIAL> "ADDRESS" / notid  { code = ASM_VP_ADDRESS; goto keyword; }
            <INITIAL> "OUTPUT" / notid   { code = ASM_VP_OUTPUT; goto keyword; }
            <INITIAL> "ALIAS" / notid    { code = ASM_VP_ALIAS; goto keyword; }

            <INITIAL> "#" [^\n]*     { if (!SkipToken(program, location)) return ASM_VP_TOKEN_REFUSED; continue; }
            <INITIAL> "!!ARBvp1.0"   { s->column += kHeaderLength; continue; }
            <INITIAL> "\n"           { AsmScanNewLine(program); continue; }
            <INITIAL> "\r"           { continue; }
            <INITIAL> $              { goto finished; }
            // A character no rule of the language has (such as "|"): a token no grammar rule takes.
            <INITIAL> *              { code = s->tokenStart[0]; goto token; }

            // number assembly: the accumulated text is one FLOAT
            <FRACTION> "." digit* exponent? => INITIAL { goto number; }
            <FRACTION> "\n"          { AsmScanNewLine(program); continue; }
            <FRACTION> "\r"          { continue; }
            <FRACTION> $             { goto finished; }
            <FRACTION> *             { continue; }
            <EXPONENT> exponent => INITIAL { goto number; }
            <EXPONENT> "\n"          { AsmScanNewLine(program); continue; }
            <EXPONENT> "\r"          { continue; }
            <EXPONENT> $             { goto finished; }
            <EXPONENT> *             { continue; }
            <DIGITS> digit+ exponent? => INITIAL { goto number; }
            <DIGITS> "\n"            { AsmScanNewLine(program); continue; }
            <DIGITS> "\r"            { continue; }
            <DIGITS> $               { goto finished; }
            <DIGITS> *               { continue; }

            // after a member "."
            <BINDING> "attrib" / notid      => INITIAL { code = ASM_VP_ATTRIB; goto keyword; }
            <BINDING> "program" / notid     => INITIAL { code = ASM_VP_PROGRAM; goto keyword; }
            <BINDING> "position" / notid    => INITIAL { code = ASM_VP_POSITION; goto keyword; }
            <BINDING> "weight" / notid      => INITIAL { code = ASM_VP_WEIGHT; goto keyword; }
            <BINDING> "normal" / notid      => INITIAL { code = ASM_VP_NORMAL; goto keyword; }
            <BINDING> "color" / notid       => INITIAL { code = ASM_VP_COLOR; goto keyword; }
            <BINDING> "primary" / notid     => INITIAL { code = ASM_VP_PRIMARY; goto keyword; }
            <BINDING> "secondary" / notid   => INITIAL { code = ASM_VP_SECONDARY; goto keyword; }
            <BINDING> "fogcoord" / notid    => INITIAL { code = ASM_VP_FOGCOORD; goto keyword; }
            <BINDING> "texcoord" / notid    => INITIAL { code = ASM_VP_TEXCOORD; goto keyword; }
            <BINDING> "matrixindex" / notid => INITIAL { code = ASM_VP_MATRIXINDEX; goto keyword; }
            <BINDING> "material" / notid    => INITIAL { code = ASM_VP_MATERIAL; goto keyword; }
            <BINDING> "light" / notid       => INITIAL { code = ASM_VP_LIGHT; goto keyword; }
            <BINDING> "lightmodel" / notid  => INITIAL { code = ASM_VP_LIGHTMODEL; goto keyword; }
            <BINDING> "lightprod" / notid   => INITIAL { code = ASM_VP_LIGHTPROD; goto keyword; }
            <BINDING> "texgen" / notid      => INITIAL { code = ASM_VP_TEXGEN; goto keyword; }
            <BINDING> "fog" / notid         => INITIAL { code = ASM_VP_FOG; goto keyword; }
            <BINDING> "clip" / notid        => INITIAL { code = ASM_VP_CLIP; goto keyword; }
            <BINDING> "plane" / notid       => INITIAL { code = ASM_VP_PLANE; goto keyword; }
            <BINDING> "point" / notid       => INITIAL { code = ASM_VP_POINT; goto keyword; }
            <BINDING> "row" / notid         => INITIAL { code = ASM_VP_ROW; goto keyword; }
            <BINDING> "ambient" / notid     => INITIAL { code = ASM_VP_AMBIENT; goto keyword; }
            <BINDING> "diffuse" / notid     => INITIAL { code = ASM_VP_DIFFUSE; goto keyword; }
            <BINDING> "specular" / notid    => INITIAL { code = ASM_VP_SPECULAR; goto keyword; }
            <BINDING> "emission" / notid    => INITIAL { code = ASM_VP_EMISSION; goto keyword; }
            <BINDING> "shininess" / notid   => INITIAL { code = ASM_VP_SHININESS; goto keyword; }
            <BINDING> "attenuation" / notid => INITIAL { code = ASM_VP_ATTENUATION; goto keyword; }
            <BINDING> "spot" / notid        => INITIAL { code = ASM_VP_SPOT; goto keyword; }
            <BINDING> "half" / notid        => INITIAL { code = ASM_VP_HALF; goto keyword; }
            <BINDING> "direction" / notid   => INITIAL { code = ASM_VP_DIRECTION; goto keyword; }
            <BINDING> "scenecolor" / notid  => INITIAL { code = ASM_VP_SCENECOLOR; goto keyword; }
            <BINDING> "eye" / notid         => INITIAL { code = ASM_VP_EYE; goto keyword; }
            <BINDING> "object" / notid      => INITIAL { code = ASM_VP_OBJECT; goto keyword; }
            <BINDING> "params" / notid      => INITIAL { code = ASM_VP_PARAMS; goto keyword; }
            <BINDING> "size" / notid        => INITIAL { code = ASM_VP_SIZE; goto keyword; }
            <BINDING> "matrix" / notid      => INITIAL { code = ASM_VP_MATRIX; goto keyword; }
            <BINDING> "inverse" / notid     => INITIAL { code = ASM_VP_INVERSE; goto keyword; }
            <BINDING> "transpose" / notid   => INITIAL { code = ASM_VP_TRANSPOSE; goto keyword; }
            <BINDING> "invtrans" / notid    => INITIAL { code = ASM_VP_INVTRANS; goto keyword; }
            <BINDING> "modelview" / notid   => INITIAL { code = ASM_VP_MODELVIEW; goto keyword; }
            <BINDING> "projection" / notid  => INITIAL { code = ASM_VP_PROJECTION; goto keyword; }
            <BINDING> "mvp" / notid         => INITIAL { code = ASM_VP_MVP; goto keyword; }
            <BINDING> "texture" / notid     => INITIAL { code = ASM_VP_TEXTURE; goto keyword; }
            <BINDING> "palette" / notid     => INITIAL { code = ASM_VP_PALETTE; goto keyword; }
            <BINDING> "local" / notid       => INITIAL { code = ASM_VP_LOCAL; goto keyword; }
            <BINDING> "env" / notid         => INITIAL { code = ASM_VP_ENV; goto keyword; }
            <BINDING> "pointsize" / notid   => INITIAL { code = ASM_VP_POINTSIZE; goto keyword; }
            <BINDING> "front" / notid       => INITIAL { code = ASM_VP_FRONT; goto keyword; }
            <BINDING> "back" / notid        => INITIAL { code = ASM_VP_BACK; goto keyword; }
            <BINDING> [ \t]          { s->column += 1; continue; }
            <BINDING> "\n"           { AsmScanNewLine(program); continue; }
            <BINDING> "\r"           { continue; }
            <BINDING> $              { goto finished; }
            <BINDING> *              { continue; }

            // after a swizzle or mask "."
            <COMPONENT> [qrst] / notid        => INITIAL { code = ASM_VP_COMPONENTS; goto text; }
            <COMPONENT> [wxyz]{1,4} / notid   => INITIAL { code = ASM_VP_COMPONENTS; goto text; }
            <COMPONENT> [ \t]        { s->column += 1; continue; }
            <COMPONENT> "\n"         { AsmScanNewLine(program); continue; }
            <COMPONENT> "\r"         { continue; }
            <COMPONENT> $            { goto finished; }
            <COMPONENT> *            { continue; }
        */
    }

token:
keyword:
    if (!FinishToken(program, location))
        return ASM_VP_TOKEN_REFUSED;
    if (code >= ASM_VP_END)
        value->integer = code;
    return code;

text:
    if (!FinishToken(program, location))
        return ASM_VP_TOKEN_REFUSED;
    value->text = reinterpret_cast<const char*>(s->tokenStart);
    program->parse->vpWork->tokenLength = s->tokenLength;
    return code;

integer:
    if (!FinishToken(program, location))
        return ASM_VP_TOKEN_REFUSED;
    value->integer = SaturatedInteger(s->tokenStart, s->tokenLength);
    return code;

number:
    if (!FinishToken(program, location))
        return ASM_VP_TOKEN_REFUSED;
    value->number = AsmDecimalFloat(s->tokenStart, s->tokenLength);
    return ASM_VP_FLOAT;

finished:
    // The end of the text: a number still being assembled ends there too.
    s->cursor = end;
    AsmScanBeginToken(program);
    AsmScanEndToken(program, location);
    return 0;
}
