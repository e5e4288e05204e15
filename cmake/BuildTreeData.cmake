# Programs run from the build tree find their data as an installed program
# does, in share/librato beside the folder they lie in (link/data_folders.h):
# every folder of the build tree that holds programs gets a sibling
# share/librato whose entries link to those of the source tree's data folder
# and to the build's packed template. No path of the build tree is compiled
# into a program. The links are made when the build is configured and made
# again, where one is missing or wrong, before any program is built
# (cmake/DataLinks.cmake), so that whatever target ran last (a package, a
# single program) the build tree stays runnable.

function(librato_program_folders dir out programs)
  set(folders ${${out}})
  set(names ${${programs}})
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
      list(APPEND names ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    librato_program_folders(${sub} folders names)
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
  set(${programs} ${names} PARENT_SCOPE)
endfunction()

set(librato_program_dirs)
set(librato_programs)
librato_program_folders(${CMAKE_SOURCE_DIR} librato_program_dirs librato_programs)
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
set(librato_data_links ${CMAKE_BINARY_DIR}/librato-data-links.cmake)
file(WRITE ${librato_data_links}
     "set(LIBRATO_DATA_DIR \"${LIBRATO_DATA_DIR}\")\n"
     "set(LIBRATO_BUILD_TEMPLATE \"${CMAKE_BINARY_DIR}/Templates/ABA.dotx\")\n"
     "set(LIBRATO_BUILD_CERTIFICATE \"${CMAKE_BINARY_DIR}/Templates/Certificate.dotx\")\n"
     "set(LIBRATO_SHARE_DIRS \"${librato_share_dirs}\")\n")
set(SETTINGS ${librato_data_links})
include(${CMAKE_SOURCE_DIR}/cmake/DataLinks.cmake)
unset(SETTINGS)
add_custom_target(
  librato_data_links ALL
  COMMAND ${CMAKE_COMMAND} -DSETTINGS=${librato_data_links} -P
          ${CMAKE_SOURCE_DIR}/cmake/DataLinks.cmake
  COMMENT "Linking the build tree's data" VERBATIM)
if(TARGET librato_protocol_template)
  add_dependencies(librato_data_links librato_protocol_template)
endif()
foreach(program ${librato_programs})
  add_dependencies(${program} librato_data_links)
endforeach()
