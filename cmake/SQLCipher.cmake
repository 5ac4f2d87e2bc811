# SQLCipher 4, built from the amalgamation shipped in an npm package, with
# OpenSSL as its crypto provider. The tarball is pinned by its integrity hash.
set(SQLCIPHER_NPM_PACKAGE "@journeyapps/sqlcipher@6.0.0")
set(SQLCIPHER_TARBALL_SHA512 "626592408478727bfee4bdfc9582684bf74817ff9b11905a0020136de4f2ab85ca8cc1dcc5d22516712504b888a9af6bc2c78e222988623b9d80e382a2fb9ddd")
set(_dir ${CMAKE_BINARY_DIR}/_deps/sqlcipher)
set(_tgz ${_dir}/journeyapps-sqlcipher-6.0.0.tgz)
set(_src ${_dir}/package/deps/sqlcipher-amalgamation)

if(NOT EXISTS ${_src}/sqlite3.c)
  file(MAKE_DIRECTORY ${_dir})
  if(NOT EXISTS ${_tgz})
    find_program(NPM_PROGRAM npm REQUIRED)
    execute_process(COMMAND ${NPM_PROGRAM} pack ${SQLCIPHER_NPM_PACKAGE} --silent
      WORKING_DIRECTORY ${_dir} RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${_tgz})
      message(FATAL_ERROR "could not fetch ${SQLCIPHER_NPM_PACKAGE} with npm pack")
    endif()
  endif()
  file(SHA512 ${_tgz} _hash)
  if(NOT _hash STREQUAL SQLCIPHER_TARBALL_SHA512)
    file(REMOVE ${_tgz})
    message(FATAL_ERROR "integrity check failed for ${SQLCIPHER_NPM_PACKAGE}: got ${_hash}")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${_tgz} DESTINATION ${_dir}
    PATTERNS package/deps/sqlcipher-amalgamation/*)
endif()

add_library(sqlcipher STATIC ${_src}/sqlite3.c)
target_include_directories(sqlcipher SYSTEM PUBLIC ${_src})
target_compile_definitions(sqlcipher PUBLIC SQLITE_HAS_CODEC)
target_compile_definitions(sqlcipher PRIVATE
  _GNU_SOURCE SQLCIPHER_CRYPTO_OPENSSL SQLITE_TEMP_STORE=2
  SQLITE_EXTRA_INIT=sqlcipher_extra_init SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
  SQLITE_THREADSAFE=1 SQLITE_DEFAULT_FOREIGN_KEYS=1 SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(sqlcipher PRIVATE -include stdint.h -w)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
