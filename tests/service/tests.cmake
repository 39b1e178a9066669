# Service client: encoders and parsers without a network, then requests and
# transfers against the stand-in service on loopback.
lumora_test(NAME service_unit_tests LINK lumora_service
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/params_test.cpp ${CMAKE_CURRENT_LIST_DIR}/parse_test.cpp
  LABELS service)
lumora_test(NAME service_tests LINK lumora_service
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/requests_test.cpp ${CMAKE_CURRENT_LIST_DIR}/download_test.cpp
  SERVICE LABELS service)
if(WIN32)
  # The module's string table, so the error texts read in-process.
  target_sources(service_unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/src/plugin/lumora.rc)
  target_sources(service_tests PRIVATE ${CMAKE_SOURCE_DIR}/src/plugin/lumora.rc)
  # The resource script alone sees the plug-in's folders (its dialogs and texts).
  foreach(t service_unit_tests service_tests)
    target_include_directories(${t} PRIVATE $<$<COMPILE_LANGUAGE:RC>:${CMAKE_BINARY_DIR}/layers/plugin>)
  endforeach()
endif()

# The module loaded by the stand-in host requests and parses a real page.
lumora_add_test(NAME service_host_page
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/host_page_test.py ${LUMORA_HOST_ARGS}
  SERVICE ${LUMORA_HOST_WINE} LABELS service host)

# Hostile answers and non-ASCII text through the module in the stand-in host:
# a file name with a NUL and "\..\.." stays in the image folder; a search text
# and a user name reach the service as UTF-8.
lumora_add_test(NAME service_hostile_host
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/hostile_host_test.py ${LUMORA_HOST_ARGS}
  SERVICE ${LUMORA_HOST_WINE} LABELS service host TIMEOUT 300)

# TLS with certificates openssl makes for the run, on both builds: untrusted
# servers are refused; a server signed by the run's CA is accepted (under
# wine the CA is trusted in a private mount namespace, with a wine prefix and
# server of the test's own); https never redirects to http; an unknown CA, a
# wrong name and an expired certificate each name their cause in the log.
lumora_add_test(NAME service_tls_host
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tls_host_test.py ${LUMORA_HOST_ARGS}
  ${LUMORA_HOST_WINE} LABELS service host TIMEOUT 300)
# Both programs' sources define a helper of the same name in their own
# unnamed namespaces: compiled apart, not as one unit.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/download_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
