# Run as a script: writes OUTPUT, a C++ source holding the bytes of INPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR count "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}; do not edit.\n#include <string_view>\nnamespace kiv::embed {\nstatic const char data_[] = {${body} 0};\nextern const std::string_view ${SYMBOL}(data_, ${count});\n}\n")
