# Writes FILE anew in writes of 2 MiB and puts the copy in its place. The kernel caches a file
# in pieces no larger than the writes that made it, and maps a 2 MiB piece of code with one
# entry where the piece is whole, while the linker writes a few KiB at a time. Where dd is
# missing or fails, FILE stays as the linker left it.
find_program(KIV_DD dd)
if(NOT KIV_DD)
  return()
endif()
execute_process(COMMAND ${KIV_DD} if=${FILE} of=${FILE}.2m bs=2M status=none RESULT_VARIABLE r)
if(r EQUAL 0)
  file(CHMOD ${FILE}.2m FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(RENAME ${FILE}.2m ${FILE})
else()
  file(REMOVE ${FILE}.2m)
endif()
