# `npm ci` of web/package-lock.json into DIR, skipped when DIR already holds
# that lock file's packages.
file(MAKE_DIRECTORY ${DIR})
file(COPY_FILE ${SOURCE}/package.json ${DIR}/package.json ONLY_IF_DIFFERENT)
if(EXISTS ${DIR}/node_modules/.package-lock.json AND EXISTS ${DIR}/package-lock.json)
  file(SHA256 ${SOURCE}/package-lock.json _want)
  file(SHA256 ${DIR}/package-lock.json _have)
  if(_want STREQUAL _have)
    message(STATUS "node_modules is up to date")
    return()
  endif()
endif()
file(COPY_FILE ${SOURCE}/package-lock.json ${DIR}/package-lock.json)
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --ignore-scripts
                WORKING_DIRECTORY ${DIR} RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${_result})")
endif()
