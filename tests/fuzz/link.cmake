# SPDX-License-Identifier: MIT
zorvel_add_fuzzer(link SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzLink.cpp
  LIBS zv_fiskolan_transport zv_emulator)
