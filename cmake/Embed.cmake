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
