# Presets, tours and patterns: the command keys, their Enter branches, the
# tour editor and the refreshes of the connection sequence.
target_sources(nk_firmware PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/command_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preset_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tour_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tour_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pattern_keys.cpp)
