# Makes the manual page ztone(1) with help2man from the tool's --help and --version,
# and writes its command list anew: help2man reads the list's second column as a
# paragraph of its own wherever a command's synopsis fills the first, and breaks the
# list there. Each command becomes one tagged paragraph, its synopsis in bold and its
# description (the text at the second column, continued lines included) beneath it.
#   cmake -DHELP2MAN=... -DPROGRAM=... -DNAME=... -DOUTPUT=... -DSOURCE_DATE_EPOCH=... -P ManPage.cmake
set(ENV{SOURCE_DATE_EPOCH} "${SOURCE_DATE_EPOCH}")
execute_process(COMMAND "${HELP2MAN}" --no-info --section 1 --name "${NAME}" --output "${OUTPUT}" "${PROGRAM}"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help COMMAND_ERROR_IS_FATAL ANY)

# The list: the lines after "Commands:" up to the first empty line.
string(REGEX MATCH "\nCommands:\n([^\n]+\n)+" block "${help}")
if(NOT block)
  message(FATAL_ERROR "${PROGRAM} --help has no command list")
endif()
string(REGEX REPLACE "^\nCommands:\n" "" block "${block}")
string(REGEX REPLACE "\n$" "" block "${block}")
string(REPLACE ";" "\\;" block "${block}")
string(REPLACE "\n" ";" lines "${block}")

function(roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The descriptions' column: where the continued lines begin.
set(column 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^(    +)[^ ]")
    string(LENGTH "${CMAKE_MATCH_1}" column)
    break()
  endif()
endforeach()

set(list ".SS \"Commands:\"\n")
foreach(line IN LISTS lines)
  if(line MATCHES "^    ")
    # A continued description, at the second column.
    string(STRIP "${line}" text)
    roff("${text}" text)
    string(APPEND list "${text}\n")
  elseif(line MATCHES "^  [^ ]")
    # A synopsis, and its description where it leaves room for it at the column.
    set(synopsis "${line}")
    set(text "")
    string(LENGTH "${line}" length)
    if(column GREATER 2 AND length GREATER column)
      math(EXPR gap "${column} - 2")
      string(SUBSTRING "${line}" ${gap} 2 spaces)
      if(spaces STREQUAL "  ")
        string(SUBSTRING "${line}" 0 ${column} synopsis)
        string(SUBSTRING "${line}" ${column} -1 text)
      endif()
    endif()
    string(STRIP "${synopsis}" synopsis)
    string(REGEX REPLACE "  +" " " synopsis "${synopsis}")
    roff("${synopsis}" synopsis)
    string(APPEND list ".TP\n\\fB${synopsis}\\fR\n")
    if(text)
      roff("${text}" text)
      string(APPEND list "${text}\n")
    endif()
  else()
    message(FATAL_ERROR "${PROGRAM} --help: a command line not understood: '${line}'")
  endif()
endforeach()

file(READ "${OUTPUT}" page)
string(FIND "${page}" ".SS \"Commands:\"\n" start)
if(start LESS 0)
  message(FATAL_ERROR "help2man wrote no command list in ${OUTPUT}")
endif()
string(SUBSTRING "${page}" ${start} -1 rest)
string(LENGTH ".SS \"Commands:\"\n" heading)
string(SUBSTRING "${rest}" ${heading} -1 after)
string(REGEX MATCH "\n\\.S[SH] " next "${after}")
string(FIND "${after}" "${next}" end)
string(SUBSTRING "${page}" 0 ${start} before)
string(SUBSTRING "${after}" ${end} -1 after)
string(REGEX REPLACE "^\n" "" after "${after}")
file(WRITE "${OUTPUT}" "${before}${list}${after}")
