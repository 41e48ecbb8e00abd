# Copies the libraries' ES-module builds into the page's vendor folder. The hooks module names its
# peer by the bare specifier "preact", which a page loaded from a file cannot resolve: it is pointed
# at the file beside it.
foreach(var MODULES OUT)
  if(NOT ${var})
    message(FATAL_ERROR "web_vendor.cmake needs -D${var}=...")
  endif()
endforeach()

set(pairs
  "preact/dist/preact.module.js=preact.js"
  "preact/hooks/dist/hooks.module.js=preact-hooks.js"
  "htm/dist/htm.module.js=htm.js"
  "marked/lib/marked.esm.js=marked.js"
  "dompurify/dist/purify.es.mjs=purify.js")
file(MAKE_DIRECTORY ${OUT})
foreach(pair ${pairs})
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(NOT EXISTS ${MODULES}/${from})
    message(FATAL_ERROR "missing ${MODULES}/${from}: run the build again after npm ci")
  endif()
  file(READ ${MODULES}/${from} text)
  string(REPLACE "from\"preact\"" "from\"./preact.js\"" text "${text}")
  string(REPLACE "from \"preact\"" "from \"./preact.js\"" text "${text}")
  # Source maps are not shipped.
  string(REGEX REPLACE "\n//# sourceMappingURL=[^\n]*" "" text "${text}")
  set(target ${OUT}/${to})
  set(old "")
  if(EXISTS ${target})
    file(READ ${target} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${target} "${text}")
  endif()
endforeach()
