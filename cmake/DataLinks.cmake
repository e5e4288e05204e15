# Links a build tree's data (see BuildTreeData.cmake): in every share/librato
# folder of the build tree, each entry of the source tree's data folder but
# the template's sources, and templates/ABA.dotx (and Certificate.dotx) to
# the build's packed templates. Run when the build is configured and again
# by every build, so that the links are complete whatever ran last; a link
# already right is left alone.
#   cmake -DSETTINGS=<build>/librato-data-links.cmake -P DataLinks.cmake
if(SETTINGS)
  include(${SETTINGS})
endif()

function(librato_link target link)
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} now)
    if(now STREQUAL target)
      return()
    endif()
  endif()
  file(CREATE_LINK ${target} ${link} SYMBOLIC)
endfunction()

file(GLOB librato_data_entries RELATIVE ${LIBRATO_DATA_DIR} ${LIBRATO_DATA_DIR}/*)
list(REMOVE_ITEM librato_data_entries templates)
foreach(share ${LIBRATO_SHARE_DIRS})
  file(MAKE_DIRECTORY ${share}/templates)
  foreach(entry ${librato_data_entries})
    librato_link(${LIBRATO_DATA_DIR}/${entry} ${share}/${entry})
  endforeach()
  # Packed by the build (src/protocol); the link dangles until then.
  librato_link(${LIBRATO_BUILD_TEMPLATE} ${share}/templates/ABA.dotx)
  if(LIBRATO_BUILD_CERTIFICATE)
    librato_link(${LIBRATO_BUILD_CERTIFICATE} ${share}/templates/Certificate.dotx)
  endif()
endforeach()
