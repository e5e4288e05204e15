# Zips the readable template source (a folder of XML parts) into a .dotx.
#   cmake -DSRC=data/templates/ABA -DOUT=data/templates/ABA.dotx -P data/templates/pack.cmake
if(NOT SRC OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DSRC=<folder> -DOUT=<file.dotx> -P pack.cmake")
endif()
get_filename_component(SRC "${SRC}" ABSOLUTE)
get_filename_component(OUT "${OUT}" ABSOLUTE)
file(GLOB_RECURSE parts RELATIVE "${SRC}" "${SRC}/*")
list(SORT parts)
# The content types part leads the package.
list(REMOVE_ITEM parts "[Content_Types].xml")
list(PREPEND parts "[Content_Types].xml")
get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
file(REMOVE "${OUT}.tmp")
# The same bytes from every build: the parts staged with one date and one
# mode, zipped without extra fields (a tar tool would keep each part's times
# of access and change) and dated in UTC.
set(stage "${OUT}.parts")
file(REMOVE_RECURSE "${stage}")
file(COPY "${SRC}/" DESTINATION "${stage}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
                                                            WORLD_READ)
foreach(part ${parts})
  execute_process(COMMAND touch -d "2026-01-01 00:00:00 UTC" "${stage}/${part}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dating ${part} failed: ${rc}")
  endif()
endforeach()
# -nw: "[Content_Types].xml" is a name, not a pattern.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC0 zip -q -X -D -nw "${OUT}.tmp" ${parts}
                WORKING_DIRECTORY "${stage}" RESULT_VARIABLE rc)
file(REMOVE_RECURSE "${stage}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing ${SRC} failed: ${rc}")
endif()
file(RENAME "${OUT}.tmp" "${OUT}")
