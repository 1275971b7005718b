// The tests' plugin ends its process after the step that SETUP_STOP_AFTER
// names, as Task Manager, a crash or a full disk would end it: with no
// cleanup of any kind. First it says on standard error where it stopped,
// so that a test can prove that it stopped there.
#include "plugin.hpp"
#include "win.hpp"

#include <windows.h>

#include <array>
#include <string>
#include <string_view>

engine::Stop stop_after_step()
{
    return [](std::wstring_view step) {
        std::array<wchar_t, 512> wanted{};
        const DWORD length =
            GetEnvironmentVariableW(L"SETUP_STOP_AFTER", wanted.data(),
                                    static_cast<DWORD>(wanted.size()));
        if (length > 0 && length < wanted.size() && step == wanted.data()) {
            const std::string said =
                "stopped after " + win::utf8(step) + "\r\n";
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), said.data(),
                      static_cast<DWORD>(said.size()), &written, nullptr);
            TerminateProcess(GetCurrentProcess(), 9);
        }
        return false;
    };
}
