# Writes OUT, the source of the revision that `vrdl --version` prints: the
# git revision of SOURCE_DIR as it is now (empty when the sources are no
# checkout or GIT is empty). Run at every build, so that a new commit shows
# without a new configure; OUT is rewritten only when the text changes, so
# that an unchanged checkout rebuilds nothing.
set(revision "")
if(GIT)
  execute_process(COMMAND "${GIT}" describe --always --dirty
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0)
    set(revision "")
  endif()
endif()
set(text "// Written at build time by host/revision.cmake.\n#include \"host/revision.h\"\n\nconst char* vrdl::source_revision() { return \"${revision}\"; }\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
