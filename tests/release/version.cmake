cmake_minimum_required(VERSION 3.25)
# Prints the versions a tree builds as: VERSION DEBIAN PE RELEASE.
# -DSOURCE_DIR -DBASE=<the project's version>
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Version.cmake)
hestrum_version(${SOURCE_DIR} ${BASE})
execute_process(COMMAND ${CMAKE_COMMAND} -E echo
                "${HESTRUM_VERSION} ${HESTRUM_DEBIAN_VERSION} ${HESTRUM_PE_VERSION} ${HESTRUM_IS_RELEASE}")
