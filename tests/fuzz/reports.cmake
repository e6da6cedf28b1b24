# SPDX-License-Identifier: MIT
zorvel_add_fuzzer(fragments SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzFragments.cpp LIBS zv_reports)
zorvel_add_fuzzer(readers SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzReaders.cpp
  LIBS zv_reports zv_fuzz_driver)
zorvel_add_fuzzer(decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzDecode.cpp LIBS zv_reportdata)
