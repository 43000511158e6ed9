# For the build-time generators run with `cmake -P`: writes CONTENT to PATH only when the file
# does not already hold it, since rewriting an unchanged file would rebuild its library for nothing.
function(write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" previous)
    if(previous STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()
