# cmake -DFRONTEND=<page sources> -DOUT=<folder> -DSTAMP=<file> -P BuildPage.cmake
# Installs the page's packages when they are missing or older than the lock
# file, then builds the page into OUT.
find_program(NPM npm REQUIRED)
set(marker ${FRONTEND}/node_modules/.package-lock.json)
if(NOT EXISTS ${marker} OR ${FRONTEND}/package-lock.json IS_NEWER_THAN ${marker})
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${FRONTEND} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${FRONTEND}")
  endif()
endif()
execute_process(COMMAND ${NPM} exec -- vite build --outDir ${OUT} --emptyOutDir --logLevel warn
                WORKING_DIRECTORY ${FRONTEND} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the page failed")
endif()
file(TOUCH ${STAMP})
