# Debian's hardening flags and a build that does not depend on the folder it
# is made in, for every optimised build that no sanitizer instruments: the
# package is made from such a build (cmake/Packaging.cmake), and the tests run
# the same binaries.
option(LIBRATO_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)

if(NOT LIBRATO_HARDENING OR LIBRATO_SANITIZE OR LIBRATO_FUZZ)
  return()
endif()
# _FORTIFY_SOURCE needs the optimiser; a debug build stays as it is.
if(NOT CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$")
  return()
endif()
find_program(LIBRATO_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT LIBRATO_DPKG_BUILDFLAGS)
  message(WARNING "dpkg-buildflags not found (package dpkg-dev): built without hardening")
  return()
endif()

# hardening=+all: also immediate binding (-Wl,-z,now), which is not on by
# default.
function(librato_buildflags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${LIBRATO_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # Its prefix map names the folder it ran in; ours follow. The optimisation
  # and debug levels are the build type's.
  list(FILTER flags EXCLUDE REGEX "^-ffile-prefix-map=|^-O[0-3s]?$|^-g$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

librato_buildflags(CPPFLAGS librato_cppflags)
librato_buildflags(CXXFLAGS librato_cxxflags)
librato_buildflags(LDFLAGS librato_ldflags)
add_compile_options(${librato_cppflags} ${librato_cxxflags})
add_link_options(${librato_ldflags})
# Stack clash protection and control-flow protection: what hardening=+all
# adds from dpkg 1.22 on, and what Debian 12's hardening-check already asks
# for; its dpkg-buildflags does not give them yet.
include(CheckCXXCompilerFlag)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "LIBRATO_HAS${flag}" known)
  check_cxx_compiler_flag(${flag} ${known})
  if(${known} AND NOT flag IN_LIST librato_cxxflags)
    add_compile_options(${flag})
  endif()
endforeach()

# No path of the source or build folder in what is compiled (debug
# information, __FILE__): the source folder reads as ".", the build folder as
# "build" (mapped last, so it wins inside a build folder below the sources).
# Qt's generated sources name their headers through the include folders
# rather than by a path relative to the build folder.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
set(CMAKE_AUTOMOC_PATH_PREFIX ON)
