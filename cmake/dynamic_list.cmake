# Writes OUTPUT, a linker dynamic list of every dynamic symbol that the shared object MODULE defines or
# needs, without its version: the executable that loads MODULE exports those of them it defines.
#   cmake -DNM=nm -DMODULE=module.so -DOUTPUT=exports.list -P dynamic_list.cmake
cmake_minimum_required(VERSION 3.25)  # a script run with -P starts with no policies set
execute_process(COMMAND ${NM} --dynamic --format=just-symbols ${MODULE}
                OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "@[^\n]*" "" symbols "${symbols}")
string(REPLACE "\n" ";" symbols "${symbols}")
list(FILTER symbols EXCLUDE REGEX "^$")
list(REMOVE_DUPLICATES symbols)
list(SORT symbols)
list(JOIN symbols "\";\n  \"" entries)
file(WRITE ${OUTPUT} "{\n  \"${entries}\";\n};\n")
