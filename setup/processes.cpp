/*
 * Starts programs of Windows' own that outlive this process, and reads what the plugin needs of
 * this process. start_program() is the common path. It passes the child an explicit list of
 * handles to inherit, plus NUL for its standard streams, and gives it the system folder as its
 * current folder. leave_janitor() ties a cmd to a pipe whose write end only this process holds.
 * hand_over() writes inherited handle values onto rundll32's command line, and take_over() parses
 * them in that new process. It signals the event and then waits on the uninstaller's process
 * handle.
 */
#include "processes.hpp"

#include "text.hpp"
#include "win.hpp"

#include <windows.h>

#include <array>
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace processes
{
namespace
{

std::wstring system_folder()
{
    std::wstring system(MAX_PATH, L'\0');
    // On success the call returns the path's length without its terminating null, so resize trims
    // the buffer to the path; on failure it returns 0 and the string is empty.
    system.resize(GetSystemDirectoryW(system.data(), MAX_PATH));
    return system;
}

// Starts a program of Windows' own, with no window, with standard input
// from `input` and the others nowhere, inheriting `handles` and no other
// handle, so that it holds open nothing of the caller's, such as a pipe it
// reads. Returns why it could not start it, or "". With `process`, hands
// over the started process's handle there.
std::wstring start_program(std::wstring command, HANDLE input,
                           std::vector<HANDLE> handles,
                           HANDLE *process = nullptr)
{
    // The NUL handle must itself be inheritable, yet only the handles in the list below reach the
    // child.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const win::Handle nowhere(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inherited, OPEN_EXISTING, 0,
                                          nullptr));
    // NUL serves as standard output and error, and as input when `input` is null; handles given
    // through STARTF_USESTDHANDLES must be in the inherit list.
    handles.push_back(nowhere.get());
    for (HANDLE handle : handles) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    SIZE_T size = 0;
    // This first call only reports the size the list needs, into `size`.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string list(size, '\0');
    auto *attributes =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    if (InitializeProcThreadAttributeList(attributes, 1, 0, &size) == FALSE) {
        return win::describe(GetLastError());
    }
    std::wstring problem;
    if (UpdateProcThreadAttribute(
            attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
            handles.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE) {
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput =
            input == nullptr ? nowhere.get() : input;
        startup.StartupInfo.hStdOutput = nowhere.get();
        startup.StartupInfo.hStdError = nowhere.get();
        startup.lpAttributeList = attributes;
        const std::wstring system = system_folder();
        PROCESS_INFORMATION started{};
        // Inheriting is switched on here, but the attribute list limits it to `handles`; the
        // system folder as current folder keeps the child from holding one that is to go.
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                           EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
                           nullptr, system.c_str(), &startup.StartupInfo,
                           &started) != FALSE) {
            CloseHandle(started.hThread);
            if (process != nullptr) {
                *process = started.hProcess;
            } else {
                CloseHandle(started.hProcess);
            }
        } else {
            problem = win::describe(GetLastError());
        }
    } else {
        problem = win::describe(GetLastError());
    }
    DeleteProcThreadAttributeList(attributes);
    return problem;
}

} // namespace

std::wstring module_file(const void *address)
{
    HMODULE module = nullptr;
    // The module is found from an address inside it; with the reference count unchanged there is
    // nothing to free afterwards.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(address), &module);
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(module, path.data(),
                                   static_cast<DWORD>(path.size())));
    return path;
}

std::wstring own_image()
{
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(),
                                   static_cast<DWORD>(path.size())));
    return path;
}

void leave_folders() { SetCurrentDirectoryW(system_folder().c_str()); }

void leave_janitor(const std::wstring &folder, const std::wstring &file)
{
    if (folder.empty()) {
        return;
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (CreatePipe(&read_end, &write_end, &inherited, 0) == FALSE) {
        return;
    }
    // The write end is never closed: it closes as this process ends.
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    // Wrapped so this process closes its copy of the read end once the child has it; then the pipe
    // breaks only when the write end closes, as this process ends.
    const win::Handle input(read_end);
    // The names go in the environment: cmd reads a quoted variable as it
    // stands, whatever characters it holds.
    SetEnvironmentVariableW(L"SETUP_LEFTOVERS", folder.c_str());
    SetEnvironmentVariableW(L"SETUP_LEFTOVER_FILE", file.c_str());
    const std::wstring removal =
        file.empty() ? L"rd /s /q \"%SETUP_LEFTOVERS%\""
                     : L"del /f /q \"%SETUP_LEFTOVER_FILE%\" & rd "
                       L"\"%SETUP_LEFTOVERS%\"";
    // `set /p` blocks on the pipe until it breaks, then the removal runs; if the folder survives,
    // `ping -n 2` waits about a second before one retry. /d skips AutoRun commands and /v:off
    // keeps `!` in names literal.
    start_program(system_folder() +
                      L"\\cmd.exe /d /q /v:off /c \"set /p _= & " + removal +
                      L" & if exist \"%SETUP_LEFTOVERS%\" (ping -n 2 "
                      L"127.0.0.1 >nul & " +
                      removal + L")\"",
                  input.get(), {input.get()});
    // Cleared so that later children do not inherit the names.
    SetEnvironmentVariableW(L"SETUP_LEFTOVERS", nullptr);
    SetEnvironmentVariableW(L"SETUP_LEFTOVER_FILE", nullptr);
}

std::wstring hand_over(const std::wstring &plugin, std::wstring_view entry,
                       const std::wstring &folder, std::wstring_view lock_name)
{
    HANDLE self = nullptr;
    // A real handle replaces the pseudo-handle, so it can be inherited; SYNCHRONIZE is all Finish
    // needs to wait on it.
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(),
                    GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0);
    const win::Handle running(self);
    const win::Handle started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const win::Handle lock(
        OpenEventW(SYNCHRONIZE, FALSE, std::wstring(lock_name).c_str()));
    // Inherited handles keep their values in the child, so the hex text names the same objects
    // there.
    const auto value = [](const win::Handle &handle) {
        return text::number(reinterpret_cast<std::uintptr_t>(handle.get()), 16);
    };
    const std::wstring rundll32 = system_folder() + L"\\rundll32.exe";
    HANDLE started_process = nullptr;
    // The command is rundll32, then `"<plugin>",<entry> <event> <process> <folder>`. The folder
    // comes last, so spaces in it survive.
    const std::wstring problem = start_program(
        L"\"" + rundll32 + L"\" \"" + plugin + L"\"," + std::wstring(entry) +
            L" " + value(started) + L" " + value(running) + L" " + folder,
        nullptr, {started.get(), running.get(), lock.get()}, &started_process);
    if (!problem.empty()) {
        return rundll32 + L" could not be started: " + problem;
    }
    const win::Handle finisher(started_process);
    const std::array<HANDLE, 2> either = {started.get(), finisher.get()};
    // Index 0, the event, means Finish took over; anything else is the finisher ending or the 10
    // seconds running out.
    if (WaitForMultipleObjects(2, either.data(), FALSE, 10000) ==
        WAIT_OBJECT_0) {
        return {};
    }
    // It ended, or is stuck (a policy that keeps it from loading this
    // plugin shows a message and waits): ended now, it holds no lock, and
    // it changed nothing, as Finish waits for this process first.
    TerminateProcess(finisher.get(), 1);
    WaitForSingleObject(finisher.get(), 5000);
    return rundll32 + L" did not take over within 10 seconds";
}

std::wstring take_over(wchar_t *command)
{
    wchar_t *rest = nullptr;
    const auto handle = [&rest](wchar_t *text) {
        return reinterpret_cast<HANDLE>(std::wcstoull(text, &rest, 16));
    };
    const win::Handle started(handle(command));
    const win::Handle uninstaller(handle(rest));
    // `rest` stops at the space after the second number. For "1a4 2b8 C:\Program Files\X", the
    // handles are 0x1a4 and 0x2b8 and the folder is "C:\Program Files\X".
    const std::wstring folder = rest + 1;
    // The uninstaller's hand_over() stops waiting once this is set.
    SetEvent(started.get());
    WaitForSingleObject(uninstaller.get(), INFINITE);
    return folder;
}

void report(std::string_view text)
{
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    // A process started without standard error writes nothing.
    if (error == nullptr || error == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
}

} // namespace processes
