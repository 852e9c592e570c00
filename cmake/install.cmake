# What an installed piclient needs besides the programs (whose install rules
# stand beside them): the man pages, compressed as Debian keeps them; the
# bash completion; the definitions pi0.c and pi1.c, which the client looks up
# in its working directory, so an installed user runs it from their folder;
# and the README and copyright.

# Where the definitions go, relative to the prefix and in full; the full one
# is what programs built here can take as their default folder.
set(PI_DEFINITIONS_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/piclient)
set(PI_DEFINITIONS_INSTALLED_DIR ${CMAKE_INSTALL_FULL_DATADIR}/piclient)

install(FILES ${PROJECT_SOURCE_DIR}/functions/pi0.c ${PROJECT_SOURCE_DIR}/functions/pi1.c
        DESTINATION ${PI_DEFINITIONS_INSTALL_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/copyright
              ${PROJECT_SOURCE_DIR}/docs/protocol.md ${PROJECT_SOURCE_DIR}/docs/report-format.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(pi_programs)
if(PI_CLIENT)
  list(APPEND pi_programs piclient)
endif()
if(PI_SERVER)
  list(APPEND pi_programs piserver)
endif()
if(PI_SUITE)
  list(APPEND pi_programs pisuite)
endif()

# The man pages are configured into the build folder first, so that a page
# can name what this build installs (@PI_DEFINITIONS_INSTALLED_DIR@, the
# definitions folder under this prefix); `man -l build/man/NAME.1` shows one.
find_program(PI_GZIP gzip)
set(pi_man_files)
foreach(program ${pi_programs})
  set(page ${program}.1)
  set(configured ${CMAKE_BINARY_DIR}/man/${page})
  configure_file(${PROJECT_SOURCE_DIR}/docs/${page} ${configured} @ONLY)
  if(PI_GZIP)
    # -n leaves name and time out, so the same page gives the same bytes.
    set(packed ${configured}.gz)
    add_custom_command(OUTPUT ${packed}
                       COMMAND ${PI_GZIP} -9n -c ${configured} > ${packed}
                       DEPENDS ${configured} VERBATIM)
    list(APPEND pi_man_files ${packed})
  else()
    list(APPEND pi_man_files ${configured})
  endif()
endforeach()
if(pi_man_files)
  add_custom_target(man_pages ALL DEPENDS ${pi_man_files})
  install(FILES ${pi_man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# One completion script serves the three programs; bash-completion looks a
# command's completion up under the command's name, so it is installed once
# under each name.
foreach(program ${pi_programs})
  install(FILES ${PROJECT_SOURCE_DIR}/completions/pi.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()
