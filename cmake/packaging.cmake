# SPDX-License-Identifier: MIT
# The Debian package: `cpack -G DEB` in the build folder (or the `package`
# target) makes korvane_VERSION_ARCH.deb from the install rules. The
# version is the project's; dpkg-shlibdeps works out the dependencies.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "boot menu in the master boot record of BIOS PCs")
# Debian wants the long description in lines of under 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "korvane puts a small boot manager into sector 0 of a disk: at power-on"
  "it lists the partitions you named, waits for a key or a timeout, hides"
  "and unhides partitions by their type bytes and starts the chosen one."
  "The installer works on a disk image file or a block device named on"
  "its command line and touches nothing but sector 0. A DOS build of the"
  "same installer, KORVANE.COM, is included.")
set(KORVANE_PACKAGE_MAINTAINER "korvane developers <korvane@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${KORVANE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Emulators' images (qcow2, VDI, VMDK, VHD ...) go through QEMU's block
# layer: qemu-nbd, and libnbd, which is loaded only for them (dlopen), so
# dpkg-shlibdeps does not see it. A raw-only korvane works without both.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qemu-utils, libnbd0")
# libblkid is loaded by the first write (dlopen) for the guards, which
# refuse every write without it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libblkid1")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Debian's policy wants manual pages compressed; a plain `cmake --install`
# keeps them as they are.
set(CPACK_CUSTOM_INSTALL_VARIABLES KORVANE_PACKAGING=ON)

# The source archive: `cpack --config CPackSourceConfig.cmake` (or the
# package_source target) makes korvane-VERSION.tar.gz of the tree, without
# what cmake/source_package.cmake leaves out when cpack runs.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/source_package.cmake)
include(CPack)

# The licence in Debian's machine-readable copyright format, made from
# LICENSE so that its text is written once. Debian's short name for the
# MIT licence is Expat. Every install carries it.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.py)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(Permission .*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line followed by the MIT licence's text")
endif()
set(licence_holder "${CMAKE_MATCH_1}")
# DEP-5: the text indented by one space, an empty line as " .".
string(REGEX REPLACE "\n\n" "\n.\n" licence_text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " licence_text " ${licence_text}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/docs/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: korvane

Files: *
Copyright: @licence_holder@
License: Expat
@licence_text@
")
install(FILES ${CMAKE_BINARY_DIR}/docs/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package's changelog, made from NEWS.md with the package's maintainer
# and compressed as Debian wants it (-n: no name or time in the header, so
# the same NEWS.md makes the same bytes). Made when CMake configures, which
# it does again whenever NEWS.md or the maintainer changes. Only the package
# carries it; a plain install has NEWS.md itself.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(debian_changelog ${CMAKE_BINARY_DIR}/docs/changelog)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.py
          ${KORVANE_NEWS} ${CPACK_PACKAGE_NAME} ${KORVANE_PACKAGE_MAINTAINER} ${debian_changelog}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND gzip -9 -n -f ${debian_changelog} COMMAND_ERROR_IS_FATAL ANY)
install(CODE "
  if(KORVANE_PACKAGING)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\"
         TYPE FILE FILES \"${debian_changelog}.gz\")
  endif()
")

# A stripped binary and preview engine (the package's, or `cmake --install
# --strip`) lose the compilers' notes in .comment too, as Debian's own
# packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/korvane\"
                    COMMAND_ERROR_IS_FATAL ANY)
    if(EXISTS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KORVANE_ENGINE_DIR}/preview-engine.so\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KORVANE_ENGINE_DIR}/preview-engine.so\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endif()
")
