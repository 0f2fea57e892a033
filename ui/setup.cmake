# The setup menu: own address, static address or DHCP, key sound, language,
# version, factory reset.
target_sources(nk_firmware PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/setup_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup_reboot.cpp)

nk_add_unit_test(setup_menu_test ${CMAKE_CURRENT_LIST_DIR}/setup_menu_test.cpp)
