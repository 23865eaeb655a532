cmake_minimum_required(VERSION 3.25)
# The source release: hestrum-<version>.tar.gz of the commit checked out,
# the same bytes from every checkout of it, written with its .sha256 by the
# archives' writer. Uncommitted changes are not in it.
# cmake -DSOURCE_DIR=... -DVERSION=... -DOUTPUT_DIR=... -P Source.cmake
find_program(GIT git)
find_program(PYTHON python3)
if(NOT GIT OR NOT PYTHON)
  message(FATAL_ERROR "the source release is written with git and python3")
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
# git writes each entry owned by root and dated at the commit.
execute_process(COMMAND sh -c "umask 022 && \"$1\" -C \"$2\" archive --format=tar --prefix=\"$3/\" --add-file=\"$4\" --output=\"$4.tar\" HEAD && \"$5\" \"$6\" gzip \"$7\" <\"$4.tar\""
                        sh ${GIT} ${SOURCE_DIR} ${name} ${commit_file} ${PYTHON}
                        ${CMAKE_CURRENT_LIST_DIR}/../archive.py ${tarball}
                RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not write ${tarball}: ${error}")
endif()
message(STATUS "the source release: ${tarball}")
