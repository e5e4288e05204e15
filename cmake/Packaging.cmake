# Install rules and the Debian package (make package: cpack -G DEB in the
# build tree). Included from the top CMakeLists.txt after the programs exist.

set(LIBRATO_PACKAGE_MAINTAINER "Librato maintainers <librato@norvane.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(LIBRATO_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(LIBRATO_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

# The release date: the last commit's, so that a checkout packs the same
# dates every time (string(TIMESTAMP) honours SOURCE_DATE_EPOCH); the files
# in the package carry it as their time too (below). Outside a checkout, a
# SOURCE_DATE_EPOCH given to the configure step.
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                OUTPUT_VARIABLE librato_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE librato_git ERROR_QUIET)
# A new commit configures again, so the dates follow the last commit.
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} rev-parse --symbolic-full-name HEAD
                OUTPUT_VARIABLE librato_branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
foreach(ref HEAD ${librato_branch})
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} rev-parse --git-path ${ref}
                  OUTPUT_VARIABLE librato_ref_file OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE librato_ref_rc ERROR_QUIET)
  if(librato_ref_rc EQUAL 0 AND EXISTS "${librato_ref_file}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${librato_ref_file}")
  endif()
endforeach()
if(NOT librato_git EQUAL 0 OR NOT librato_epoch MATCHES "^[0-9]+$")
  set(librato_epoch "$ENV{SOURCE_DATE_EPOCH}")
endif()
if(librato_epoch MATCHES "^[0-9]+$")
  set(librato_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${librato_epoch})
endif()
string(TIMESTAMP LIBRATO_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP librato_release_year "%Y" UTC)
string(TIMESTAMP librato_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(DEFINED librato_saved_epoch)
  set(ENV{SOURCE_DATE_EPOCH} "${librato_saved_epoch}")
endif()

# Two packages: librato, the program and the tools a laboratory uses with
# it; librato-training, the simulated balance and the demonstration run,
# which need librato. Whatever is installed without a component is the
# program's.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME main)
set(LIBRATO_TRAINING_TOOLS librato-balance-sim librato-demo)
# Folders in the package the same whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The programs: librato and every librato-* program under tools/ (a tool
# that lands later is packaged without a change here).
set(LIBRATO_PROGRAMS librato)
get_property(librato_tool_dirs DIRECTORY ${CMAKE_SOURCE_DIR}/tools PROPERTY SUBDIRECTORIES)
foreach(dir ${librato_tool_dirs})
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND target MATCHES "^librato-")
      list(APPEND LIBRATO_PROGRAMS ${target})
    endif()
  endforeach()
endforeach()
set(LIBRATO_MAIN_PROGRAMS)
set(LIBRATO_TRAINING_PROGRAMS)
foreach(program ${LIBRATO_PROGRAMS})
  if(program IN_LIST LIBRATO_TRAINING_TOOLS)
    list(APPEND LIBRATO_TRAINING_PROGRAMS ${program})
    set(librato_component_of_${program} training)
  else()
    list(APPEND LIBRATO_MAIN_PROGRAMS ${program})
    set(librato_component_of_${program} main)
  endif()
endforeach()
install(TARGETS ${LIBRATO_MAIN_PROGRAMS} RUNTIME DESTINATION bin COMPONENT main)
if(LIBRATO_TRAINING_PROGRAMS)
  install(TARGETS ${LIBRATO_TRAINING_PROGRAMS} RUNTIME DESTINATION bin COMPONENT training)
endif()

# Data: looked up in share/librato beside the executable (link/data_folders.h).
install(DIRECTORY ${LIBRATO_DATA_DIR}/sounds DESTINATION share/librato FILES_MATCHING PATTERN "*.wav")
install(FILES ${CMAKE_BINARY_DIR}/Templates/ABA.dotx ${CMAKE_BINARY_DIR}/Templates/Certificate.dotx
        DESTINATION share/librato/templates)
install(FILES ${LIBRATO_DATA_DIR}/pictures/splash.png DESTINATION share/librato/pictures)
install(DIRECTORY ${LIBRATO_DATA_DIR}/help/ DESTINATION share/librato/help)
install(FILES ${LIBRATO_DATA_DIR}/register/register-import-2020-06-19.xsd
        DESTINATION share/librato/register)
# The evaluation's tables, which a laboratory may copy into its start folder and edit.
install(FILES ${LIBRATO_DATA_DIR}/oiml-r111-mpe-mg.csv ${LIBRATO_DATA_DIR}/weight-materials.csv
        DESTINATION share/librato)

# Manual pages, English and Russian, from one source per program.
find_program(LIBRATO_GZIP gzip REQUIRED)
set(librato_pages)
foreach(program ${LIBRATO_PROGRAMS})
  set(source ${LIBRATO_PACKAGING_DIR}/man/${program}.1)
  if(NOT EXISTS ${source})
    message(WARNING "No manual page source packaging/man/${program}.1 for ${program}")
    continue()
  endif()
  foreach(lang en ru)
    if(lang STREQUAL "en")
      set(dir man1)
    else()
      set(dir ${lang}/man1)
    endif()
    set(page ${LIBRATO_PACKAGING_OUT}/man/${dir}/${program}.1.gz)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${LIBRATO_PACKAGING_OUT}/man/${dir}
      COMMAND sh -c "sh \"$0\" \"$1\" $2 $3 $4 | ${LIBRATO_GZIP} -9n > \"$5\""
              ${LIBRATO_PACKAGING_DIR}/man/render.sh ${source} ${lang} ${PROJECT_VERSION}
              ${LIBRATO_RELEASE_DATE} ${page}
      DEPENDS ${source} ${LIBRATO_PACKAGING_DIR}/man/render.sh
      COMMENT "Manual page ${program}(1), ${lang}" VERBATIM)
    list(APPEND librato_pages ${page})
    install(FILES ${page} DESTINATION share/man/${dir} COMPONENT ${librato_component_of_${program}})
  endforeach()
endforeach()

# Icons: the SVG, and PNGs rendered from it.
find_program(LIBRATO_RSVG rsvg-convert REQUIRED)
set(librato_icons)
install(FILES ${LIBRATO_PACKAGING_DIR}/icons/librato.svg
        DESTINATION share/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${LIBRATO_PACKAGING_OUT}/icons/${size}x${size}/librato.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LIBRATO_PACKAGING_OUT}/icons/${size}x${size}
    COMMAND ${LIBRATO_RSVG} -w ${size} -h ${size} -o ${png} ${LIBRATO_PACKAGING_DIR}/icons/librato.svg
    DEPENDS ${LIBRATO_PACKAGING_DIR}/icons/librato.svg
    COMMENT "Icon ${size}x${size}" VERBATIM)
  list(APPEND librato_icons ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# Menu entry, software-centre entry, copyright and changelog.
install(FILES ${LIBRATO_PACKAGING_DIR}/librato.desktop DESTINATION share/applications)
set(librato_provides)
foreach(program ${LIBRATO_MAIN_PROGRAMS})
  string(APPEND librato_provides "    <binary>${program}</binary>\n")
endforeach()
string(STRIP "${librato_provides}" librato_provides)
set(PROVIDES "    ${librato_provides}")
set(VERSION ${PROJECT_VERSION})
set(DATE ${LIBRATO_RELEASE_DATE})
set(MAINTAINER ${LIBRATO_PACKAGE_MAINTAINER})
set(CHANGELOG_DATE ${librato_changelog_date})
set(YEAR ${librato_release_year})
configure_file(${LIBRATO_PACKAGING_DIR}/librato.metainfo.xml.in
               ${LIBRATO_PACKAGING_OUT}/org.norvane.librato.metainfo.xml @ONLY)
configure_file(${LIBRATO_PACKAGING_DIR}/copyright.in ${LIBRATO_PACKAGING_OUT}/copyright @ONLY)
configure_file(${LIBRATO_PACKAGING_DIR}/changelog.in ${LIBRATO_PACKAGING_OUT}/changelog @ONLY)
# gzip -n: no name or time stamp in the header, so the package is reproducible.
add_custom_command(
  OUTPUT ${LIBRATO_PACKAGING_OUT}/changelog.gz
  COMMAND sh -c "${LIBRATO_GZIP} -9n < \"$0\" > \"$1\"" ${LIBRATO_PACKAGING_OUT}/changelog
          ${LIBRATO_PACKAGING_OUT}/changelog.gz
  DEPENDS ${LIBRATO_PACKAGING_OUT}/changelog VERBATIM)
add_custom_target(librato_packaging_files ALL DEPENDS ${librato_pages} ${librato_icons}
                                                      ${LIBRATO_PACKAGING_OUT}/changelog.gz)
install(FILES ${LIBRATO_PACKAGING_OUT}/org.norvane.librato.metainfo.xml DESTINATION share/metainfo)
install(FILES ${LIBRATO_PACKAGING_OUT}/copyright DESTINATION share/doc/librato)
install(FILES ${LIBRATO_PACKAGING_OUT}/changelog.gz DESTINATION share/doc/librato)
install(FILES ${LIBRATO_PACKAGING_OUT}/copyright DESTINATION share/doc/librato-training
        COMPONENT training)
install(FILES ${LIBRATO_PACKAGING_OUT}/changelog.gz DESTINATION share/doc/librato-training
        COMPONENT training)

# Every file of the packages carries the release time, whoever builds them
# and wherever: CPack's Debian generator honours SOURCE_DATE_EPOCH, which
# cpack itself sets from here before it packs.
set(librato_cpack_options ${LIBRATO_PACKAGING_OUT}/cpack-options.cmake)
if(librato_epoch MATCHES "^[0-9]+$")
  file(WRITE ${librato_cpack_options} "set(ENV{SOURCE_DATE_EPOCH} ${librato_epoch})\n")
else()
  file(WRITE ${librato_cpack_options} "")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${librato_cpack_options})
# What a build must have made before cpack packs (tests/packaging/reproducible.sh).
set(CPACK_LIBRATO_TARGETS ${LIBRATO_PROGRAMS} librato_packaging_files librato_protocol_template)

# The Debian packages: build/librato_<version>_<arch>.deb and
# build/librato-training_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME librato)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Norvane)
set(CPACK_PACKAGE_CONTACT ${LIBRATO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL main)
if(LIBRATO_TRAINING_PROGRAMS)
  list(APPEND CPACK_COMPONENTS_ALL training)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LIBRATO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_MAIN_PACKAGE_NAME librato)
set(CPACK_DEBIAN_MAIN_PACKAGE_SOURCE librato)
set(CPACK_DEBIAN_TRAINING_PACKAGE_NAME librato-training)
set(CPACK_DEBIAN_TRAINING_PACKAGE_SOURCE librato)
set(CPACK_DEBIAN_TRAINING_PACKAGE_DEPENDS "librato (= ${PROJECT_VERSION})")
# The toolkit's own Russian texts of its standard dialogs (file dialogs,
# buttons) live in the translations package, which no binary links against:
# the program loads them when they are there. Printing converts with
# LibreOffice and spools with lp; saving opens the protocol with xdg-open.
# The program runs without them and says so.
set(CPACK_DEBIAN_MAIN_PACKAGE_RECOMMENDS
    "qt6-translations-l10n, libreoffice-writer-nogui | libreoffice-writer, cups-client, xdg-utils")
set(CPACK_COMPONENT_MAIN_DESCRIPTION
    "verification of weights by comparison with a reference weight
Librato drives a precision balance over a serial port and leads the operator
of a mass-metrology laboratory through the verification or calibration of
weights by comparison with a reference weight (cycles ABA, ABBA and group
cycles). It computes differences, means, conventional masses, deviations and
standard deviations, and writes the protocol of a run as a document that it
saves or prints.

Поверка гирь методом сличения с эталонной гирей.

The package also holds librato-probe, which finds the balance on the serial
ports and links it to a port of the program, and librato-archive, which reads
the run archive for scripts, backups and audits. The simulated balance and
the demonstration run for training are in the package librato-training.")
set(CPACK_COMPONENT_TRAINING_DESCRIPTION
    "simulated balance and demonstration run for training with Librato
librato-balance-sim is a simulated precision balance on a pseudo-terminal
that speaks either of the two serial protocols Librato reads, with settling,
noise and faults as a real one shows them. librato-demo runs a whole
verification with Librato's own window against it, for training and
demonstration.

Тренажёр: имитатор весов и демонстрационная поверка для Librato.")
include(CPack)
