# Writes a C++ file holding the two icon font files as byte arrays.
function(embed var file out)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND ${out} "const uint8_t ${var}[] = {${bytes}};\n")
  set(${out} "${${out}}" PARENT_SCOPE)
endfunction()

set(text "// Generated from the Phosphor icon font files at build time.\n#include \"vitrine/icons/embedded.hpp\"\n\nnamespace vitrine::icons {\n\nnamespace {\n")
embed(regular_data ${REGULAR} text)
embed(fill_data ${FILL} text)
string(APPEND text "}  // namespace\n\nstd::span<const uint8_t> phosphor_regular() { return regular_data; }\nstd::span<const uint8_t> phosphor_fill() { return fill_data; }\n\n}  // namespace vitrine::icons\n")
file(WRITE ${OUTPUT} "${text}")
