# The build keeps app/'s floors apart: each folder's library sees only its own headers
# and those of the floors it links to, reached as "floor/Name.h". A path that climbs
# out of its folder ("../x/Y.h") or names the tree ("app/x/Y.h") would go round that,
# so none may be written.
#   cmake -DAPP_DIR=... -P CheckFloors.cmake
file(GLOB_RECURSE sources "${APP_DIR}/*.h" "${APP_DIR}/*.cpp")
set(faults "")
foreach(source ${sources})
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](\\.\\.|app/)")
  foreach(line ${includes})
    file(RELATIVE_PATH name "${APP_DIR}" "${source}")
    string(APPEND faults "\n  app/${name}: ${line}")
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "includes that go round the floors (write \"floor/Name.h\"):${faults}")
endif()
