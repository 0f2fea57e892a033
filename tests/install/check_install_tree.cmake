# Installs a build into an empty staging root and checks the tree: a device
# build gives exactly the device image (the firmware, libcorvix.so and the
# image's files, byte for byte), any other build installs nothing. A bench
# program, library or file in the tree fails the check, and so does a
# firmware linked with the bench backend.
#
#   cmake -DBUILD_DIR=... -DSTAGE=... -DIMAGE_DIR=... -DDEVICE=ON|OFF -P check_install_tree.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${STAGE}" --strip
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed (${rc})")
endif()

set(image_files etc/Version etc/save_onvif_dev etc/factory_defaults web/html/version_conf)
set(expected "")
if(DEVICE)
  set(expected usr usr/bin usr/bin/netkeyboard usr/lib usr/lib/libcorvix.so
               etc web web/html mnt mnt/mtd ${image_files})
endif()

file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE "${STAGE}" "${STAGE}/*")
set(problems "")
foreach(path IN LISTS found)
  if(NOT path IN_LIST expected)
    string(APPEND problems "\n  not part of the device image: ${path}")
  endif()
endforeach()
foreach(path IN LISTS expected)
  if(NOT path IN_LIST found)
    string(APPEND problems "\n  missing from the device image: ${path}")
  endif()
endforeach()

if(DEVICE AND NOT problems)
  foreach(path IN LISTS image_files)
    file(SHA256 "${STAGE}/${path}" installed)
    file(SHA256 "${IMAGE_DIR}/${path}" source)
    if(NOT installed STREQUAL source)
      string(APPEND problems "\n  ${path} differs from image/${path}")
    endif()
  endforeach()
  # The bench backend reads the keyboard's root and state folder from
  # NK_ROOT and NK_STATE and checks NK_HOST_NETNS; the device backend reads
  # none of them.
  file(STRINGS "${STAGE}/usr/bin/netkeyboard" bench_marks REGEX "NK_ROOT|NK_STATE|NK_HOST_NETNS")
  if(bench_marks)
    string(APPEND problems "\n  usr/bin/netkeyboard holds the bench backend (${bench_marks})")
  endif()
endif()

if(problems)
  message(FATAL_ERROR "install tree ${STAGE}:${problems}")
endif()
list(LENGTH found count)
message(STATUS "install tree ${STAGE}: ${count} entries, all of the device image")
