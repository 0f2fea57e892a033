# What the keys and the stick mean: the keymap, the key handlers and the
# stick operations (the panel's scanner and sampler call them).
target_sources(nk_firmware PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/keymap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/joystick_ops.cpp)

nk_add_unit_test(keys_test ${CMAKE_CURRENT_LIST_DIR}/keymap_test.cpp)
