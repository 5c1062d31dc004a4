/* A small grammar of nested brackets around one word, generated with the assembler's shared parser
   settings: the parser tests drive its stacks through every enlargement up to exhaustion. */
%code top {
#include "UserModeDX/asm/asm_parse_support.h"
}

%code requires {
#include <cstddef>
#include "UserModeDX/asm/asm_program.h"
// ASM_LOCATION is trivially copyable: the stacks may be enlarged by copying.
#define ASMNESTLTYPE_IS_TRIVIAL 1
}

%code provides {
int AsmNestlex(ASMNESTSTYPE* value, ASM_LOCATION* location, ASM_PROGRAM* program);
// Bytes of one enlarged stack block of the given capacity.
size_t AsmNestStackBytes(size_t entries);
}

%code {
static void AsmNesterror(ASM_LOCATION* location, ASM_PROGRAM* program, const char* message);
}

%define api.pure full
%define api.prefix {AsmNest}
%define api.location.type {ASM_LOCATION}
%define api.value.type {int32_t}
%define parse.error custom
%locations
%parse-param {ASM_PROGRAM* program}
%lex-param {ASM_PROGRAM* program}

%define api.token.prefix {ASM_NEST_}
%initial-action { @$ = ASM_LOCATION{}; }

%token LETTERS

%%

program: nest { program->info->temporaryCount = static_cast<uint32_t>($1); }
       ;

nest: LETTERS             { $$ = 0; }
    | '[' nest ']'      { $$ = $2 + 1; }
    ;

%%

static void AsmNesterror(ASM_LOCATION* location, ASM_PROGRAM* program, const char* message) {
    (void)message;
    AsmParserStackError(program, location);
}

static int yyreport_syntax_error(const yypcontext_t* context, ASM_PROGRAM* program) {
    AsmParserSyntaxError(program, yypcontext_location(context));
    return 0;
}

size_t AsmNestStackBytes(size_t entries) {
    return YYSTACK_BYTES(entries);
}
