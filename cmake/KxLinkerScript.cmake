# Derives the linker script of kx from ld's default one: the settings record
# gets its own section right after the ELF and program headers, so that it
# lies within the first 816 bytes of the file where the configurator finds it.
function(kx_make_linker_script out)
  file(WRITE ${CMAKE_BINARY_DIR}/ldprobe.cpp "int main() { return 0; }\n")
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -Wl,--verbose ${CMAKE_BINARY_DIR}/ldprobe.cpp -o ${CMAKE_BINARY_DIR}/ldprobe
    OUTPUT_VARIABLE verbose ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not ask the linker for its default script")
  endif()
  string(REGEX MATCH "==================================================\n(.*)\n==================================================" _ "${verbose}")
  set(script "${CMAKE_MATCH_1}")
  string(FIND "${script}" "  .interp         :" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the default linker script has no .interp line")
  endif()
  string(SUBSTRING "${script}" 0 ${at} head)
  string(SUBSTRING "${script}" ${at} -1 tail)
  file(WRITE ${out} "${head}  .kxsettings : { KEEP(*(.kxsettings)) }\n${tail}\n")
endfunction()
