# The LLVM tools that serve clients built with the Microsoft toolchain: llvm-dlltool for
# the import library qzframework.lib, and clang, lld-link, llvm-nm, llvm-undname and
# llvm-cxxfilt for the Microsoft-ABI client test and the check of the decorated names.
# Debian installs them as clang, lld and llvm, with or without a version suffix.
function(qz_find_llvm_tool variable name)
  set(names ${name})
  foreach(version RANGE 19 13 -1)
    list(APPEND names ${name}-${version})
  endforeach()
  find_program(${variable} NAMES ${names} REQUIRED)
endfunction()

qz_find_llvm_tool(QZ_LLVM_DLLTOOL llvm-dlltool)
qz_find_llvm_tool(QZ_CLANG clang)
qz_find_llvm_tool(QZ_LLD_LINK lld-link)
qz_find_llvm_tool(QZ_LLVM_NM llvm-nm)
qz_find_llvm_tool(QZ_LLVM_UNDNAME llvm-undname)
qz_find_llvm_tool(QZ_LLVM_CXXFILT llvm-cxxfilt)
