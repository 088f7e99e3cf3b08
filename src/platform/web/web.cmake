# The browser backend (WebAssembly through emscripten): the platform core and
# the app's code as they are, with the pieces that need a native library taken
# from this folder instead. Included by src/CMakeLists.txt for the web preset.
set(KUMORI_WEB_DIR ${CMAKE_CURRENT_SOURCE_DIR}/platform/web)
include(${KUMORI_WEB_DIR}/npm.cmake)
kumori_npm_ci(${KUMORI_WEB_DIR})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KUMORI_WEB_DIR}/package-lock.json)

file(GLOB KUMORI_CORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/platform/*.cpp)
list(REMOVE_ITEM KUMORI_CORE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/digest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/linebreak_icu.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/url_launch.cpp)
add_library(kumori_platform_core STATIC ${KUMORI_CORE_SOURCES}
  ${KUMORI_WEB_DIR}/digest.cpp ${KUMORI_WEB_DIR}/linebreak.cpp ${KUMORI_WEB_DIR}/url_launch.cpp
  ${KUMORI_WEB_DIR}/url.cpp)
target_include_directories(kumori_platform_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# What emscripten's C++ library lacks.
target_include_directories(kumori_platform_core SYSTEM PUBLIC ${KUMORI_WEB_DIR}/compat)
target_link_libraries(kumori_platform_core PUBLIC nlohmann_json::nlohmann_json PRIVATE kumori_warnings)
target_compile_definitions(kumori_platform_core PUBLIC KUMORI_RESOURCE_DIR="/res")

# The services and settings of the platform layer that need no native
# library, shared with the SDL backend.
set(KUMORI_SHARED_DIR ${CMAKE_CURRENT_SOURCE_DIR}/platform)
add_library(kumori_platform STATIC
  ${KUMORI_SHARED_DIR}/services/ad_networks.cpp
  ${KUMORI_SHARED_DIR}/services/analytics.cpp
  ${KUMORI_SHARED_DIR}/services/native_layer.cpp
  ${KUMORI_SHARED_DIR}/services/notifications.cpp
  ${KUMORI_SHARED_DIR}/services/push.cpp
  ${KUMORI_SHARED_DIR}/services/share_popup.cpp
  ${KUMORI_SHARED_DIR}/services/state.cpp
  ${KUMORI_SHARED_DIR}/services/web_view.cpp
  ${KUMORI_WEB_DIR}/html_view.cpp
  ${KUMORI_SHARED_DIR}/audio/audio.cpp
  ${KUMORI_WEB_DIR}/audio_device.cpp
  ${KUMORI_SHARED_DIR}/driver/settings.cpp
  ${KUMORI_SHARED_DIR}/driver/driver.cpp
  ${KUMORI_SHARED_DIR}/media/alert_view.cpp
  ${KUMORI_WEB_DIR}/fetch_transport.cpp
  ${KUMORI_SHARED_DIR}/physics/physics.cpp
  ${KUMORI_WEB_DIR}/physics.cpp
  ${KUMORI_WEB_DIR}/canvas.cpp
  ${KUMORI_WEB_DIR}/text_fields.cpp
  ${KUMORI_WEB_DIR}/capture.cpp
  ${KUMORI_WEB_DIR}/share.cpp
  ${KUMORI_WEB_DIR}/app.cpp)
target_link_libraries(kumori_platform PUBLIC kumori_platform_core PRIVATE kumori_warnings)

# The game's modules (KUMORI_APP_SOURCES, from src/CMakeLists.txt), unchanged.
add_library(kumori_app STATIC ${KUMORI_APP_SOURCES})
target_link_libraries(kumori_app PUBLIC kumori_platform PRIVATE kumori_warnings)
set(KUMORI_CONFIG_FILE "/config/kumori.json" CACHE FILEPATH "Deployment settings file")
target_compile_definitions(kumori_app PRIVATE KUMORI_CONFIG_FILE="${KUMORI_CONFIG_FILE}")

# The program and its page, in build/web/play: index.html (with its launch
# screen), the npm scripts it loads, kumori.js/.wasm and kumori.data (the
# resources, preloaded at /res, but for the pictures and sounds: only their
# headers there, listed in /web/pictures.json and /web/sounds.json, the files
# themselves under play/res/, the pictures as WebP, fetched on first use), the
# web app manifest with its icons and the service worker (tools/web_page.py),
# and beside each file worth it its brotli stream (.br), made once here.
set(KUMORI_WEB_RES "${KUMORI_RESOURCE_DIR}" CACHE PATH "Generated resources the page preloads")
set(KUMORI_WEB_KEEP_BELOW 0 CACHE STRING "Pictures smaller than this many bytes stay preloaded")
set(KUMORI_WEB_WEBP 85 CACHE STRING "Quality of the WebP copies of the pictures the page fetches (0: the files as they are)")
set(KUMORI_PLAY_DIR ${CMAKE_BINARY_DIR}/play)
set(KUMORI_WEB_PRELOAD ${CMAKE_BINARY_DIR}/preload)
find_program(KUMORI_WEB_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT KUMORI_WEB_PYTHON3)
  find_program(KUMORI_WEB_PYTHON3 NAMES python3 REQUIRED)
endif()
# Runs every build (the resources are another build's output); rewrites only what changed.
add_custom_target(kumori_web_res
  COMMAND ${KUMORI_WEB_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/web_pictures.py
          ${KUMORI_WEB_RES} ${KUMORI_WEB_PRELOAD} ${KUMORI_PLAY_DIR}/res --keep-below ${KUMORI_WEB_KEEP_BELOW}
          --webp ${KUMORI_WEB_WEBP} --sounds
  BYPRODUCTS ${KUMORI_WEB_PRELOAD}/stamp
  VERBATIM)
add_dependencies(kumori_web_res assets)
add_executable(kumori ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
# The resources are packed at link time: made first, packed again when they change.
add_dependencies(kumori assets)
set_property(TARGET kumori APPEND PROPERTY LINK_DEPENDS
  ${CMAKE_BINARY_DIR}/tools/assetgen/images.stamp ${CMAKE_BINARY_DIR}/tools/assetgen/audio.stamp)
target_link_libraries(kumori PRIVATE kumori_app kumori_warnings)
add_dependencies(kumori kumori_web_res)
set_property(TARGET kumori APPEND PROPERTY LINK_DEPENDS ${KUMORI_WEB_PRELOAD}/stamp)
set_target_properties(kumori PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KUMORI_PLAY_DIR})
target_link_options(kumori PRIVATE
  -lidbfs.js
  -sALLOW_MEMORY_GROWTH=1
  -sENVIRONMENT=web
  -sEXPORTED_RUNTIME_METHODS=FS
  "--preload-file=${KUMORI_WEB_PRELOAD}/res@/res"
  "--preload-file=${KUMORI_WEB_PRELOAD}/pictures.json@/web/pictures.json"
  "--preload-file=${KUMORI_WEB_PRELOAD}/sounds.json@/web/sounds.json")
set(KUMORI_PAGE_SCRIPTS
  ${KUMORI_WEB_DIR}/node_modules/js-sha1/build/sha1.min.js
  ${KUMORI_WEB_DIR}/node_modules/js-sha256/build/sha256.min.js
  ${KUMORI_WEB_DIR}/node_modules/planck/dist/planck.min.js
  CACHE INTERNAL "The npm scripts the page loads before the program")
# The pictures of the first screen a first start shows (the prologue), asked
# for by the page beside the program.
set(KUMORI_WEB_FIRST_PICTURES Images/story/bg.jpg CACHE STRING "Pictures the page preloads")
# Debian's brotli (scripts/setup); without it the server compresses with gzip alone.
find_program(KUMORI_BROTLI brotli)
set(brotli_arg)
if(KUMORI_BROTLI)
  set(brotli_arg --brotli ${KUMORI_BROTLI})
endif()
add_custom_command(TARGET kumori POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy ${KUMORI_PAGE_SCRIPTS} ${KUMORI_PLAY_DIR}
  COMMAND ${KUMORI_WEB_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/web_page.py ${KUMORI_WEB_DIR} ${KUMORI_PLAY_DIR}
          ${KUMORI_WEB_RES} ${brotli_arg} --preload ${KUMORI_WEB_FIRST_PICTURES}
  VERBATIM)
# The page's own files change without the program: made again then too.
set_property(TARGET kumori APPEND PROPERTY LINK_DEPENDS ${KUMORI_WEB_DIR}/index.html ${KUMORI_WEB_DIR}/sw.js
  ${KUMORI_WEB_DIR}/manifest.webmanifest ${CMAKE_SOURCE_DIR}/tools/web_page.py)
