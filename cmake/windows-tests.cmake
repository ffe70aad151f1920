# The unit suite built for Windows: one test program, orvane_unit_tests.exe, over the product's
# code as the Windows program compiles it, with the simulated desktop in-process.
# scripts/test-windows runs it under Wine. GoogleTest and GoogleMock: windows_gmock (CMakeLists).
#
# Left out here, by file, because they cannot compile or run on Windows (the reasons are in
# scripts/test-windows's header): what drives the simulated desktop's daemon over its Unix
# socket or starts the Linux programs.
set(ORVANE_WINDOWS_UNIT_EXCLUDED
  # the simulated desktop's daemon, reached over its Unix socket
  simdesk/daemon_test.cpp simdesk/two_process_test.cpp send/two_process_test.cpp
  source/two_process_reader_test.cpp platform/sim_com_daemon_test.cpp
  # the admin-server double (a Linux program) and its certificates (the openssl command)
  app/admin/admin_client_test.cpp app/admin/approved_profile_pull_test.cpp
  app/web/audit_uploader_test.cpp app/web/profile_admin_test.cpp
  # libraries loaded at run time: the Linux admin link's libcurl (Windows uses WinHTTP)
  platform/shared_library_test.cpp
  # a client of the console's HTTP server over POSIX sockets (the console smoke test drives the
  # server under Wine)
  app/web/http_server_test.cpp
  # shell scripts stand in for the watcher process
  app/watch/controller_test.cpp app/web/watch_control_test.cpp
  # Linux's own implementations (process control, the key-file secret protection, the home
  # folder from the password database) and a test that only kills forked writers; files that
  # mix forking tests with others are compiled, the forking tests left out by name
  app/state/killed_writers_test.cpp platform/secret_protection_test.cpp
  platform/process_control_test.cpp platform/home_dir_test.cpp app/state/paths_account_test.cpp
  platform/descriptor_use_test.cpp
)

file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*.cpp)
list(FILTER _sources EXCLUDE REGEX "/tests/(e2e|compile|win32)/")
foreach(excluded ${ORVANE_WINDOWS_UNIT_EXCLUDED})
  list(REMOVE_ITEM _sources ${PROJECT_SOURCE_DIR}/tests/${excluded})
endforeach()
add_executable(orvane_unit_tests ${_sources} ${ORVANE_UNICODE_AGES})
target_include_directories(orvane_unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(orvane_unit_tests PRIVATE orvane_simdesk windows_gmock)
# The few POSIX calls the tests' own set-up makes (a shim included before every test source),
# and a fork that always fails.
target_include_directories(orvane_unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/win32/posix)
target_compile_options(orvane_unit_tests PRIVATE -O1)
if(ORVANE_PCH)
  orvane_precompile(orvane_unit_tests "${PROJECT_SOURCE_DIR}/tests/win32/posix_shim.h"
                    <gtest/gtest.h> <gmock/gmock.h> <regex>)
else()
  target_compile_options(orvane_unit_tests PRIVATE
                         -include ${PROJECT_SOURCE_DIR}/tests/win32/posix_shim.h)
endif()
# Under Wine the build machine's root is drive Z:.
target_compile_definitions(orvane_unit_tests PRIVATE
  ORVANE_TEST_DATA_DIR="Z:${PROJECT_SOURCE_DIR}/tests/data"
  ORVANE_BINARY_DIR="Z:${PROJECT_BINARY_DIR}")
# The console's tests serve the page files from beside the build.
add_dependencies(orvane_unit_tests orvane_web_assets)
