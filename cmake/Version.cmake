# The version every artifact carries. The project's version is the next
# release's; only a commit tagged v<that version> builds it bare. Any other
# commit builds a version that says it is no release and names the commit:
# <next>-dev.<commits since the last release>.g<commit>, which sorts before
# <next> as Debian, SemVer and an OCI tag take it. A source release has no
# .git: it carries the facts of its commit in COMMIT, which the source
# target writes.
#
# hestrum_commit(source_dir out): out is "<last tag or -> <count> <hash>"
#   for the commit checked out, or empty where source_dir is no checkout.
# hestrum_version(source_dir base): sets in the caller
#   HESTRUM_VERSION          1.0.0 or 1.0.1-dev.3.gabc1234def56: file names,
#                            the OCI tag, the SBOMs, the binary's mark
#   HESTRUM_DEBIAN_VERSION   the same with ~ for the first -, as dpkg sorts
#   HESTRUM_PE_VERSION       four numbers a,b,c,d for the exe's version
#                            resource: the last release's and the commits
#                            since it, so that a build after a release is
#                            newer than it and older than the next
#   HESTRUM_REVISION         the full commit hash, or empty
#   HESTRUM_IS_RELEASE       ON at a tagged release
#   HESTRUM_VERSION_DEPENDS  the git files whose change changes the version

function(hestrum_commit source_dir out)
  set(${out} "" PARENT_SCOPE)
  find_program(HESTRUM_GIT git)
  if(NOT HESTRUM_GIT)
    return()
  endif()
  # The tree's own repository, not one that a copy of it lies inside.
  execute_process(COMMAND ${HESTRUM_GIT} -C ${source_dir} rev-parse --show-toplevel HEAD
                  RESULT_VARIABLE result OUTPUT_VARIABLE lines ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    return()
  endif()
  string(REPLACE "\n" ";" lines "${lines}")
  list(GET lines 0 top)
  list(GET lines 1 hash)
  file(REAL_PATH ${source_dir} source_dir)
  file(REAL_PATH ${top} top)
  if(NOT top STREQUAL source_dir)
    return()
  endif()
  # Annotated tags only, as a release is tagged.
  execute_process(COMMAND ${HESTRUM_GIT} -C ${source_dir} describe --match "v[0-9]*" --abbrev=0 HEAD
                  RESULT_VARIABLE result OUTPUT_VARIABLE tag ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(range HEAD)
  if(result EQUAL 0)
    set(range ${tag}..HEAD)
  else()
    set(tag -)
  endif()
  execute_process(COMMAND ${HESTRUM_GIT} -C ${source_dir} rev-list --count ${range}
                  OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${tag} ${count} ${hash}" PARENT_SCOPE)
endfunction()

function(hestrum_version source_dir base)
  set(depends "")
  set(commit "")
  if(EXISTS ${source_dir}/COMMIT)
    file(STRINGS ${source_dir}/COMMIT commit LIMIT_COUNT 1)
    list(APPEND depends ${source_dir}/COMMIT)
  else()
    hestrum_commit(${source_dir} commit)
    if(commit)
      execute_process(COMMAND ${HESTRUM_GIT} -C ${source_dir} rev-parse --absolute-git-dir --git-common-dir
                      OUTPUT_VARIABLE dirs OUTPUT_STRIP_TRAILING_WHITESPACE)
      string(REPLACE "\n" ";" dirs "${dirs}")
      list(GET dirs 0 git_dir)
      list(GET dirs 1 common_dir)
      get_filename_component(common_dir ${common_dir} ABSOLUTE BASE_DIR ${source_dir})
      # A commit, a checkout or a new tag touches one of these.
      foreach(file ${git_dir}/HEAD ${git_dir}/logs/HEAD ${common_dir}/packed-refs ${common_dir}/refs/tags)
        if(EXISTS ${file})
          list(APPEND depends ${file})
        endif()
      endforeach()
    endif()
  endif()

  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" numbers "${base}")
  if(NOT numbers)
    message(FATAL_ERROR "the project's version ${base} is not MAJOR.MINOR.PATCH")
  endif()
  set(revision "")
  if(commit MATCHES "^(-|v([0-9]+)\\.([0-9]+)\\.([0-9]+)) ([0-9]+) ([0-9a-f]+)$")
    set(tag ${CMAKE_MATCH_1})
    set(last ${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.${CMAKE_MATCH_4})
    set(count ${CMAKE_MATCH_5})
    set(revision ${CMAKE_MATCH_6})
    if(tag STREQUAL v${base} AND count EQUAL 0)
      set(release ON)
    else()
      set(release OFF)
      string(SUBSTRING ${revision} 0 12 short)
      set(suffix dev.${count}.g${short})
      if(tag STREQUAL -)
        set(last 0.0.0)
      endif()
      # Next after the last release, where the project's is not already.
      if(base VERSION_GREATER last)
        set(next ${base})
      else()
        string(REGEX MATCH "^([0-9]+\\.[0-9]+)\\.([0-9]+)$" parts ${last})
        math(EXPR patch "${CMAKE_MATCH_2} + 1")
        set(next ${CMAKE_MATCH_1}.${patch})
      endif()
      if(count GREATER 65535)
        set(count 65535)
      endif()
      string(REPLACE "." "," pe "${last},${count}")
    endif()
  elseif(commit STREQUAL "")
    message(STATUS "${source_dir} is neither a git checkout nor a source release: "
                   "its commit is unknown")
    set(release OFF)
    set(next ${base})
    set(suffix dev.unknown)
    set(pe 0,0,0,0)
  else()
    message(FATAL_ERROR "${source_dir}/COMMIT holds '${commit}', not '<tag or -> <count> <hash>'")
  endif()

  if(release)
    set(version ${base})
    set(debian ${base})
    string(REPLACE "." "," pe "${base}.0")
  else()
    set(version ${next}-${suffix})
    set(debian ${next}~${suffix})
  endif()
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    message(STATUS "hestrum version: ${version}")
  endif()
  set(HESTRUM_VERSION ${version} PARENT_SCOPE)
  set(HESTRUM_DEBIAN_VERSION ${debian} PARENT_SCOPE)
  set(HESTRUM_PE_VERSION ${pe} PARENT_SCOPE)
  set(HESTRUM_REVISION "${revision}" PARENT_SCOPE)
  set(HESTRUM_IS_RELEASE ${release} PARENT_SCOPE)
  set(HESTRUM_VERSION_DEPENDS "${depends}" PARENT_SCOPE)
endfunction()
