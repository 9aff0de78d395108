# Installs the program's component into a fresh prefix and checks that the program,
# its icon and its desktop entry land where a Linux desktop looks for them, and the
# help with its pictures.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P CheckInstall.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --component somnivex
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${out}${err}")
endif()
foreach(path bin/somnivex bin/somnivex-flashcheck share/icons/hicolor/32x32/apps/somnivex.png share/icons/hicolor/256x256/apps/somnivex.png
             share/icons/hicolor/scalable/apps/somnivex.svg share/applications/somnivex.desktop
             share/metainfo/org.somnivex.Somnivex.metainfo.xml share/doc/somnivex/html/index.html
             share/doc/somnivex/html/session-window.png)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(STRINGS "${PREFIX}/share/applications/somnivex.desktop" entry)
foreach(line "Exec=somnivex" "Icon=somnivex" "Type=Application")
  list(FIND entry "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks '${line}'")
  endif()
endforeach()
find_program(validate desktop-file-validate)
if(validate)
  execute_process(COMMAND "${validate}" "${PREFIX}/share/applications/somnivex.desktop"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate: ${out}${err}")
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
