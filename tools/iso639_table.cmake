# Included with ASFDEMUX_ISO639_JSON and ASFDEMUX_ISO639_HEADER set. Writes
# the header: {"fr", "fre"}, ... for every language of iso-codes' ISO 639-2
# table (JSON) that has a two-letter code, its bibliographic code when it has
# one (Matroska's form), else its three-letter code; then the three-letter
# terminology codes that differ from the bibliographic ones ({"fra", "fre"}).
# Local variables only: it is included at directory scope.
file(READ ${ASFDEMUX_ISO639_JSON} text)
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
file(WRITE ${ASFDEMUX_ISO639_HEADER}.tmp
  "// Generated from ${ASFDEMUX_ISO639_JSON} by tools/iso639_table.cmake.\n"
  "#pragma once\n"
  "namespace asfdemux {\n"
  "struct Iso639Code { const char *tag, *matroska; };\n"
  "inline constexpr Iso639Code kIso639Codes[] = {\n${two}${three}};\n"
  "}  // namespace asfdemux\n")
configure_file(${ASFDEMUX_ISO639_HEADER}.tmp ${ASFDEMUX_ISO639_HEADER} COPYONLY)  # touched only when it changes
file(REMOVE ${ASFDEMUX_ISO639_HEADER}.tmp)
