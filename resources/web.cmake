# The page's browser libraries: installed from the lock file into the build folder (only when the lock
# changed, so a build without network works once they are in), then their ES-module builds copied into
# the page's vendor folder.
find_program(TARVEN_NPM npm)
if(NOT TARVEN_NPM)
  message(FATAL_ERROR "npm is needed to install the page's libraries (scripts/setup installs it)")
endif()

set(web_npm_dir ${CMAKE_BINARY_DIR}/web-npm)
set(web_src ${CMAKE_CURRENT_LIST_DIR}/web)
add_custom_command(
  OUTPUT ${web_npm_dir}/installed.stamp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${web_npm_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${web_src}/package.json ${web_src}/package-lock.json ${web_npm_dir}
  COMMAND ${TARVEN_NPM} ci --no-audit --no-fund --prefer-offline --ignore-scripts --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${web_npm_dir}/installed.stamp
  WORKING_DIRECTORY ${web_npm_dir}
  DEPENDS ${web_src}/package.json ${web_src}/package-lock.json
  COMMENT "Installing the page's libraries"
  VERBATIM)
add_custom_target(tarven_web_vendor
  COMMAND ${CMAKE_COMMAND} -DMODULES=${web_npm_dir}/node_modules -DOUT=${TARVEN_RESOURCES_OUT}/web/vendor
          -P ${CMAKE_CURRENT_LIST_DIR}/web_vendor.cmake
  DEPENDS ${web_npm_dir}/installed.stamp
  VERBATIM)
add_dependencies(tarven_resources tarven_web_vendor)
