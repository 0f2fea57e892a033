# What the keys and the stick mean: the keymap, the key handlers and the
# stick operations (the panel's scanner and sampler call them).
target_sources(nk_firmware PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/keymap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/joystick_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ptz_commands.cpp)

nk_add_unit_test(keys_test ${CMAKE_CURRENT_LIST_DIR}/keymap_test.cpp)
nk_add_unit_test(ptz_commands_test ${CMAKE_CURRENT_LIST_DIR}/ptz_commands_test.cpp)
