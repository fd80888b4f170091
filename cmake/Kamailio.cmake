# Kamailio for the real-peer tests (registrar, proxy, presence server):
# the program, its module folder and the registration tests' template, as
# compile definitions of the Kamailio test helper. Without Kamailio the
# program definition is empty and the tests that need it skip (CI counts a
# skip as a failure).
find_program(KAMAILIO_EXECUTABLE kamailio PATHS /usr/sbin /sbin)
if(NOT KAMAILIO_EXECUTABLE)
  set(KAMAILIO_EXECUTABLE "")
endif()
find_path(KAMAILIO_MODULE_DIR tm.so PATHS /usr/lib/x86_64-linux-gnu/kamailio/modules
  /usr/lib/aarch64-linux-gnu/kamailio/modules /usr/lib/kamailio/modules /usr/lib64/kamailio/modules
  NO_DEFAULT_PATH)
if(NOT KAMAILIO_MODULE_DIR)
  set(KAMAILIO_MODULE_DIR "")
endif()
function(vanrich_kamailio_definitions target scope)
  target_compile_definitions(${target} ${scope}
    VANSTACK_KAMAILIO="${KAMAILIO_EXECUTABLE}"
    VANSTACK_KAMAILIO_MODULES="${KAMAILIO_MODULE_DIR}/"
    VANSTACK_REGISTRAR_CFG="${PROJECT_SOURCE_DIR}/tests/integration/registrar/kamailio.cfg.in")
endfunction()
