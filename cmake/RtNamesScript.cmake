# Run as a script: writes OUTPUT, a C++ source holding the sorted identifiers of DECLS (the
# preprocessed header) and the macro names of MACROS (its -dM listing).
file(READ ${DECLS} text)
# Lines the preprocessor passes on (#pragma) name nothing.
string(REGEX REPLACE "\n#[^\n]*" "" text "\n${text}")
# Words inside string and character literals are not names.
string(REGEX REPLACE "\"([^\"\\\\\n]|\\\\.)*\"" " " text "${text}")
string(REGEX REPLACE "'([^'\\\\\n]|\\\\.)*'" " " text "${text}")
# Numbers are matched whole so that their letters (0x1fUL) never pass for names.
string(REGEX MATCHALL "[0-9][A-Za-z0-9_.]*|\\.[0-9][A-Za-z0-9_.]*|[A-Za-z_][A-Za-z0-9_]*" words "${text}")
list(FILTER words INCLUDE REGEX "^[A-Za-z_]")
file(STRINGS ${MACROS} defines REGEX "^#define [A-Za-z_]")
foreach(d ${defines})
  string(REGEX MATCH "^#define ([A-Za-z_][A-Za-z0-9_]*)" m "${d}")
  list(APPEND words ${CMAKE_MATCH_1})
endforeach()
list(REMOVE_DUPLICATES words)
list(SORT words)
list(JOIN words "\\n" body)
file(WRITE ${OUTPUT}
"// Generated from the runtime header by RtNamesScript.cmake; do not edit.\n#include <string_view>\nnamespace kiv::embed {\n// Sized by the compiler: no scan of the text while the program starts.\nstatic const char names_[] = \"${body}\\n\";\nextern const std::string_view kiv_rt_names(names_, sizeof names_ - 1);\n}\n")
