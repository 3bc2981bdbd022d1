# Makes the update tests' own release key once (with the service's keygen)
# and writes its public half into a header for the stamped test programs.
if(NOT EXISTS "${DIR}/release-signing.key")
  file(REMOVE_RECURSE "${DIR}")
  execute_process(COMMAND "${SERVER}" release keygen --data "${DIR}"
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "keygen failed: ${err}")
  endif()
endif()
file(READ "${DIR}/release-signing.pub" pub)
string(STRIP "${pub}" pub)
file(CONFIGURE OUTPUT "${OUT}" CONTENT "#define TAVRIN_STAMP_KEY \"${pub}\"\n" @ONLY)
