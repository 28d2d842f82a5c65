# Installs the page's npm packages when they are missing or older than the
# lockfile: cmake -DPAGE=<interface folder> -DNPM=<npm> -P npm_ci.cmake
# Build folders share interface/node_modules. The lock keeps two builds from
# installing at once, and the second then finds the packages in place.
file(LOCK "${PAGE}/node_modules.lock" GUARD PROCESS TIMEOUT 1800)
set(temoin "${PAGE}/node_modules/.package-lock.json")
if(EXISTS "${temoin}" AND NOT "${PAGE}/package-lock.json" IS_NEWER_THAN "${temoin}")
  return()
endif()
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY "${PAGE}" COMMAND_ERROR_IS_FATAL ANY)
file(TOUCH "${temoin}")
