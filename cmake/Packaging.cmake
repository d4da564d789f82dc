# The two Debian packages that `cpack -G DEB` makes from the installed files.
set(CPACK_PACKAGE_NAME "vantrel")
set(CPACK_PACKAGE_VENDOR "Vantrel")
set(CPACK_PACKAGE_CONTACT "Vantrel developers <vantrel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Monitor for InterBase-compatible servers: databases and attached users")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop window (vantrel), a command for scripts and monitoring systems\n(vantrel-snapshot) and a Prometheus exporter (vantrel-exporter, with a\nsystemd unit installed disabled) that show a server's version,\nconfiguration, attached databases and their users.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "database")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VANTREL_WEB_ADDRESS}")
# Two packages: the headless programs (vantrel-snapshot, vantrel-exporter and its units) for a
# database server, needing no Qt GUI library, and the window. The client library is loaded at run
# time, so no linker-derived list would name it; the Qt platform plugins are loaded at run time
# too.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL headless)
set(CPACK_DEBIAN_HEADLESS_PACKAGE_NAME "vantrel-headless")
set(CPACK_COMPONENT_HEADLESS_DESCRIPTION
    "Monitor for InterBase-compatible servers, without a window\nvantrel-snapshot, a command for scripts and monitoring systems, and\nvantrel-exporter, a Prometheus exporter with systemd units installed disabled.")
set(headless_depends "libfbclient2, libqt6core6 (>= 6.4)")
if(VANTREL_BUILD_EXPORTER)
  string(APPEND headless_depends ", libmicrohttpd12, libgnutls30, libyaml-cpp0.7, libcrypt1")
endif()
set(CPACK_DEBIAN_HEADLESS_PACKAGE_DEPENDS "${headless_depends}, libc6, libstdc++6")
if(VANTREL_BUILD_APP)
  list(APPEND CPACK_COMPONENTS_ALL window)
  set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME "vantrel")
  set(CPACK_COMPONENT_WINDOW_DESCRIPTION
      "Monitor for InterBase-compatible servers: the window\nA desktop window that shows a server's version, configuration, attached\ndatabases and their users.")
  set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS
      "libfbclient2, libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), qt6-qpa-plugins (>= 6.4), libc6, libstdc++6")
endif()
# The service's options are the administrator's: an upgrade keeps their changes.
file(WRITE ${PROJECT_BINARY_DIR}/debian-headless/conffiles "/etc/default/vantrel-exporter\n")
set(CPACK_DEBIAN_HEADLESS_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-headless/conffiles)
# The window's build may hold a default password; packing refuses such a build.
set(CPACK_VANTREL_PASSWORD_HEADER "${PROJECT_BINARY_DIR}/app/private/DefaultPassword.h")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/PackageWithoutPassword.cmake")
include(CPack)

# The manual pages: the headless programs' made from their own --help at build time, with the
# sections their help cannot hold appended; the window's written by hand.
if(NOT CMAKE_CROSSCOMPILING)
  set(man_dir ${PROJECT_BINARY_DIR}/man)
  set(man_pages)
  foreach(entry "vantrel-snapshot|one snapshot of an InterBase-compatible server"
                "vantrel-exporter|Prometheus exporter for InterBase-compatible servers")
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} program)
    math(EXPR after "${bar} + 1")
    string(SUBSTRING "${entry}" ${after} -1 summary)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(extra ${PROJECT_SOURCE_DIR}/docs/man/${program}.extra)
    add_custom_command(OUTPUT ${man_dir}/${program}.1
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/help-to-man.sh $<TARGET_FILE:${program}> ${program}
              "${summary}" ${extra} ${man_dir}/${program}.1 ${PROJECT_VERSION}
      DEPENDS ${program} ${extra} ${PROJECT_SOURCE_DIR}/scripts/help-to-man.sh
      COMMENT "Manual page of ${program}")
    list(APPEND man_pages ${man_dir}/${program}.1)
    install(FILES ${man_dir}/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT headless)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  if(VANTREL_BUILD_APP)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/man/vantrel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT window)
  endif()
endif()
