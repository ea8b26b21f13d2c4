# Writes a C++ file whose function NAMESPACE::FUNCTION() gives the bytes of INPUT, for HEADER.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT} at build time.\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n\nnamespace {\nconst uint8_t data[] = {${bytes}};\n}  // namespace\n\nstd::span<const uint8_t> ${FUNCTION}() { return data; }\n\n}  // namespace ${NAMESPACE}\n")
