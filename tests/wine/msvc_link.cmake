# A C program built as MSVC users build theirs (clang for the MSVC target, no C runtime, lld-link
# against Zorbelt.lib and a kernel32 import library made by llvm-dlltool), run under Wine
# against the real DLL beside it.
find_program(ZORBELT_CLANG clang)
find_program(ZORBELT_LLD_LINK lld-link)
find_program(ZORBELT_LLVM_DLLTOOL llvm-dlltool)
if(ZORBELT_CLANG AND ZORBELT_LLD_LINK AND ZORBELT_LLVM_DLLTOOL AND TARGET zorbelt_msvc_import_lib)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/msvc_link)
  file(MAKE_DIRECTORY ${work})
  set(program ${CMAKE_BINARY_DIR}/msvc_linked_program.exe)
  set(functions GetStdHandle WriteFile ExitProcess)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(target x86_64-pc-windows-msvc)
    set(dlltool_args -m i386:x86-64)
    set(link_args "")
  else()
    # x86 stdcall names carry their argument bytes; -k imports them undecorated.
    set(target i686-pc-windows-msvc)
    set(functions GetStdHandle@4 WriteFile@20 ExitProcess@4)
    set(dlltool_args -m i386 -k)
    set(link_args /safeseh:no)
  endif()
  list(JOIN functions "\n  " def_lines)
  file(WRITE ${work}/kernel32.def "LIBRARY kernel32.dll\nEXPORTS\n  ${def_lines}\n")
  add_custom_command(OUTPUT ${work}/kernel32.lib
    COMMAND ${ZORBELT_LLVM_DLLTOOL} ${dlltool_args} -d ${work}/kernel32.def -l ${work}/kernel32.lib
    DEPENDS ${work}/kernel32.def VERBATIM)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/wine/msvc_linked_program.c)
  add_custom_command(OUTPUT ${work}/program.obj
    COMMAND ${ZORBELT_CLANG} --target=${target} -ffreestanding -fno-builtin -fno-stack-protector
            -O1 -Wall -Wextra -Werror -I${CMAKE_SOURCE_DIR}/include -c ${source} -o ${work}/program.obj
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/include/zorbelt.h VERBATIM)
  add_custom_command(OUTPUT ${program}
    COMMAND ${ZORBELT_LLD_LINK} /nologo /nodefaultlib /entry:mainCRTStartup /subsystem:console
            ${link_args} ${work}/program.obj ${CMAKE_BINARY_DIR}/Zorbelt.lib ${work}/kernel32.lib
            /out:${program}
    DEPENDS ${work}/program.obj ${CMAKE_BINARY_DIR}/Zorbelt.lib ${work}/kernel32.lib VERBATIM)
  add_custom_target(msvc_linked_program ALL DEPENDS ${program})
  add_dependencies(msvc_linked_program zorbelt zorbelt_msvc_import_lib)
  add_test(NAME wine_msvc_linked_program
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${program})
  set_tests_properties(wine_msvc_linked_program PROPERTIES RESOURCE_LOCK wineprefix TIMEOUT 300)
else()
  message(WARNING "clang, lld-link or llvm-dlltool is missing (tools/deps installs them): "
                  "Zorbelt.lib is not tried with an MSVC-style linker")
endif()
