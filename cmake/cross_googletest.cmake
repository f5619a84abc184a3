# GoogleTest for the Windows build. Debian ships GoogleTest's sources (package googletest)
# but no mingw-w64 build of it: the first configuration builds those sources with this
# build's own toolchain and installs them into the build tree, and find_package takes them
# from there like any installed package (GTest::gtest, GTest::gtest_main).
find_path(QUORVEL_GOOGLETEST_SOURCE_DIR NAMES googletest/include/gtest/gtest.h
          PATHS /usr/src/googletest NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
          DOC "GoogleTest's sources (Debian package googletest)")
if(NOT QUORVEL_GOOGLETEST_SOURCE_DIR)
  message(FATAL_ERROR "GoogleTest's sources are missing: install the package googletest "
                      "(tools/install-deps), or set QUORVEL_GOOGLETEST_SOURCE_DIR")
endif()

set(prefix ${CMAKE_BINARY_DIR}/googletest)
if(NOT EXISTS ${prefix}/lib/cmake/GTest/GTestConfig.cmake)
  message(STATUS "Building GoogleTest for Windows from ${QUORVEL_GOOGLETEST_SOURCE_DIR}")
  foreach(step
      "-S;${QUORVEL_GOOGLETEST_SOURCE_DIR};-B;${prefix}-build;-G;${CMAKE_GENERATOR};-DCMAKE_BUILD_TYPE=Release;-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE};-DCMAKE_INSTALL_PREFIX=${prefix};-DBUILD_GMOCK=OFF;-Dgtest_disable_pthreads=OFF"
      "--build;${prefix}-build"
      "--install;${prefix}-build")
    execute_process(COMMAND ${CMAKE_COMMAND} ${step} RESULT_VARIABLE result OUTPUT_QUIET)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "Building GoogleTest for Windows failed (cmake ${step})")
    endif()
  endforeach()
endif()
find_package(GTest CONFIG REQUIRED PATHS ${prefix} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
