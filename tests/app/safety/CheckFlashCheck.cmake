# somnivex-flashcheck on the command line: a reduced-flashing run that passes, and
# each kind of bad input refused with exit status 2 and a message naming it.
#   cmake -DFLASHCHECK=... -P CheckFlashCheck.cmake
function(expect status pattern)
  execute_process(COMMAND "${FLASHCHECK}" ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL status)
    message(FATAL_ERROR "somnivex-flashcheck ${ARGN}: exit ${result}, expected ${status}\n${out}${err}")
  endif()
  if(NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "somnivex-flashcheck ${ARGN}: output lacks '${pattern}'\n${out}${err}")
  endif()
endfunction()

expect(0 "\\| Zorad-7 \\| 800x600 \\| reduced \\| 0 \\| 0 \\| 0\\.0 % \\| 0\\.0 % \\| - \\| none \\|"
       --pattern zorad-7 --size 800x600 --speed 0 --speed 20 --mode reduced)
# Over several displays the worst is reported, and where it was found: on 800 x 600,
# Zorad-7 at its fastest changes more of a field at once on a 90 Hz display than at 60.
expect(0 "\\| Zorad-7 \\| 800x600 \\| full \\| 0 \\| 0 \\| 23\\.6 % \\| [0-9.]+ % \\| 90 Hz, 1 ms \\| none \\|"
       --pattern zorad-7 --size 800x600 --speed 0 --mode full --refresh 60 --refresh 90)
expect(0 "\\| Zorad-7 \\| 800x600 \\| full \\| 0 \\| 0 \\| 20\\.5 % \\| [0-9.]+ % \\| 60 Hz, 1 ms \\| none \\|"
       --pattern zorad-7 --size 800x600 --speed 0 --mode full --refresh 60)
expect(0 "--frame-floor" --help)
expect(0 "somnivex-flashcheck [0-9]+\\.[0-9]+\\.[0-9]+" --version)
expect(2 "bad refresh rate '0' \\(1\\.\\.1000\\)" --refresh 0)
expect(2 "bad speed '21' \\(0\\.\\.20\\)" --speed 21)
expect(2 "unknown pattern 'spiral'" --pattern spiral)
expect(2 "bad size '800by600'" --size 800by600)
expect(2 "bad mode 'half'" --mode half)
expect(2 "--frames needs a value" --frames)
expect(2 "unknown option '--fast'" --fast)
