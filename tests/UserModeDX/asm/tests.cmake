# The assembler's tests generate a small grammar of nested brackets and its scanner with the assembler's
# shared parser settings, stand in for the parser-stack allocation to see every enlargement, and define the
# grammars, register assignment and token emission as recording doubles that can pass to the real functions.
orx_bison_parser(${prog} ${d}/nesting.y)
orx_re2c_scanner(${prog} ${d}/nesting_scan.re DEPENDS ${CMAKE_BINARY_DIR}/generated/${prog}/nesting.tab.h)
orx_test_stand_ins(${prog} tavrune AsmParserStackAlloc AsmParseVertexGrammar AsmRestartVertexScanner AsmResolveVertexSymbols
                   AsmResolveFragmentSymbols AsmParseFragmentGrammar AsmRestartFragmentScanner AsmEmitD3DTokens)
