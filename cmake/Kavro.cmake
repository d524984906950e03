# Helpers every folder uses, so each CMakeLists.txt states only what is its own:
# its kind, its sources and the targets it depends on.

set(KAVRO_SRC_ROOT ${PROJECT_SOURCE_DIR}/src)

# Globbed folders gain files between builds, and AUTOMOC does not notice a new header of an
# existing target by itself (its step depends only on the files it read last time). When a
# target's list of sources changes, its moc time stamp is dropped so the step runs again.
function(kavro_track_sources target)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
  string(REPLACE ";" "\n" content "${ARGN}")
  set(old "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${list_file} "${content}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

# kavro_library(<target> [SHARED|STATIC|MODULE] [OUTPUT_NAME <name>]
#               [SOURCES <files>...]   (default: every .cpp/.h/.qrc in the calling folder)
#               [PUBLIC <deps>...] [PRIVATE <deps>...])
function(kavro_library target)
  cmake_parse_arguments(ARG "SHARED;STATIC;MODULE" "OUTPUT_NAME" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
      ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  endif()
  list(FILTER sources EXCLUDE REGEX "/moc_|_autogen/")
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.(cpp|c)$")
  if(NOT compiled)
    message(STATUS "${target}: no sources yet, target not created")
    return()
  endif()
  if(ARG_SHARED)
    add_library(${target} SHARED ${sources})
  elseif(ARG_MODULE)
    # Loaded with dlopen when first needed; it belongs to the layer of the code it holds.
    add_library(${target} MODULE ${sources})
  else()
    add_library(${target} STATIC ${sources})
  endif()
  kavro_track_sources(${target} ${sources})
  set_property(GLOBAL APPEND PROPERTY KAVRO_LIBRARIES ${target})
  target_include_directories(${target} PUBLIC ${KAVRO_SRC_ROOT})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
endfunction()

# kavro_test(<name> LABELS <labels>... [SOURCES <files>...] [LIBS <deps>...]
#            [X11] [DBUS] [TIMEOUT <seconds>] [QPA <platform spec>])
# One GoogleTest executable; every test case becomes a CTest test with the given labels.
# Plain tests run on Qt's offscreen platform; X11 tests run on the Xvfb display that
# scripts/test starts, one at a time; DBUS tests run inside their own session bus. QPA replaces
# the offscreen platform spec, e.g. "offscreen:configfile=<screens.json>" for several screens.
function(kavro_test name)
  cmake_parse_arguments(ARG "X11;DBUS" "TIMEOUT;QPA" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # Instrumented code runs several times slower.
  set(discovery_timeout 60)
  if(KAVRO_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
    set(discovery_timeout 240)
  endif()
  # The platform and the fixture folder reach the test's main() compiled in, so the program
  # behaves the same whether ctest or a developer starts it.
  if(ARG_X11)
    set(qpa xcb)
  elseif(ARG_QPA)
    set(qpa ${ARG_QPA})
  else()
    set(qpa offscreen)
  endif()
  set(config_cpp ${CMAKE_CURRENT_BINARY_DIR}/${name}_config.cpp)
  file(CONFIGURE OUTPUT ${config_cpp} CONTENT
"extern const char* const kavroTestPlatform = \"${qpa}\";
extern const char* const kavroTestSourceDir = \"${PROJECT_SOURCE_DIR}/tests\";
")
  add_executable(${name} ${ARG_SOURCES} ${config_cpp} ${KAVRO_PROGRAM_SOURCES})
  kavro_track_sources(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kavro_testsupport ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The discovery script flattens list values, so a second label would become a property
  # name and swallow the properties after it: several labels are set once the tests are known.
  list(LENGTH ARG_LABELS label_count)
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(label_count EQUAL 1)
    list(APPEND props LABELS ${ARG_LABELS})
  endif()
  if(ARG_X11)
    list(APPEND props RESOURCE_LOCK x11display)
  endif()
  if(ARG_DBUS)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "dbus-run-session;--")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${discovery_timeout}
    PROPERTIES ${props})
  if(label_count GREATER 1)
    set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(CONFIGURE OUTPUT ${labels_script} @ONLY CONTENT
"if(${name}_TESTS)
  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
  endif()
endfunction()

# kavro_tests_by_display(<prefix> LABELS <labels>... [LIBS <deps>...] [QPA <spec>]
#                        [X11_LABELS <labels>...] [X11_TIMEOUT <seconds>]):
# the folder's *X11Test.cpp files become <prefix>_x11_tests on the real X server, the other
# .cpp files <prefix>_tests on the offscreen platform (QPA, when given).
function(kavro_tests_by_display prefix)
  cmake_parse_arguments(ARG "" "QPA;X11_TIMEOUT" "LABELS;LIBS;X11_LABELS" ${ARGN})
  file(GLOB x11_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*X11Test.cpp)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(x11_sources)
    list(REMOVE_ITEM sources ${x11_sources})
    set(x11_args LABELS ${ARG_LABELS} ${ARG_X11_LABELS} SOURCES ${x11_sources} LIBS ${ARG_LIBS})
    if(ARG_X11_TIMEOUT)
      list(APPEND x11_args TIMEOUT ${ARG_X11_TIMEOUT})
    endif()
    kavro_test(${prefix}_x11_tests X11 ${x11_args})
  endif()
  set(args LABELS ${ARG_LABELS} SOURCES ${sources} LIBS ${ARG_LIBS})
  if(ARG_QPA)
    list(APPEND args QPA ${ARG_QPA})
  endif()
  kavro_test(${prefix}_tests ${args})
endfunction()

# kavro_bench(<name> [SOURCES <files>...] [LIBS <deps>...] [TIMEOUT <seconds>] [PROCESSORS <n>]):
# a benchmark program in bench/. It is also a test (label bench): run once with
# KAVRO_BENCH_BRIEF=1, each of its roads once, it must end on its own and exit 0, which it
# does only when it measured something. The test judges that, never speed, so the timeout is
# generous for a busy machine; PROCESSORS tells ctest what a run keeps busy (a bench that starts
# the program and X servers of its own).
function(kavro_bench name)
  cmake_parse_arguments(ARG "" "TIMEOUT;PROCESSORS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${KAVRO_SRC_ROOT} ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(${name} platform_codecs)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  if(KAVRO_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
  endif()
  add_test(NAME bench.${name} COMMAND ${name})
  set_tests_properties(bench.${name} PROPERTIES
    LABELS bench
    ENVIRONMENT "KAVRO_BENCH_BRIEF=1"
    TIMEOUT ${ARG_TIMEOUT}
    PROCESSORS ${ARG_PROCESSORS})
endfunction()

# Adds each listed folder that has a CMakeLists.txt of its own.
# Writes each of our libraries with the targets it links (public and private), one line
# each: "<library>: <dependency>...". The layering test reads it.
function(kavro_write_library_graph path)
  get_property(libraries GLOBAL PROPERTY KAVRO_LIBRARIES)
  set(text "")
  foreach(lib ${libraries})
    get_target_property(deps ${lib} LINK_LIBRARIES)
    if(NOT deps)
      set(deps "")
    endif()
    string(REPLACE ";" " " deps "${deps}")
    string(APPEND text "${lib}: ${deps}\n")
  endforeach()
  file(WRITE ${path} "${text}")
endfunction()

function(kavro_add_folders)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
