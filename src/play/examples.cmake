# The playground's example sources: each .kv under src/play/examples embedded as its own symbol
# (ex_<group>_<name>), and one generated header that declares them all for the example table.
file(GLOB_RECURSE kiv_play_examples CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/play/examples/*.kv)
set(kiv_play_decls "")
foreach(f ${kiv_play_examples})
  file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR}/src/play/examples ${f})
  string(REGEX REPLACE "\\.kv$" "" rel ${rel})
  string(REGEX REPLACE "[^A-Za-z0-9]" "_" sym ex_${rel})
  kiv_embed(${f} ${sym} ${CMAKE_CURRENT_BINARY_DIR}/embed/play/${sym}.cpp)
  target_sources(kiv_play PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/embed/play/${sym}.cpp)
  string(APPEND kiv_play_decls "extern const std::string_view ${sym};\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/embed/play/examples.h
  CONTENT "// Generated: the embedded example sources.\n#pragma once\n#include <string_view>\nnamespace kiv::embed {\n${kiv_play_decls}}\n")
target_include_directories(kiv_play PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/embed/play)
