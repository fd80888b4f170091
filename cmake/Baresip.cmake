# baresip, a plain third-party SIP client, for the real-peer tests of
# pager-mode messaging: the program and its module folder as compile
# definitions of the baresip test helper. Without baresip the program
# definition is empty and the tests that need it skip (CI counts a skip as
# a failure).
find_program(BARESIP_EXECUTABLE baresip)
if(NOT BARESIP_EXECUTABLE)
  set(BARESIP_EXECUTABLE "")
endif()
find_path(BARESIP_MODULE_DIR menu.so PATHS /usr/lib/baresip/modules /usr/lib/x86_64-linux-gnu/baresip/modules
  /usr/lib/aarch64-linux-gnu/baresip/modules /usr/local/lib/baresip/modules NO_DEFAULT_PATH)
if(NOT BARESIP_MODULE_DIR)
  set(BARESIP_MODULE_DIR "")
endif()
function(vanrich_baresip_definitions target scope)
  target_compile_definitions(${target} ${scope}
    VANSTACK_BARESIP="${BARESIP_EXECUTABLE}"
    VANSTACK_BARESIP_MODULES="${BARESIP_MODULE_DIR}")
endfunction()
