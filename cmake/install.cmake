# What an installed piclient needs besides the programs (whose install rules
# stand beside them): the man pages, compressed as Debian keeps them; the
# definitions pi0.c and pi1.c, which the client looks up in its working
# directory, so an installed user runs it from their folder; and the README
# and copyright.

# Where the definitions go, relative to the prefix and in full; the full one
# is what programs built here can take as their default folder.
set(PI_DEFINITIONS_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/piclient)
set(PI_DEFINITIONS_INSTALLED_DIR ${CMAKE_INSTALL_FULL_DATADIR}/piclient)

install(FILES ${PROJECT_SOURCE_DIR}/functions/pi0.c ${PROJECT_SOURCE_DIR}/functions/pi1.c
        DESTINATION ${PI_DEFINITIONS_INSTALL_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(pi_man_pages)
if(PI_CLIENT)
  list(APPEND pi_man_pages piclient.1)
endif()
if(PI_SERVER)
  list(APPEND pi_man_pages piserver.1)
endif()
if(PI_SUITE)
  list(APPEND pi_man_pages pisuite.1)
endif()
find_program(PI_GZIP gzip)
set(pi_man_files)
foreach(page ${pi_man_pages})
  set(source ${PROJECT_SOURCE_DIR}/docs/${page})
  if(PI_GZIP)
    # -n leaves name and time out, so the same page gives the same bytes.
    set(packed ${CMAKE_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${packed}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                       COMMAND ${PI_GZIP} -9n -c ${source} > ${packed}
                       DEPENDS ${source} VERBATIM)
    list(APPEND pi_man_files ${packed})
  else()
    list(APPEND pi_man_files ${source})
  endif()
endforeach()
if(pi_man_files)
  add_custom_target(man_pages ALL DEPENDS ${pi_man_files})
  install(FILES ${pi_man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
