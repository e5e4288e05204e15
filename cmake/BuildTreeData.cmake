# Programs run from the build tree find their data as an installed program
# does, in share/librato beside the folder they lie in (link/data_folders.h):
# every folder of the build tree that holds programs gets a sibling
# share/librato whose entries link to those of the source tree's data folder
# and to the build's packed template. No path of the build tree is compiled
# into a program.

function(librato_program_folders dir out)
  set(folders ${${out}})
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(binary DIRECTORY ${dir} PROPERTY BINARY_DIR)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(where ${target} RUNTIME_OUTPUT_DIRECTORY)
      if(NOT where)
        set(where ${binary})
      endif()
      list(APPEND folders ${where})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    librato_program_folders(${sub} folders)
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

set(librato_program_dirs)
librato_program_folders(${CMAKE_SOURCE_DIR} librato_program_dirs)
set(librato_share_dirs)
foreach(dir ${librato_program_dirs})
  get_filename_component(parent ${dir} DIRECTORY)
  # Only inside the build tree.
  string(FIND "${parent}/" "${CMAKE_BINARY_DIR}/" at)
  if(at EQUAL 0)
    list(APPEND librato_share_dirs ${parent}/share/librato)
  endif()
endforeach()
list(REMOVE_DUPLICATES librato_share_dirs)
# Everything of the source tree's data folder but the template's sources.
file(GLOB librato_data_entries RELATIVE ${LIBRATO_DATA_DIR} ${LIBRATO_DATA_DIR}/*)
list(REMOVE_ITEM librato_data_entries templates)
foreach(share ${librato_share_dirs})
  file(MAKE_DIRECTORY ${share}/templates)
  foreach(entry ${librato_data_entries})
    file(CREATE_LINK ${LIBRATO_DATA_DIR}/${entry} ${share}/${entry} SYMBOLIC)
  endforeach()
  # Packed by the build (src/protocol); the link dangles until then.
  foreach(name ABA Certificate)
    file(CREATE_LINK ${CMAKE_BINARY_DIR}/Templates/${name}.dotx ${share}/templates/${name}.dotx
         SYMBOLIC)
  endforeach()
endforeach()
