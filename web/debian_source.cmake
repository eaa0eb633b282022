# asf_web_debian_source(PACKAGE DEV_PACKAGE DIR VARIABLE [UPSTREAM_ONLY_AT V]):
# the Debian source package PACKAGE at the version the installed DEV_PACKAGE
# was built from (so that the web build's copy writes what the host's does),
# unpacked under DIR; its directory in VARIABLE. Run at configure time; the
# download and the unpacked tree stay in DIR, so later configures fetch
# nothing.
#
# The files come through apt, from the archive this machine's own apt
# sources name, without changing the machine's configuration: a sources
# file of its own (the system's entries as deb-src) and lists and cache of
# its own under DIR, as any user. apt checks every file it fetches: the
# archive's signed Release file against the keys those entries trust, the
# Sources index against the Release file's hashes, and the .dsc and its
# tarballs against the Sources index's hashes. dpkg-source then unpacks the
# upstream tarball and applies Debian's patches, as Debian's build does.
#
# UPSTREAM_ONLY_AT V: at that Debian version, only the upstream
# tarball, for a revision that patches nothing (its debian/ tarball holds
# only packaging) where the archive reached here does not serve that
# tarball; any other version is fetched whole.
function(asf_web_debian_source package dev_package dir variable)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "UPSTREAM_ONLY_AT" "")
  execute_process(COMMAND dpkg-query -W -f=\${source:Version} ${dev_package}
                  OUTPUT_VARIABLE version RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR version STREQUAL "")
    message(FATAL_ERROR "The web build compiles ${package} from Debian's source of the installed "
                        "${dev_package}, which is not installed (apt-get install ${dev_package}).")
  endif()
  # The upstream version: no epoch, no Debian revision.
  string(REGEX REPLACE "^[0-9]+:" "" upstream "${version}")
  string(REGEX REPLACE "-[^-]*$" "" upstream "${upstream}")
  set(upstream_only FALSE)
  if(version STREQUAL "${arg_UPSTREAM_ONLY_AT}")
    set(upstream_only TRUE)
  endif()
  set(source_dir ${dir}/${package}-${version})
  set(${variable} ${source_dir} PARENT_SCOPE)
  if(EXISTS ${source_dir}/.unpacked)
    return()
  endif()

  set(apt_dir ${dir}/apt)
  if(NOT EXISTS ${apt_dir}/lists/.updated)
    asf_web_apt_sources(${apt_dir}/sources.list.d)
  endif()
  set(apt_options -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=${apt_dir}/sources.list.d
      -o Dir::State::Lists=${apt_dir}/lists -o Dir::Cache=${apt_dir}/cache -o Debug::NoLocking=1
      -o APT::Get::List-Cleanup=0)
  file(MAKE_DIRECTORY ${apt_dir}/lists/partial ${apt_dir}/cache/archives/partial ${dir}/downloads)
  if(NOT EXISTS ${apt_dir}/lists/.updated)
    message(STATUS "Fetching the Debian source indexes (apt-get update into ${apt_dir})")
    execute_process(COMMAND apt-get ${apt_options} -qq update
                    RESULT_VARIABLE failed ERROR_VARIABLE errors OUTPUT_QUIET)
    if(failed OR errors MATCHES "(^|\n)(E: |W: (Failed|Some index))")
      message(FATAL_ERROR "The web build needs Debian's source of ${package} ${version} and could "
                          "not fetch the archive's source indexes (no network?):\n${errors}")
    endif()
    file(TOUCH ${apt_dir}/lists/.updated)
  endif()

  set(what)
  if(upstream_only)
    set(what --tar-only)
  endif()
  message(STATUS "Fetching Debian's source of ${package} ${version}")
  execute_process(COMMAND apt-get ${apt_options} -qq source --download-only ${what} ${package}=${version}
                  WORKING_DIRECTORY ${dir}/downloads
                  RESULT_VARIABLE failed ERROR_VARIABLE errors OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "The web build needs Debian's source of ${package} ${version} (the version "
                        "of the installed ${dev_package}) and could not fetch it:\n${errors}")
  endif()

  file(REMOVE_RECURSE ${source_dir})
  if(upstream_only)
    file(GLOB tarball ${dir}/downloads/${package}_${upstream}.orig.tar.*)
    file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${source_dir}.tmp)
    file(GLOB top LIST_DIRECTORIES true ${source_dir}.tmp/*)
    file(RENAME ${top} ${source_dir})
    file(REMOVE_RECURSE ${source_dir}.tmp)
  else()
    string(REGEX REPLACE "^[0-9]+:" "" file_version "${version}")
    execute_process(COMMAND dpkg-source -x ${dir}/downloads/${package}_${file_version}.dsc
                            ${source_dir}
                    RESULT_VARIABLE failed ERROR_VARIABLE errors OUTPUT_QUIET)
    if(failed)
      message(FATAL_ERROR "dpkg-source could not unpack ${package} ${version}:\n${errors}")
    endif()
  endif()
  file(TOUCH ${source_dir}/.unpacked)
endfunction()

# The system's apt entries (deb822 .sources files and one-line .list files)
# turned into deb-src entries of the same archives, suites and keys, in DIR.
function(asf_web_apt_sources dir)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(GLOB deb822 /etc/apt/sources.list.d/*.sources)
  foreach(file IN LISTS deb822)
    file(READ ${file} text)
    string(REGEX REPLACE "(^|\n)Types:[^\n]*" "\\1Types: deb-src" text "${text}")
    get_filename_component(name ${file} NAME)
    file(WRITE ${dir}/${name} "${text}")
  endforeach()
  file(GLOB one_line /etc/apt/sources.list /etc/apt/sources.list.d/*.list)
  foreach(file IN LISTS one_line)
    file(STRINGS ${file} lines REGEX "^[ \t]*deb[ \t]")
    set(text "")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*deb[ \t]" "deb-src " line "${line}")
      string(APPEND text "${line}\n")
    endforeach()
    get_filename_component(name ${file} NAME)
    file(WRITE ${dir}/${name}.list "${text}")
  endforeach()
  if(NOT deb822 AND NOT one_line)
    message(FATAL_ERROR "No apt sources in /etc/apt: the web build fetches Debian's source of "
                        "libebml and libmatroska through them.")
  endif()
endfunction()
