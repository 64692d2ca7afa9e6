# vrdl_module(NAME name SOURCES ... [DEPS ...])
# One library per module; its public headers are included as "<module>/<file>.h"
# relative to the layer folder (support/, transport/, link/ ...).
function(vrdl_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(M_SOURCES)
    add_library(${M_NAME} STATIC ${M_SOURCES})
    target_include_directories(${M_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPS})
  else()
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/..)
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPS})
  endif()
endfunction()

# vrdl_test(NAME name SOURCES ... [DEPS ...] [LABELS ...])
# A GoogleTest program whose cases are registered with CTest one by one.
function(vrdl_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    VRDL_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    VRDL_TEST_SRC_DIR="${CMAKE_SOURCE_DIR}/tests")
  if(NOT T_LABELS)
    set(T_LABELS plain)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300)
endfunction()
