# asfdemux_write_iso639_table(JSON HEADER) writes HEADER: {"fr", "fre"}, ...
# for every language of iso-codes' ISO 639-2 table (JSON) that has a
# two-letter code, its bibliographic code when it has one (Matroska's form),
# else its three-letter code; then the three-letter terminology codes that
# differ from the bibliographic ones ({"fra", "fre"}). HEADER is touched only
# when its text changes.
function(asfdemux_write_iso639_table json header)
  file(READ ${json} text)
  string(JSON count LENGTH "${text}" "639-2")
  math(EXPR last "${count} - 1")
  set(two "")
  set(three "")
  foreach(i RANGE ${last})
    string(JSON entry GET "${text}" "639-2" ${i})
    string(JSON alpha3 GET "${entry}" alpha_3)
    string(JSON alpha2 ERROR_VARIABLE no_alpha2 GET "${entry}" alpha_2)
    string(JSON biblio ERROR_VARIABLE no_biblio GET "${entry}" bibliographic)
    set(code ${alpha3})
    if(NOT no_biblio)
      set(code ${biblio})
      string(APPEND three "    {\"${alpha3}\", \"${biblio}\"},\n")
    endif()
    if(NOT no_alpha2)
      string(APPEND two "    {\"${alpha2}\", \"${code}\"},\n")
    endif()
  endforeach()
  file(WRITE ${header}.tmp
    "// Generated from ${json} by write/iso639_table.cmake.\n"
    "#pragma once\n"
    "namespace asf_write {\n"
    "struct Iso639Code { const char *tag, *matroska; };\n"
    "inline constexpr Iso639Code kIso639Codes[] = {\n${two}${three}};\n"
    "}  // namespace asf_write\n")
  configure_file(${header}.tmp ${header} COPYONLY)
  file(REMOVE ${header}.tmp)
endfunction()

# As a script (the Python package's build): cmake -DISO639_JSON=... -DISO639_HEADER=... -P this file.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED ISO639_JSON AND DEFINED ISO639_HEADER)
  asfdemux_write_iso639_table(${ISO639_JSON} ${ISO639_HEADER})
endif()
