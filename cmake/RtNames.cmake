# Lists the identifiers that the runtime header, and the system headers it includes, declare
# or define as macros, as the host C compiler sees them with the flags of generated units: a
# sorted list in a generated C++ source (`extern const std::string_view kiv_rt_names` in
# namespace kiv::embed, one name per line), remade whenever the header changes.
set(KIV_RT_NAMES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/RtNamesScript.cmake)
function(kiv_rt_names header output)
  set(flags -std=c11 -fwrapv -fno-strict-aliasing -O2)
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_C_COMPILER} ${flags} -E -P -x c ${header} -o ${output}.decls
    COMMAND ${CMAKE_C_COMPILER} ${flags} -E -dM -x c ${header} -o ${output}.macros
    COMMAND ${CMAKE_COMMAND} -DDECLS=${output}.decls -DMACROS=${output}.macros -DOUTPUT=${output}
            -P ${KIV_RT_NAMES_SCRIPT}
    DEPENDS ${header} ${KIV_RT_NAMES_SCRIPT}
    VERBATIM)
endfunction()
