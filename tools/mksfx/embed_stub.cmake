# Writes the stub file INPUT as a C++ byte array into OUTPUT (a generated file).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from the stub by embed_stub.cmake; do not edit.\n#include <stddef.h>\n"
  "extern const unsigned char embedded_stub[];\nextern const size_t embedded_stub_size;\n"
  "const unsigned char embedded_stub[] = {\n${bytes}};\nconst size_t embedded_stub_size = ${size};\n")
