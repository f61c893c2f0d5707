# Read by cpack before it packs: the times it stamps are SOURCE_DATE_EPOCH's,
# the release's date unless the environment gives one.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_LEXICUT_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_LEXICUT_SOURCE_DATE_EPOCH}")
endif()
