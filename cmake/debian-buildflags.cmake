# Debian's build flags (dpkg-buildflags, with every hardening feature: fortify,
# stack protector, relro, bindnow), as Debian's own packages are built with.
# Used for the Debian packages: -DASF_DEMUX_DEBIAN_BUILDFLAGS=ON. Included
# before any target, so that every target compiles with them.
find_program(ASF_DEMUX_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${ASF_DEMUX_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  # No debug-symbol package is made: the packaged objects carry no -g.
  string(REGEX REPLACE "(^| )-g( |$)" " " ASF_DEMUX_DEB_${kind} "${flags}")
endforeach()
string(APPEND CMAKE_C_FLAGS " ${ASF_DEMUX_DEB_CPPFLAGS} ${ASF_DEMUX_DEB_CFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${ASF_DEMUX_DEB_CPPFLAGS} ${ASF_DEMUX_DEB_CXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${ASF_DEMUX_DEB_LDFLAGS}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${ASF_DEMUX_DEB_LDFLAGS}")
