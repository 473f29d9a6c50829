# Embeds a file's bytes into a generated C++ source as `extern const std::string_view <symbol>`
# in namespace kiv::embed, regenerated whenever the file changes.
set(KIV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedScript.cmake)
function(kiv_embed input symbol output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DSYMBOL=${symbol} -DOUTPUT=${output}
            -P ${KIV_EMBED_SCRIPT}
    DEPENDS ${input} ${KIV_EMBED_SCRIPT}
    VERBATIM)
endfunction()

# Embeds every file under dir (as kiv_embed does) and writes an index of them into output, in
# namespace kiv::embed: `<symbol>_paths[]` (each file's path relative to dir, sorted),
# `<symbol>_texts[]` (pointers to their bytes, in the same order) and `<symbol>_size`. The
# index is written at configure time; the glob re-runs it when files come or go.
function(kiv_embed_tree target dir symbol output)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*)
  list(SORT files)
  set(decls "")
  set(rows "")
  set(paths "")
  set(i 0)
  get_filename_component(outdir ${output} DIRECTORY)
  foreach(f ${files})
    # Named after the path, so that a file added or removed leaves the others' parts alone.
    string(MAKE_C_IDENTIFIER "${symbol}_${f}" sym)
    set(part ${outdir}/${sym}.cpp)
    kiv_embed(${dir}/${f} ${sym} ${part})
    target_sources(${target} PRIVATE ${part})
    string(APPEND decls "extern const std::string_view ${sym};\n")
    string(APPEND paths "    \"${f}\",\n")
    string(APPEND rows "    &${sym},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  set(text "// Generated from the files under ${dir}; do not edit.\n#include <cstddef>\n#include <string_view>\nnamespace kiv::embed {\n${decls}extern const std::string_view ${symbol}_paths[] = {\n${paths}};\nextern const std::string_view* const ${symbol}_texts[] = {\n${rows}};\nextern const size_t ${symbol}_size = ${i};\n}\n")
  # Written only when it changes, so that a new configure does not rebuild it for nothing.
  if(EXISTS ${output})
    file(READ ${output} old)
  endif()
  if(NOT "${old}" STREQUAL "${text}")
    file(WRITE ${output} "${text}")
  endif()
  target_sources(${target} PRIVATE ${output})
endfunction()
