// Holds the lock that setup and the uninstaller of an app take, as another
// setup would, until a line arrives on standard input.
//
//   hold_lock <app>
//
// Says "holding" once it holds the lock; exits 1 if it cannot take it.
#include "win.hpp"

#include <windows.h>

#include <iostream>
#include <string>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        std::cout << "usage: hold_lock <app>\n";
        return 1;
    }
    HANDLE held = nullptr;
    if (!win::lock(argv[1], 0, held).empty()) {
        std::cout << "cannot take the lock\n";
        return 1;
    }
    std::cout << "holding" << std::flush;
    std::string line;
    std::getline(std::cin, line);
    CloseHandle(held);
    return 0;
}
