# A fresh clone's page scripts: configuring installs them from the lock; without npm the configuration stops
# with the command to run. cmake -DSOURCE=src/platform/web -DWORK=DIR -P npm_fresh_check.cmake
include(${SOURCE}/npm.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/fresh ${WORK}/nonpm)
foreach(d fresh nonpm)
  file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${WORK}/${d})
endforeach()

kumori_npm_ci(${WORK}/fresh)
foreach(f js-sha1/build/sha1.min.js js-sha256/build/sha256.min.js planck/dist/planck.min.js)
  if(NOT EXISTS ${WORK}/fresh/node_modules/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# No npm on the path: a clear stop naming the command.
execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=/nonexistent ${CMAKE_COMMAND} -DDIR=${WORK}/nonpm
                        -DKUMORI_NPM=KUMORI_NPM-NOTFOUND -P ${SOURCE}/npm.cmake
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(result EQUAL 0 OR NOT errors MATCHES "npm ci")
  message(FATAL_ERROR "without npm: ${result} ${errors}")
endif()
file(REMOVE_RECURSE ${WORK})
