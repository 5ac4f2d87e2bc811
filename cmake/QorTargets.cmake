# Helpers shared by every component's CMakeLists.txt.

set(QOR_TEST_VECTORS "${CMAKE_SOURCE_DIR}/../shared/test-vectors" CACHE PATH
  "Folder of the published test vectors, read in place")
# A git worktree kept one folder further down reads the same published folder.
if(NOT EXISTS "${QOR_TEST_VECTORS}" AND EXISTS "${CMAKE_SOURCE_DIR}/../../shared/test-vectors")
  set(QOR_TEST_VECTORS "${CMAKE_SOURCE_DIR}/../../shared/test-vectors" CACHE PATH
    "Folder of the published test vectors, read in place" FORCE)
endif()

# Adds every folder below ROOT that holds a CMakeLists.txt, outermost first.
# A folder's own CMakeLists.txt never adds its children.
function(qor_add_subdirectories root)
  file(GLOB_RECURSE lists RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(dir ${l} DIRECTORY)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
  endforeach()
endfunction()

function(qor_warnings target)
  # GCC 12 misreports Asio coroutine frames as mismatched new/delete.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers
    -Wno-mismatched-new-delete)
endfunction()

# qor_library(NAME [DEPS targets...] [SOURCES files...])
# A static library of every .cpp in the calling folder (or SOURCES), with headers
# beside the sources, included as "<folder below lib/ or src/>/<file>.h".
function(qor_library name)
  cmake_parse_arguments(A "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/lib ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC tl::expected ${A_DEPS})
  qor_warnings(${name})
endfunction()

# qor_test(NAME [DEPS targets...]): one GoogleTest binary of every .cpp in the
# calling folder, registered with CTest.
function(qor_test name)
  cmake_parse_arguments(A "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QOR_TEST_VECTORS="${QOR_TEST_VECTORS}" QOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  qor_warnings(${name})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# qor_benchmark(NAME [DEPS targets...])
function(qor_benchmark name)
  cmake_parse_arguments(A "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  qor_warnings(${name})
endfunction()
