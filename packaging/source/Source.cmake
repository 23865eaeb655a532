cmake_minimum_required(VERSION 3.25)
# The source release: hestrum-<version>.tar.gz of the commit checked out,
# the same bytes from every checkout of it, and its .sha256 beside it.
# Uncommitted changes are not in it.
# cmake -DSOURCE_DIR=... -DVERSION=... -DOUTPUT_DIR=... -P Source.cmake
find_program(GIT git)
find_program(GZIP gzip)
if(NOT GIT OR NOT GZIP)
  message(FATAL_ERROR "the source release is written with git and gzip")
endif()
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --verify HEAD
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${SOURCE_DIR} is no git checkout: the source release is made from one")
endif()
# With no .git, the source release says what commit it is in COMMIT, which
# its build reads for its version.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Version.cmake)
hestrum_commit(${SOURCE_DIR} commit)
set(commit_file ${OUTPUT_DIR}/source-release/COMMIT)
file(WRITE ${commit_file} "${commit}\n")
set(name hestrum-${VERSION})
set(tarball ${OUTPUT_DIR}/${name}.tar.gz)
# git writes each entry owned by root and dated at the commit; gzip -n
# keeps out the name and time of its own.
execute_process(COMMAND sh -c "umask 022 && \"$1\" -C \"$2\" archive --format=tar --prefix=\"$3/\" --add-file=\"$6\" HEAD | \"$4\" -9n >\"$5.partial\" && mv \"$5.partial\" \"$5\""
                        sh ${GIT} ${SOURCE_DIR} ${name} ${GZIP} ${tarball} ${commit_file}
                RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not write ${tarball}: ${error}")
endif()
file(SHA256 ${tarball} sum)
file(WRITE ${tarball}.sha256 "${sum}  ${name}.tar.gz\n")
message(STATUS "the source release: ${tarball}")
