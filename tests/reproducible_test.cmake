cmake_minimum_required(VERSION 3.25)
# Builds the source twice, a few seconds apart, in two new folders and two
# time zones, and compares what each build made, byte for byte.
# -DSOURCE_DIR -DWORK_DIR -DARTIFACTS=a;b -DCONFIGURE_ARGS=... [-DPACKAGE=ON]
file(REMOVE_RECURSE ${WORK_DIR})
foreach(build first second)
  if(build STREQUAL second)
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 3)
    set(ENV{TZ} Asia/Tokyo)
  endif()
  set(dir ${WORK_DIR}/${build})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} ${CONFIGURE_ARGS}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} -j 4
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  endif()
  if(result EQUAL 0 AND PACKAGE)
    execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${dir}/CPackConfig.cmake -B ${dir}
                    WORKING_DIRECTORY ${dir}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the ${build} build failed: ${output}")
  endif()
endforeach()
foreach(artifact IN LISTS ARTIFACTS)
  if(NOT EXISTS ${WORK_DIR}/first/${artifact})
    message(FATAL_ERROR "the build made no ${artifact}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/first/${artifact}
                  ${WORK_DIR}/second/${artifact} RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "two builds of the same source made different ${artifact}")
  endif()
  message(STATUS "the same bytes from both builds: ${artifact}")
endforeach()
