# SPDX-License-Identifier: MIT
zorvel_add_fuzzer(devinfo SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzDevinfo.cpp
  LIBS zv_devinfo zv_fuzz_driver)
