# Installs the npm packages of a lock file into a build folder, again only when the lock changed (so
# a build without network works once they are in). Sets <out_var> to the stamp file to depend on.
function(tarven_npm_install out_var source_dir dest_dir comment)
  find_program(TARVEN_NPM npm)
  if(NOT TARVEN_NPM)
    message(FATAL_ERROR "npm is needed for ${comment} (scripts/setup installs it)")
  endif()
  add_custom_command(
    OUTPUT ${dest_dir}/installed.stamp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dest_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source_dir}/package.json ${source_dir}/package-lock.json ${dest_dir}
    COMMAND ${TARVEN_NPM} ci --no-audit --no-fund --prefer-offline --ignore-scripts --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${dest_dir}/installed.stamp
    WORKING_DIRECTORY ${dest_dir}
    DEPENDS ${source_dir}/package.json ${source_dir}/package-lock.json
    COMMENT "Installing ${comment}"
    VERBATIM)
  set(${out_var} ${dest_dir}/installed.stamp PARENT_SCOPE)
endfunction()
