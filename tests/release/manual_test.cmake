cmake_minimum_required(VERSION 3.25)
# The manual page renders without a warning from man or groff, has every
# section a user looks for, and names the notice the program writes.
# -DPAGE=hestrum.1 -DNOTICE=host/register
set(ENV{MANWIDTH} 80)
execute_process(COMMAND man --warnings -l ${PAGE} RESULT_VARIABLE result
                OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man --warnings -l ${PAGE} (${result}): ${warnings}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES SIGNALS "EXIT STATUS" EXAMPLES)
  if(NOT text MATCHES "\n${section}\n")
    message(FATAL_ERROR "${PAGE} has no ${section} section:\n${text}")
  endif()
endforeach()
string(FIND "${text}" " INFO ${NOTICE}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} does not show the line with ${NOTICE}:\n${text}")
endif()
