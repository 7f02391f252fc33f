# Copies the render tools from SRC (read-only) into DEST and installs their
# npm packages there: cmake -DSRC= -DDEST= -DNPM= -DSTAMP= -P install_render.cmake
file(GLOB files ${SRC}/*.mjs ${SRC}/*.json ${SRC}/*.md)
file(MAKE_DIRECTORY ${DEST})
# The shared copy is read-only; ours must stay writable to be updated.
file(COPY ${files} DESTINATION ${DEST}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(REMOVE ${STAMP})
# --prefer-offline: packages already in npm's cache are not fetched again.
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --prefer-offline
                WORKING_DIRECTORY ${DEST} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${DEST} (exit ${rc}); the player tests need the npm registry or "
                      "npm's cache once, or configure with -DQUORRAL_PLAYER_TESTS=OFF")
endif()
file(TOUCH ${STAMP})
