# SPDX-License-Identifier: MIT
# Writes (or, with -DREMOVE=1, removes) the user's registry entry that puts the sample driver
# behind the name AddIn.Fiskolan: $XDG_DATA_HOME/zorvel/components (~/.local/share/...).
# The user's entries are looked up before the system's, so this one wins for this user.
set(progid AddIn.Fiskolan)
set(clsid "{7d3c9a20-41e6-4b8f-a5d2-0c9e8b7a6f15}")
if(DEFINED ENV{XDG_DATA_HOME} AND IS_ABSOLUTE "$ENV{XDG_DATA_HOME}")
  set(base "$ENV{XDG_DATA_HOME}")
elseif(DEFINED ENV{HOME})
  set(base "$ENV{HOME}/.local/share")
else()
  message(FATAL_ERROR "neither XDG_DATA_HOME nor HOME is set")
endif()
set(folder "${base}/zorvel/components")
set(entry "${folder}/${progid}.component")
if(REMOVE)
  file(REMOVE "${entry}")
  message(STATUS "removed ${entry}")
  return()
endif()
# The registry trusts only folders and files that no one else may write.
foreach(dir "${base}/zorvel" "${folder}")
  if(NOT IS_DIRECTORY "${dir}")
    file(MAKE_DIRECTORY "${dir}")
    file(CHMOD "${dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
file(WRITE "${entry}" "# The sample driver, registered for this user\nprogid=${progid}\nclsid=${clsid}\ninproc=${LIBRARY}\n")
file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
message(STATUS "registered ${LIBRARY} as ${progid} in ${entry}")
