// The tests' plugin stops after a named step, as its tests ask:
//
// - SETUP_END_AFTER: the process ends there, as Task Manager, a crash or a
//   power cut would end it, with no cleanup of any kind. First it says on
//   standard error where it ended, so that a test can prove it.
// - SETUP_STOP_AFTER: the job stops there as a step that fails stops it,
//   and setup says so as it says any failure.
// - SETUP_SLOW_FINISH: what finishes an uninstall (rundll32 running the
//   plugin's Finish) waits 3 s after its first step, so that a test can see
//   what the uninstaller alone did by the time it returned.
#include "facts.hpp"
#include "plugin.hpp"
#include "text.hpp"

#include <windows.h>

#include <array>
#include <string>
#include <string_view>

namespace
{

// Whether the environment variable `name` names `step`.
bool names(const wchar_t *name, std::wstring_view step)
{
    std::array<wchar_t, 512> wanted{};
    const DWORD length = GetEnvironmentVariableW(
        name, wanted.data(), static_cast<DWORD>(wanted.size()));
    return length > 0 && length < wanted.size() && step == wanted.data();
}

// Whether this process is what finishes an uninstall.
bool finishing()
{
    std::array<wchar_t, MAX_PATH> program{};
    const DWORD length = GetModuleFileNameW(nullptr, program.data(),
                                            static_cast<DWORD>(program.size()));
    const std::wstring_view name(program.data(), length);
    constexpr std::wstring_view rundll32 = L"rundll32.exe";
    return name.size() >= rundll32.size() &&
           CompareStringOrdinal(
               name.data() + name.size() - rundll32.size(),
               static_cast<int>(rundll32.size()), rundll32.data(),
               static_cast<int>(rundll32.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

engine::Stop stop_after_step()
{
    return [slowed = false](std::wstring_view step) mutable {
        if (!slowed && finishing() &&
            GetEnvironmentVariableW(L"SETUP_SLOW_FINISH", nullptr, 0) > 0) {
            slowed = true;
            Sleep(3000);
        }
        if (names(L"SETUP_END_AFTER", step)) {
            const std::string said = "ended after " + text::utf8(step) + "\r\n";
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), said.data(),
                      static_cast<DWORD>(said.size()), &written, nullptr);
            TerminateProcess(GetCurrentProcess(), facts::exit_ended);
        }
        return names(L"SETUP_STOP_AFTER", step);
    };
}
