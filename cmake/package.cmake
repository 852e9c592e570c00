# The Debian package of the programs, made by `cpack -G DEB` in a build folder
# configured with the prefix /usr (`make package`). It holds what `cmake
# --install` installs, stripped. Building it takes the Makefile's DEPS_BUILD,
# DEPS_SUITE and DEPS_PACKAGE; CLI11 (libcli11-dev) among them is header only,
# so the package does not depend on it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME piclient)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Description field: the synopsis, then the long description in
# paragraphs. CPack writes the field in Debian's form, every line of the long
# description led by one blank and an empty line as " ." (package-check.sh
# checks the result), so the lines here have no blank of their own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "conformance test client, suite and reference server for pi computation servers")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A pi computation server is a TCP service that evaluates versions of a
function pi on request and takes the definitions of new versions from its
clients, through a tagged text protocol.

piclient drives such a server through that protocol, judges every reply
against the reply a correct server gives and prints a VALID or INVALID
verdict for each.

pisuite runs every piclient test against a server as a suite of named cases,
with an exit status, JUnit XML and JSON reports for CI, and the bytes that
went over the wire in each case.

piserver is the reference server: it keeps uploaded definitions of pi,
written in a small subset of C, and evaluates them with a safe interpreter.

The definitions pi0.c and pi1.c that the client uploads are in
${PI_DEFINITIONS_INSTALLED_DIR}.")
set(PI_PACKAGE_MAINTAINER "piclient developers <piclient@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PI_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends: from the libraries the programs link, as dpkg-shlibdeps finds them,
# and the package that holds libxml2, which pisuite loads only when it writes
# a JUnit report (suite/report_junit.cc), so that dpkg-shlibdeps doesn't see it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(PISUITE_LIBXML2_PATH)
  execute_process(COMMAND dpkg-query -S ${PISUITE_LIBXML2_PATH}
    OUTPUT_VARIABLE libxml2_owner ERROR_QUIET)
  string(REGEX MATCH "^[^:, ]+" libxml2_package "${libxml2_owner}")
  if(libxml2_package)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS ${libxml2_package})
  else()
    message(WARNING "no Debian package holds ${PISUITE_LIBXML2_PATH}: the package's Depends lacks it")
  endif()
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
