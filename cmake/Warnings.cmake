# Warnings apply to the project's own targets only (not to third-party code).
add_library(vanrich_warnings INTERFACE)
target_compile_options(vanrich_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wnon-virtual-dtor>
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
if(DEFINED ENV{CI} OR VANRICH_WERROR)
  target_compile_options(vanrich_warnings INTERFACE -Werror)
endif()
