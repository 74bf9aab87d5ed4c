# Compiles a target's C++ files in groups, each group one translation unit, so that the
# toolkit's and the test framework's headers are read and instantiated once per group instead
# of once per file. CMake's own unity build does the same but names each file by its absolute
# path, so another checkout of the same sources would compile a different text and miss the
# compiler cache; these groups name the files relative to the source folder.
#
#   vantelo_unity(TARGET GROUP-SIZE)
#
# The grouped files are kept from compiling on their own by a source property, which belongs
# to the folder, not the target: another target of the same folder must link this one rather
# than list the same files.
#
# A file that must stay on its own (file-local names that another file of the target uses too
# with another meaning) gets the source property SKIP_UNITY_BUILD_INCLUSION before the call.
option(VANTELO_UNITY "Compile each target's files in groups (faster from-scratch builds)" ON)

function(vantelo_unity target size)
  if(NOT VANTELO_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(target_source_dir ${target} SOURCE_DIR)
  set(grouped)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${target_source_dir})
    list(APPEND grouped ${path})
  endforeach()

  set(unity_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
  set(unity_files)
  set(content "")
  set(count 0)
  set(group 0)
  foreach(path IN LISTS grouped)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL size)
      file(CONFIGURE OUTPUT ${unity_dir}/group_${group}.cpp CONTENT "${content}")
      list(APPEND unity_files ${unity_dir}/group_${group}.cpp)
      set(content "")
      set(count 0)
      math(EXPR group "${group} + 1")
    endif()
  endforeach()
  if(count GREATER 0)
    file(CONFIGURE OUTPUT ${unity_dir}/group_${group}.cpp CONTENT "${content}")
    list(APPEND unity_files ${unity_dir}/group_${group}.cpp)
  endif()

  # The files stay in the target (for editors and for their headers' moc), compiled through
  # their group; the group's text finds them through the source folder on the include path.
  set_source_files_properties(${grouped} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${unity_files})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
