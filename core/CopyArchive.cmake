# Copies the built-in model archive into the build tree when it changed; without an archive in the
# source tree it leaves an empty file, so that the library still links and creating the built-in
# engine fails cleanly. Usage: cmake -DSRC=<archive> -DDST=<copy> -P CopyArchive.cmake
if(EXISTS "${SRC}")
  file(COPY_FILE "${SRC}" "${DST}" ONLY_IF_DIFFERENT)
else()
  set(size -1)
  if(EXISTS "${DST}")
    file(SIZE "${DST}" size)
  endif()
  if(NOT size EQUAL 0)
    file(WRITE "${DST}" "")
  endif()
endif()
