# The fleet: qz's JSON Lines and output files through the real qz, and the path of its
# files into a two-shard ClickHouse cluster (fleet/). Each cluster test starts a cluster of
# its own in this tree, on ports its folder picks, and stops it; fleet_servers_stopped
# then fails if any server of this tree's clusters still runs.
set(_fleet_tests ${CMAKE_CURRENT_SOURCE_DIR}/fleet)
set(_fleet_work ${CMAKE_BINARY_DIR}/fleet)

add_test(NAME fleet_qz COMMAND python3 ${_fleet_tests}/qz_output_test.py ${CMAKE_BINARY_DIR}/bin ${QZ_FLAVOUR}
                               ${CMAKE_BINARY_DIR}/wineprefix-fleet ${_fleet_work}/qz)
set_tests_properties(fleet_qz PROPERTIES TIMEOUT 600
                     ENVIRONMENT "QZ_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-fleet;QZ_WINEARCH=win64")

# The fleet's machines are varied copies of real runs in three prefixes, each with
# programs of its own.
set(_fleet_prefixes "")
set(_fleet_environment "")
foreach(machine a b c)
  list(APPEND _fleet_prefixes ${CMAKE_BINARY_DIR}/wineprefix-fleet-${machine})
  string(TOUPPER ${machine} _upper)
  list(APPEND _fleet_environment "QZ_FLEET_${_upper}_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-fleet-${machine}"
       "QZ_WINEARCH=win64")
endforeach()
add_test(NAME fleet_snapshots COMMAND python3 ${_fleet_tests}/make_snapshots.py ${CMAKE_BINARY_DIR}/bin ${QZ_FLAVOUR}
                                      ${_fleet_work}/snapshots ${_fleet_prefixes})
set_tests_properties(fleet_snapshots PROPERTIES TIMEOUT 600 FIXTURES_SETUP fleet_snapshots
                     ENVIRONMENT "${_fleet_environment}")

foreach(case queries retry stopped-shard bad-lines)
  string(REPLACE "-" "_" _name ${case})
  add_test(NAME fleet_${_name} COMMAND python3 ${_fleet_tests}/cluster_test.py ${case} ${_fleet_work}/snapshots
                                       ${_fleet_work}/clusters)
  set_tests_properties(fleet_${_name} PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED "fleet_snapshots;fleet_servers")
endforeach()
add_test(NAME fleet_servers_stopped COMMAND ${_fleet_tests}/servers_stopped.sh ${_fleet_work}/clusters)
set_tests_properties(fleet_servers_stopped PROPERTIES TIMEOUT 120 FIXTURES_CLEANUP fleet_servers)
