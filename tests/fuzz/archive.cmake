# SPDX-License-Identifier: MIT
# The archive's manifest reader (its sources built into the target, so the fuzzer sees them).
zorvel_add_fuzzer(manifest SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzManifest.cpp
  ${PROJECT_SOURCE_DIR}/archive/Manifest.cpp ${PROJECT_SOURCE_DIR}/archive/Files.cpp
  ${PROJECT_SOURCE_DIR}/archive/Sha256.cpp LIBS nlohmann_json::nlohmann_json zv_files)
# Those sources are built into the target itself, so it shows their headers as its own.
zorvel_rooms(fuzz_manifest archive/Manifest.h archive/Files.h archive/Sha256.h reports/ValueLines.h)
