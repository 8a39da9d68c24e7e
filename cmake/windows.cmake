# The Windows build's tests, cross-built with mingw-w64 (cmake/mingw-w64.cmake)
# beside the core's rooms and LZSSDLL.DLL, and run through Wine. The front
# ends and the toolkit are Qt's and stay in the Linux build; so does the
# number store, whose lock is flock.
if(UPLOAD_TESTS)
  enable_testing()
  # Debian's GoogleTest source, built here with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
  # Every run of a test program, its discovery too, has the build tree's own
  # Wine prefix (tools/windows.sh makes it) and no Wine chatter on stderr.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all
    ${CMAKE_CROSSCOMPILING_EMULATOR})
  add_subdirectory(tests/windows)
  # The serial component on COM ports mapped to the simulated loader's lines.
  add_subdirectory(tests/comm32/win32)
  # The console program, simple-upload.com: its command line, and whole runs.
  add_subdirectory(tests/app/win32)
  # The window as a native dialog, shown under Xvfb, on such a port.
  add_subdirectory(tests/window/win32)
  # The package: the zip and setup.exe made, installed, run and removed.
  add_subdirectory(tests/package/win32)
endif()
