# Key scanner and joystick sampler.
target_sources(nk_firmware PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/joystick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/joystick_filter.cpp)

nk_add_unit_test(joystick_test ${CMAKE_CURRENT_LIST_DIR}/joystick_test.cpp)
nk_add_unit_test(keys_scan_test ${CMAKE_CURRENT_LIST_DIR}/keys_scan_test.cpp)
