# SPDX-License-Identifier: MIT
# The emulated register's command parser and scenario reader, the driver's link client, and
# the device dump with the range query.
zorvel_add_fuzzer(emulator SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzEmulator.cpp LIBS zv_emulator)
zorvel_add_fuzzer(scenario SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzScenario.cpp LIBS zv_emulator)
zorvel_add_fuzzer(linkclient SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzLinkClient.cpp
  LIBS zv_fiskolan_transport)
zorvel_add_fuzzer(dump SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzDump.cpp
  LIBS zv_devinfo zv_reports zv_fuzz_driver)
# Seeds from the emulated register: make_fuzz_corpus tests/fuzz/corpus (not a fuzz target).
add_executable(make_fuzz_corpus ${CMAKE_CURRENT_LIST_DIR}/MakeCorpus.cpp)
target_link_libraries(make_fuzz_corpus PRIVATE zv_emulator zv_fiskolan_transport zv_reports)
# The driver component's members on replies the register never gives.
zorvel_add_fuzzer(driver SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzDriver.cpp
  LIBS zv_fiskolan_core zv_driver zv_emulator)
# The take-report workflow as a whole on scripted replies.
zorvel_add_fuzzer(takereport SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzTakeReport.cpp
  LIBS zv_reports zv_devinfo zv_fuzz_driver)
