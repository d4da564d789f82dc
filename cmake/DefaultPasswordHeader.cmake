# Writes the default password into one private header of the build folder, and nowhere else.
#
# The value comes from the environment variable VANTREL_DEFAULT_PASSWORD at configure time (set
# but empty clears it), or else from -DVANTREL_DEFAULT_PASSWORD=... which is then dropped from the
# cache. The environment wins because a cache entry may be a stale one from an older build folder.
# Without either, the header of an earlier configure is kept, so re-configuring never loses it.
#
# The header sits in a directory only the owner may enter, made so before any content exists:
# the header is never reachable by another user, whatever the umask, even while being written.

function(vantrel_write_default_password_header header)
  set(value_given FALSE)
  if(DEFINED ENV{VANTREL_DEFAULT_PASSWORD})
    if(NOT "$CACHE{VANTREL_DEFAULT_PASSWORD}" STREQUAL "")
      message(STATUS "Default password: the environment's value wins over the cache's")
    endif()
    set(value "$ENV{VANTREL_DEFAULT_PASSWORD}")
    set(value_given TRUE)
  elseif(NOT "$CACHE{VANTREL_DEFAULT_PASSWORD}" STREQUAL "")
    set(value "$CACHE{VANTREL_DEFAULT_PASSWORD}")
    set(value_given TRUE)
  endif()
  unset(VANTREL_DEFAULT_PASSWORD CACHE)

  get_filename_component(directory "${header}" DIRECTORY)
  file(MAKE_DIRECTORY "${directory}")
  file(CHMOD "${directory}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

  if(NOT value_given)
    if(EXISTS "${header}")
      file(CHMOD "${header}" PERMISSIONS OWNER_READ OWNER_WRITE)
      message(STATUS "Default password: kept from an earlier configure")
      return()
    endif()
    set(value "")
  endif()
  if(value STREQUAL "")
    message(STATUS "Default password: empty")
  else()
    message(STATUS "Default password: given, kept in ${header}")
  endif()

  # Every byte as a \x escape: quotes, backslashes and non-ASCII text survive unchanged.
  string(HEX "${value}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(CONCAT content
    "// The default password of this build, UTF-8; private to the build folder, never shared.\n"
    "#pragma once\n"
    "\n"
    "inline constexpr char kDefaultPasswordUtf8[] = \"${escaped}\";\n")

  # An unchanged header keeps its time stamp, so re-configuring rebuilds nothing.
  if(EXISTS "${header}")
    file(READ "${header}" old_content)
    if(old_content STREQUAL content)
      file(CHMOD "${header}" PERMISSIONS OWNER_READ OWNER_WRITE)
      return()
    endif()
  endif()
  set(temporary "${header}.new")
  file(WRITE "${temporary}" "${content}")
  file(CHMOD "${temporary}" PERMISSIONS OWNER_READ OWNER_WRITE)
  file(RENAME "${temporary}" "${header}")
endfunction()
