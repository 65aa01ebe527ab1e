# The PC-to-PC link's slave helper (corvan-link-slave): front end, link and
# mirror alone, started as a child process by the link's end-to-end tests and
# its benchmark. Built with whichever of them is built.
if(NOT TARGET corvan-link-slave)
  add_executable(corvan-link-slave ${CMAKE_CURRENT_LIST_DIR}/link_slave.cpp)
  target_link_libraries(corvan-link-slave PRIVATE corvan_diagnostics corvan_core platform_ui Qt6::Widgets)
  if(TARGET PCAN_USB)
    add_dependencies(corvan-link-slave PCAN_USB)
  endif()
endif()
