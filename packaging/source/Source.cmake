cmake_minimum_required(VERSION 3.25)
# The source release: hestrum-<version>.tar.gz with its .sha256, the same
# bytes from every checkout of a commit and from the source release of it
# unpacked. From a checkout it holds the commit, with COMMIT naming it;
# uncommitted changes are not in it. From an unpacked source release it
# holds that tree, as git would take it (.gitignore's build folders left
# out), COMMIT included. git stages the tree, and tar writes it with every
# entry root's, dated at EPOCH (the release's), in name order, its
# directories 0755 and its files 0644, or 0755 where executable.
# cmake -DSOURCE_DIR=... -DVERSION=... -DEPOCH=... -DOUTPUT_DIR=... -P Source.cmake
find_program(GIT git)
find_program(TAR tar)
find_program(GZIP gzip)
if(NOT GIT OR NOT TAR OR NOT GZIP)
  message(FATAL_ERROR "the source release is written with git, tar and gzip")
endif()
if(NOT EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "EPOCH, the release's time, is '${EPOCH}', not a count of seconds")
endif()
# The files' bytes are the repository's, whatever the releaser's settings:
# no line-end conversion, no attributes from outside the tree.
set(git ${GIT} -c core.autocrlf=false -c core.eol=lf -c core.attributesFile=/dev/null)
set(ENV{GIT_ATTR_NOSYSTEM} 1)

set(name hestrum-${VERSION})
set(stage ${OUTPUT_DIR}/source-release)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/${name})
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Version.cmake)
hestrum_commit(${SOURCE_DIR} commit)
if(EXISTS ${SOURCE_DIR}/COMMIT)
  # The tree as a commit of it would hold it, through an index of its own.
  set(index ${stage}.git)
  file(REMOVE_RECURSE ${index})
  execute_process(COMMAND ${GIT} init --quiet --bare ${index} COMMAND_ERROR_IS_FATAL ANY)
  set(git ${git} --git-dir=${index} --work-tree=${SOURCE_DIR})
  # This build is left out too, where it lies in the tree; git runs from
  # the top, as it takes a folder below it for the part to archive.
  file(RELATIVE_PATH below ${SOURCE_DIR} ${OUTPUT_DIR})
  if(NOT below STREQUAL "" AND NOT below MATCHES "^\\.\\.(/|$)" AND NOT IS_ABSOLUTE "${below}")
    file(WRITE ${index}/info/exclude "/${below}/\n")
  endif()
  execute_process(COMMAND ${git} add --all WORKING_DIRECTORY ${SOURCE_DIR} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${git} write-tree WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE tree OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${git} archive --format=tar ${tree} WORKING_DIRECTORY ${SOURCE_DIR}
                  COMMAND ${TAR} -x -C ${stage}/${name}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${index})
elseif(commit)
  execute_process(COMMAND ${git} -C ${SOURCE_DIR} archive --format=tar HEAD
                  COMMAND ${TAR} -x -C ${stage}/${name}
                  COMMAND_ERROR_IS_FATAL ANY)
  # With no .git, the source release says what commit it is in COMMIT,
  # which its build reads for its version.
  file(WRITE ${stage}/${name}/COMMIT "${commit}\n")
else()
  message(FATAL_ERROR "${SOURCE_DIR} is neither a git checkout nor a source release: "
                      "the source release is made from one")
endif()

set(tarball ${name}.tar.gz)
execute_process(COMMAND ${TAR} --create --format=gnu --sort=name --mtime=@${EPOCH} --owner=0 --group=0
                        --numeric-owner --mode=u=rwX,go=rX --directory=${stage} ${name}
                COMMAND ${GZIP} -9 --no-name
                OUTPUT_FILE ${OUTPUT_DIR}/${tarball}
                COMMAND_ERROR_IS_FATAL ANY)
# In the form sha256sum -c reads, as the release's SHA256SUMS is written.
file(SHA256 ${OUTPUT_DIR}/${tarball} sum)
file(WRITE ${OUTPUT_DIR}/${tarball}.sha256 "${sum}  ${tarball}\n")
message(STATUS "the source release: ${OUTPUT_DIR}/${tarball}")
