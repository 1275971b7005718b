# find_python_with(<variable> <module>)
#
# Finds a python3 that can import <module>, into the cache <variable>. The
# first python3 on PATH may lack what Debian packages for Debian's own
# python3 (pefile, markdown-it).
function(find_python_with variable module)
  set(CONSOLE_BASICS_PYTHON_MODULE ${module})
  find_program(${variable} NAMES python3 python NAMES_PER_DIR VALIDATOR imports_module)
endfunction()

function(imports_module result python)
  execute_process(COMMAND ${python} -c "import ${CONSOLE_BASICS_PYTHON_MODULE}"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
