# Makes the version header and the two manifests in LORN_GENERATED_DIR from
# the project's version, the target's architecture and LORN_COMPANY_NAME.
set(LORN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${LORN_GENERATED_DIR})

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(LORN_MANIFEST_ARCH amd64)
else()
  set(LORN_MANIFEST_ARCH x86)
endif()

# The company name as GBK bytes, each written as \xNN: the resource compiler
# reads the scripts in code page 936.
set(LORN_COMPANY_NAME_RC "")
if(NOT LORN_COMPANY_NAME STREQUAL "")
  set(utf8_file ${LORN_GENERATED_DIR}/company.utf8)
  set(gbk_file ${LORN_GENERATED_DIR}/company.gbk)
  file(WRITE ${utf8_file} "${LORN_COMPANY_NAME}")
  execute_process(COMMAND iconv -f UTF-8 -t GBK ${utf8_file}
                  OUTPUT_FILE ${gbk_file} RESULT_VARIABLE iconv_result ERROR_QUIET)
  if(NOT iconv_result EQUAL 0)
    message(FATAL_ERROR "LORN_COMPANY_NAME has characters that GBK cannot hold: ${LORN_COMPANY_NAME}")
  endif()
  file(READ ${gbk_file} gbk_hex HEX)
  string(REGEX REPLACE "(..)" "\\\\x\\1" LORN_COMPANY_NAME_RC "${gbk_hex}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/../res/Version.h.in ${LORN_GENERATED_DIR}/Version.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/../res/launcher.manifest.in
               ${LORN_GENERATED_DIR}/launcher.manifest @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/../tools/lorntool/lorntool.manifest.in
               ${LORN_GENERATED_DIR}/lorntool.manifest @ONLY)
