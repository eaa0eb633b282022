# Debian packages from `cpack -G DEB`, one per install component, as Debian
# splits a library:
#   libasf-demux1     runtime:     libasf_demux.so.1 (shlibs and symbols files)
#   libasf-demux-dev  development: header, libasf_demux.so, .a, CMake package, .pc
#   asfdemux          tool:        the asfdemux program and its man page
# Configure with -DCMAKE_INSTALL_PREFIX=/usr so that the library lands in the
# multiarch directory (lib/<triplet>); the packages always install under /usr.
# scripts/check-packaging builds them and checks them with lintian.

# Whoever builds packages to hand out sets their own name and address:
#   cmake -DASF_DEMUX_MAINTAINER="Jane Doe <jane@example.org>" ...
set(ASF_DEMUX_MAINTAINER "asf_demux developers <asf-demux@localhost>" CACHE STRING
    "Maintainer field of the Debian packages: Name <address>")
if(NOT ASF_DEMUX_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "ASF_DEMUX_MAINTAINER must read 'Name <address>', not '${ASF_DEMUX_MAINTAINER}'")
endif()

set(CPACK_PACKAGE_VENDOR "asf_demux developers")
set(CPACK_PACKAGE_CONTACT "${ASF_DEMUX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ASF_DEMUX_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Install under DESTDIR with the real prefix, so that files written at install
# time (the pkg-config file) name /usr, not the staging directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET asfdemux)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds libasf_demux.so.1 of the runtime package here while the
# tool's dependencies are worked out; the dependency on it is set below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${CMAKE_CURRENT_BINARY_DIR}/_CPack_Packages/Linux/DEB/${CMAKE_PROJECT_NAME}-${PROJECT_VERSION}-Linux/runtime/usr/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY in front of every package's
# description unless it is CPack's default; each package's own first line is
# its synopsis, so the default is kept.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(ASF_DEMUX_DEBIAN_ABOUT
    "A streaming ASF (.asf, .wmv, .wma) demultiplexer with a C ABI: input
through a read callback, strictly forward, payloads handed out without
copies, and precise errors on malformed input.")

set(ASF_DEMUX_RUNTIME_PACKAGE libasf-demux${ASF_DEMUX_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ASF_DEMUX_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "streaming zero-copy ASF demultiplexer: shared library
${ASF_DEMUX_DEBIAN_ABOUT}

This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libasf-demux-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${ASF_DEMUX_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "streaming zero-copy ASF demultiplexer: development files
${ASF_DEMUX_DEBIAN_ABOUT}

This package holds the header, the static library, the CMake package and
the pkg-config file.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME asfdemux)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION video)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${ASF_DEMUX_RUNTIME_PACKAGE} (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "show, list, extract and check the contents of ASF files
asfdemux reads an ASF stream (.asf, .wmv, .wma) strictly forward, from a
file or a pipe, and shows its properties, streams and tags, lists its
payloads, writes one stream's data out, or checks that the file is valid.")

# The runtime package's symbols file, from the checked list of exported
# symbols: each version node with the release that brought it.
set(ASF_DEMUX_SYMBOL_NODE_RELEASE_ASF_DEMUX_1 0.1.0)
file(STRINGS ${PROJECT_SOURCE_DIR}/abi/exported-symbols.txt ASF_DEMUX_EXPORTED REGEX "^[^#]")
string(CONCAT ASF_DEMUX_SYMBOLS "libasf_demux.so.${ASF_DEMUX_SOVERSION} ${ASF_DEMUX_RUNTIME_PACKAGE} #MINVER#\n"
              "* Build-Depends-Package: libasf-demux-dev\n")
set(ASF_DEMUX_SYMBOL_NODES "")
foreach(line IN LISTS ASF_DEMUX_EXPORTED)
  string(REGEX MATCH "^([A-Za-z0-9_]+)@@([A-Za-z0-9_.]+)$" _ "${line}")
  set(node "${CMAKE_MATCH_2}")
  if(NOT DEFINED ASF_DEMUX_SYMBOL_NODE_RELEASE_${node})
    message(FATAL_ERROR "abi/exported-symbols.txt: '${line}': set "
                        "ASF_DEMUX_SYMBOL_NODE_RELEASE_${node} in ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  if(NOT node IN_LIST ASF_DEMUX_SYMBOL_NODES)
    list(APPEND ASF_DEMUX_SYMBOL_NODES ${node})
    string(APPEND ASF_DEMUX_SYMBOLS " ${node}@${node} ${ASF_DEMUX_SYMBOL_NODE_RELEASE_${node}}\n")
  endif()
  string(APPEND ASF_DEMUX_SYMBOLS
         " ${CMAKE_MATCH_1}@${node} ${ASF_DEMUX_SYMBOL_NODE_RELEASE_${node}}\n")
endforeach()
set(ASF_DEMUX_DEBIAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/debian)
file(WRITE ${ASF_DEMUX_DEBIAN_DIR}/symbols "${ASF_DEMUX_SYMBOLS}")
# The ldconfig trigger Debian asks of a shared library package. CPack adds a
# postinst and postrm that run ldconfig as well (see the lintian overrides).
file(WRITE ${ASF_DEMUX_DEBIAN_DIR}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${ASF_DEMUX_DEBIAN_DIR}/symbols ${ASF_DEMUX_DEBIAN_DIR}/triggers)

# Every package carries its copyright file and the changelog in
# /usr/share/doc/<package>/. Only component installs (CPack's) put them
# there: a plain `cmake --install` leaves them out.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE ASF_DEMUX_LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${ASF_DEMUX_LICENSE}")
set(ASF_DEMUX_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^MIT License\n\nCopyright[^\n]*\n\n" "" ASF_DEMUX_LICENSE_TERMS
       "${ASF_DEMUX_LICENSE}")
string(STRIP "${ASF_DEMUX_LICENSE_TERMS}" ASF_DEMUX_LICENSE_TERMS)
string(REGEX REPLACE "\n\n" "\n.\n" ASF_DEMUX_LICENSE_TERMS "${ASF_DEMUX_LICENSE_TERMS}")
string(REGEX REPLACE "\n" "\n " ASF_DEMUX_LICENSE_TERMS "${ASF_DEMUX_LICENSE_TERMS}")
file(WRITE ${ASF_DEMUX_DEBIAN_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: asf_demux

Files: *
Copyright: ${ASF_DEMUX_COPYRIGHT_HOLDER}
License: Expat

License: Expat
 ${ASF_DEMUX_LICENSE_TERMS}
")
# A native package's changelog.gz is a Debian changelog: one entry per
# release, pointing at the project's CHANGELOG.md. Its date honours
# SOURCE_DATE_EPOCH, for reproducible packages.
string(TIMESTAMP ASF_DEMUX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${ASF_DEMUX_DEBIAN_DIR}/changelog
"asf-demux (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}; its changes are listed in CHANGELOG.md of the
    source tree.

 -- ${ASF_DEMUX_MAINTAINER}  ${ASF_DEMUX_CHANGELOG_DATE}
")
add_custom_command(OUTPUT ${ASF_DEMUX_DEBIAN_DIR}/changelog.gz
    COMMAND gzip -9 --no-name --stdout ${ASF_DEMUX_DEBIAN_DIR}/changelog
            > ${ASF_DEMUX_DEBIAN_DIR}/changelog.gz
    DEPENDS ${ASF_DEMUX_DEBIAN_DIR}/changelog VERBATIM)
add_custom_target(asf_demux_debian_changelog ALL DEPENDS ${ASF_DEMUX_DEBIAN_DIR}/changelog.gz)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} COMPONENT)
  set(package ${CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME})
  install(FILES ${ASF_DEMUX_DEBIAN_DIR}/copyright ${ASF_DEMUX_DEBIAN_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  # Each remaining lintian tag, with why it stays, in cmake/lintian/<package>.
  if(EXISTS ${PROJECT_SOURCE_DIR}/cmake/lintian/${package})
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/lintian/${package}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endforeach()

include(CPack)
