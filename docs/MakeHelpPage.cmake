# Makes one help page from one page of the manual:
#   cmake -DCMARK=cmark-gfm -DIN=docs/ztone.md -DOUT=build/.../ztone.html -P MakeHelpPage.cmake
# The page is the Markdown as cmark-gfm renders it (with tables), its headings given
# anchors, its links to other pages of the manual (`sessions.md#the-commands`) made
# links to their help pages (`sessions.html#the-commands`), its tables ruled and its
# quotations boxed, under the first heading as its title and, but on the contents
# page, a link to the contents.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/HelpAnchors.cmake)

execute_process(COMMAND ${CMARK} --extension table ${IN} OUTPUT_VARIABLE body RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CMARK} could not read ${IN}")
endif()

help_name_headings("${body}" body anchors)
string(REGEX REPLACE "href=\"([^\"#:/]+)\\.md([#\"])" "href=\"\\1.html\\2" body "${body}")
string(REPLACE "<table>" "<table border=\"1\" cellpadding=\"4\" cellspacing=\"0\">" body "${body}")
# A quotation is a notice, such as the photosensitivity warning: boxed on a light
# yellow ground.
string(REPLACE "<blockquote>" "<table width=\"100%\" border=\"1\" cellpadding=\"8\" cellspacing=\"0\" bgcolor=\"#fff4d6\"><tr><td>"
       body "${body}")
string(REPLACE "</blockquote>" "</td></tr></table>" body "${body}")

string(REGEX MATCH "<h1><a name=\"[^\"]*\">[^\n]*</a></h1>" title "${body}")
if(title STREQUAL "")
  message(FATAL_ERROR "${IN} has no title: it must start with a heading `# ...`")
endif()
string(REGEX REPLACE "^<h1><a name=\"[^\"]*\">(.*)</a></h1>$" "\\1" title "${title}")
string(REGEX REPLACE "<[^>]*>" "" title "${title}")

get_filename_component(name ${IN} NAME_WE)
set(contents "")
if(NOT name STREQUAL "index")
  set(contents "<p><a href=\"index.html\">Contents</a></p>\n")
endif()
file(WRITE ${OUT} "<!DOCTYPE html>
<html lang=\"en\">
<head>
<meta charset=\"utf-8\">
<title>${title}</title>
</head>
<body>
${contents}${body}</body>
</html>
")
