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
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Debian's policy wants manual pages compressed; a plain `cmake --install`
# keeps them as they are.
set(CPACK_CUSTOM_INSTALL_VARIABLES KORVANE_PACKAGING=ON)
include(CPack)
