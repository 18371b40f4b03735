# Lays out the page's files as the program embeds them (run with cmake -P):
#   UI      ui/ of the sources: copied as it is, except src/, the main script's sources, which are
#           joined in file-name order into main.js
#   FONT    the npm package geist: its variable font and its licence text go to fonts/
#   ICONS   hub-icon-gen: draws cube.png and kestrip.png
#   SITE    the maker's site origin of the build's configuration: its host labels the About pane's
#           site button, which the page also reads wherever it names the site
#   OUT     the folder to fill (made anew, so that a removed source leaves nothing behind)
foreach(var UI FONT ICONS SITE OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "stage_page.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
file(COPY "${UI}/" DESTINATION "${OUT}" PATTERN "src" EXCLUDE)

file(GLOB parts LIST_DIRECTORIES false "${UI}/src/*.js")
list(SORT parts)
if(NOT parts)
  message(FATAL_ERROR "stage_page.cmake: no main script sources in ${UI}/src")
endif()
set(main "")
foreach(part IN LISTS parts)
  file(READ "${part}" text)
  string(APPEND main "${text}")
  if(NOT text MATCHES "\n$")
    string(APPEND main "\n")
  endif()
endforeach()
file(WRITE "${OUT}/main.js" "${main}")

string(REGEX REPLACE "^[a-z]+://" "" site_host "${SITE}")
string(REGEX REPLACE "[/?#].*$" "" site_host "${site_host}")
if(NOT site_host MATCHES "^[A-Za-z0-9.:-]+$")
  message(FATAL_ERROR "stage_page.cmake: the site origin ${SITE} has no plain host")
endif()
file(READ "${OUT}/index.html" html)
string(REGEX REPLACE "(id=\"about-site\"[^>]*>)(</button>)" "\\1${site_host}\\2" filled "${html}")
if(filled STREQUAL html)
  message(FATAL_ERROR "stage_page.cmake: index.html has no empty about-site button to label")
endif()
file(WRITE "${OUT}/index.html" "${filled}")

set(font "${FONT}/dist/fonts/geist-sans/Geist-Variable.woff2")
set(licence "${FONT}/LICENSE.txt")
if(NOT EXISTS "${font}" OR NOT EXISTS "${licence}")
  message(FATAL_ERROR "stage_page.cmake: the geist package in ${FONT} has no Geist-Variable.woff2 or LICENSE.txt")
endif()
file(MAKE_DIRECTORY "${OUT}/fonts")
file(COPY_FILE "${font}" "${OUT}/fonts/Geist-Variable.woff2")
file(COPY_FILE "${licence}" "${OUT}/fonts/Geist-LICENSE.txt")

execute_process(COMMAND "${ICONS}" --page-dir "${OUT}" RESULT_VARIABLE drawn)
if(NOT drawn EQUAL 0)
  message(FATAL_ERROR "stage_page.cmake: hub-icon-gen --page-dir failed")
endif()
