# Camera registry, search and connection.
target_sources(nk_firmware PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_ui.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect.cpp)

if(NK_BUILD_TESTS AND NK_BUILD_BENCH)
  nk_add_unit_test(registry_test ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp
    ${CMAKE_SOURCE_DIR}/onvif/camera_fixture.cpp)
  add_dependencies(registry_test nk-camera)
  target_compile_definitions(registry_test PRIVATE NK_CAMERA_EXE="$<TARGET_FILE:nk-camera>")
endif()
