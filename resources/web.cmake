# The page's browser libraries: installed from the lock file into the build folder, then their
# ES-module builds copied into the page's vendor folder.
include(${PROJECT_SOURCE_DIR}/cmake/npm.cmake)
tarven_npm_install(web_npm_stamp ${CMAKE_CURRENT_LIST_DIR}/web ${CMAKE_BINARY_DIR}/web-npm "the page's libraries")
add_custom_target(tarven_web_vendor
  COMMAND ${CMAKE_COMMAND} -DMODULES=${CMAKE_BINARY_DIR}/web-npm/node_modules -DOUT=${TARVEN_RESOURCES_OUT}/web/vendor
          -P ${CMAKE_CURRENT_LIST_DIR}/web_vendor.cmake
  DEPENDS ${web_npm_stamp}
  VERBATIM)
add_dependencies(tarven_resources tarven_web_vendor)
