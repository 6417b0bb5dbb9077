# Installs the build into a fresh prefix and configures the consumer in package/ twice: with
# the MinGW compiler, which must get libqzframework.dll.a, and with clang for the Microsoft
# ABI, which must get qzframework.lib. Run with cmake -P and -D BUILD, WORK, TOOLCHAIN, CLANG,
# MSVC_TARGET, MSVC_PROCESSOR and LIBDIR (the flavour's clang target, processor name and
# installed library folder).
set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} OUTPUT_QUIET RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "installing the build failed")
endif()

function(configure_consumer name expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/package -B ${WORK}/${name} -G Ninja
            -Dqzframework_DIR=${prefix}/lib/cmake/qzframework -DQZ_EXPECT_IMPLIB=${expected} ${ARGN}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${name} consumer:\n${output}")
  endif()
  string(REGEX MATCH "a [^\n]* consumer links [^\n]*" line "${output}")
  message(STATUS "${line}")
endfunction()

configure_consumer(mingw ${LIBDIR}/libqzframework.dll.a -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
# No Microsoft C runtime here to link a test program with: the compiler is taken as working.
configure_consumer(msvc ${LIBDIR}/qzframework.lib -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=${MSVC_PROCESSOR}
                   -DCMAKE_CXX_COMPILER=${CLANG} -DCMAKE_CXX_COMPILER_TARGET=${MSVC_TARGET}
                   -DCMAKE_CXX_COMPILER_WORKS=TRUE)
