# Run by CPack before it packs: a program that holds a default password never goes into a package.
if(NOT CPACK_VANTREL_PASSWORD_HEADER OR NOT EXISTS "${CPACK_VANTREL_PASSWORD_HEADER}")
  return()
endif()
file(READ "${CPACK_VANTREL_PASSWORD_HEADER}" header)
if(NOT header MATCHES "kDefaultPasswordUtf8\\[\\] = \"\";")
  message(FATAL_ERROR "This build holds a default password, which a package would give to "
    "everyone who installs it. Configure with VANTREL_DEFAULT_PASSWORD set and empty "
    "(VANTREL_DEFAULT_PASSWORD= cmake -S . -B BUILD), build, then pack.")
endif()
