# The page's npm scripts, installed from package-lock.json when they are missing or older than the lock:
# a fresh clone configures without a separate step. Without npm, or when the install fails, the
# configuration stops with the command to run by hand.
#   include(npm.cmake); kumori_npm_ci(DIR)       or      cmake -DDIR=... -P npm.cmake
function(kumori_npm_ci dir)
  set(stamp "${dir}/node_modules/.package-lock.json")
  if(EXISTS "${stamp}" AND NOT "${dir}/package-lock.json" IS_NEWER_THAN "${stamp}")
    return()
  endif()
  find_program(KUMORI_NPM npm)
  if(NOT KUMORI_NPM)
    message(FATAL_ERROR "The browser build needs the npm packages of ${dir}: install node and npm "
                        "(scripts/setup does), then run: cd ${dir} && npm ci")
  endif()
  message(STATUS "Installing the page's npm scripts: npm ci (in ${dir})")
  execute_process(COMMAND ${KUMORI_NPM} ci --no-audit --no-fund --ignore-scripts
                  WORKING_DIRECTORY "${dir}" RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR NOT EXISTS "${stamp}")
    message(FATAL_ERROR "Could not install the npm packages of ${dir} (${result}):\n${errors}\n"
                        "Run by hand: cd ${dir} && npm ci")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DIR)
  kumori_npm_ci("${DIR}")
endif()
