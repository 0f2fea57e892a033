# Screen states, text entry, Enter and Escape.
target_sources(nk_firmware PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ui_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_timer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen_table.cpp)

nk_add_unit_test(ui_state_test ${CMAKE_CURRENT_LIST_DIR}/ui_state_test.cpp)
nk_add_unit_test(screen_table_test ${CMAKE_CURRENT_LIST_DIR}/screen_table_test.cpp)
