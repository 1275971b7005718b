// The setup program's plugin: the entry points that its NSIS script calls,
// as setup_plugin::Install and so on, each a thin layer over the engine.
// Arguments come off NSIS's stack, the first on top; results go onto it,
// so that the first to pop is the first listed here:
//
//   Start <default folder> <longest file>
//     -> "new", "installed" or "refused"; "silent" or ""; the folder;
//        what to tell the user, or ""
//   CheckFolder <folder> <longest file>
//     -> "ok" or "refused"; the folder; why it is refused
//   Install <folder> <payload folder> <longest file> <payload list>
//     -> "installed", "refused" or "stopped"; what was done, or why not;
//        what to tell a silent caller too, or ""
//   StartUninstall
//     -> "ok" or "refused"; why
//   Uninstall <folder>
//     -> "uninstalled", "refused" or "stopped"; what was done, or why not;
//        what to tell a silent caller too, or ""
//   Report <text>
//     writes the text to standard error, for the caller of a silent run
//
// <longest file> is the length of the longest path of a file that setup
// installs, below its folder; <payload list>, each of those files with the
// SHA-256 of its bytes, as the build made them (engine::Product). Start and
// StartUninstall take the lock that makes setups and uninstalls run one at a
// time, and leave a janitor that removes the plugin's own temporary folder once
// this process has ended, however it ends.
//
// The uninstaller cannot delete its own file while it runs. It removes all
// else that it can, then hands the lock to Windows' rundll32, which runs
// Finish below: that waits until the uninstaller has ended and runs the
// uninstall again, which removes the rest. So whoever waits for the
// uninstaller finds the programs gone and Path as it was, and a setup
// started then waits for the rest to go.
#include "plugin.hpp"
#include "cleanup.hpp"
#include "command_line.hpp"
#include "engine.hpp"
#include "facts.hpp"
#include "folders.hpp"
#include "product.hpp"
#include "text.hpp"
#include "win.hpp"

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// An entry of NSIS's stack, as NSIS allocates it.
struct StackEntry {
    StackEntry *next;
    wchar_t text[1]; // NOLINT: as long as NSIS's string size
};

class Stack
{
  public:
    Stack(StackEntry **top, int string_size) : top_(top), size_(string_size) {}

    std::wstring pop()
    {
        StackEntry *entry = *top_;
        if (entry == nullptr) {
            return {};
        }
        std::wstring text(entry->text);
        *top_ = entry->next;
        GlobalFree(entry);
        return text;
    }

    std::size_t pop_number()
    {
        return static_cast<std::size_t>(
            std::wcstoul(pop().c_str(), nullptr, 10));
    }

    // Pushes the results, the first listed last, so that it pops first.
    void push(std::initializer_list<std::wstring_view> results)
    {
        for (auto result = std::rbegin(results); result != std::rend(results);
             ++result) {
            auto *entry = static_cast<StackEntry *>(GlobalAlloc(
                GPTR, sizeof(StackEntry) +
                          static_cast<std::size_t>(size_) * sizeof(wchar_t)));
            if (entry == nullptr) {
                return;
            }
            const std::wstring text(*result);
            lstrcpynW(entry->text, text.c_str(), size_);
            entry->next = *top_;
            *top_ = entry;
        }
    }

  private:
    StackEntry **top_;
    int size_;
};

engine::Product the_product(std::size_t longest_file)
{
    return {std::wstring(product::name),
            std::wstring(product::version),
            std::wstring(product::publisher),
            std::wstring(product::uninstaller),
            longest_file,
            std::wstring(product::display_name),
            {}};
}

// This plugin's own file, and the temporary folder NSIS put it in.
std::wstring own_file()
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&the_product), &self);
    std::wstring path(MAX_PATH, L'\0');
    path.resize(
        GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

std::wstring system_folder()
{
    std::wstring system(MAX_PATH, L'\0');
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
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const win::Handle nowhere(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inherited, OPEN_EXISTING, 0,
                                          nullptr));
    handles.push_back(nowhere.get());
    for (HANDLE handle : handles) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    SIZE_T size = 0;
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

// Leaves a process that waits until this one has ended, however it ends,
// then removes `folder`: whole, or, with `file`, that file and then the
// folder if it is empty. It is Windows' own cmd: a program of ours could
// not delete its own file. It waits for the end of a pipe that only this
// process holds open, then a second more for Windows to let go of the
// files that this process ran from.
void leave_janitor(const std::wstring &folder, const std::wstring &file = {})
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
    const win::Handle input(read_end);
    // The names go in the environment: cmd reads a quoted variable as it
    // stands, whatever characters it holds.
    SetEnvironmentVariableW(L"SETUP_LEFTOVERS", folder.c_str());
    SetEnvironmentVariableW(L"SETUP_LEFTOVER_FILE", file.c_str());
    const std::wstring removal =
        file.empty() ? L"rd /s /q \"%SETUP_LEFTOVERS%\""
                     : L"del /f /q \"%SETUP_LEFTOVER_FILE%\" & rd "
                       L"\"%SETUP_LEFTOVERS%\"";
    start_program(system_folder() +
                      L"\\cmd.exe /d /q /c \"set /p _= & ping -n 2 127.0.0.1 "
                      L">nul & " +
                      removal + L"\"",
                  input.get(), {input.get()});
    SetEnvironmentVariableW(L"SETUP_LEFTOVERS", nullptr);
    SetEnvironmentVariableW(L"SETUP_LEFTOVER_FILE", nullptr);
}

// Leaves a janitor for the folder NSIS made for this plugin, if it runs
// from one.
void leave_janitor_for_plugins()
{
    win::Machine machine;
    leave_janitor(cleanup::plugins_folder(machine, own_file()));
}

// Hands the rest of an uninstall to Finish, and waits until it runs;
// returns why it does not, or "".
std::wstring hand_over(const std::wstring &folder)
{
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(),
                    GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0);
    const win::Handle running(self);
    const win::Handle started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const win::Handle lock(
        OpenEventW(SYNCHRONIZE, FALSE, win::lock_name(product::name).c_str()));
    const auto value = [](const win::Handle &handle) {
        return text::number(reinterpret_cast<std::uintptr_t>(handle.get()), 16);
    };
    const std::wstring rundll32 = system_folder() + L"\\rundll32.exe";
    HANDLE started_process = nullptr;
    const std::wstring problem = start_program(
        L"\"" + rundll32 + L"\" \"" + own_file() + L"\",Finish " +
            value(started) + L" " + value(running) + L" " + folder,
        nullptr, {started.get(), running.get(), lock.get()}, &started_process);
    if (!problem.empty()) {
        return rundll32 + L" could not be started: " + problem;
    }
    const win::Handle finisher(started_process);
    const std::array<HANDLE, 2> either = {started.get(), finisher.get()};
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

std::wstring_view word(engine::Status status, std::wstring_view done)
{
    switch (status) {
    case engine::Status::refused:
        return L"refused";
    case engine::Status::stopped:
        return L"stopped";
    default:
        return done;
    }
}

// Takes the lock for the rest of this process; returns why `who` cannot go
// on, or "".
std::wstring lock(std::wstring_view who, std::wstring_view again)
{
    HANDLE held = nullptr;
    std::wstring problem = win::lock(product::name, facts::lock_seconds, held);
    if (!problem.empty()) {
        problem = std::wstring(who) + L" cannot go on: " + problem +
                  L". Wait until it ends, then " + std::wstring(again) +
                  L". Nothing was changed.";
    }
    return problem;
}

} // namespace

#define NSIS_FUNCTION(name)                                                    \
    extern "C" __declspec(dllexport) void name(                                \
        HWND, int string_size, wchar_t *, StackEntry **top, void *)

NSIS_FUNCTION(Start)
{
    Stack stack(top, string_size);
    const std::wstring default_folder = stack.pop();
    const std::size_t longest_file = stack.pop_number();
    leave_janitor_for_plugins();
    engine::Places places;
    places.default_folder = default_folder;
    if (const std::wstring problem = lock(L"Setup", L"run setup again");
        !problem.empty()) {
        const bool silent = command_line::read(GetCommandLineW()).silent;
        stack.push(
            {L"refused", silent ? L"silent" : L"", default_folder, problem});
        return;
    }
    win::Machine machine;
    const engine::Outcome outcome = engine::start(
        machine, the_product(longest_file), places, GetCommandLineW());
    stack.push({word(outcome.status, outcome.installed ? L"installed" : L"new"),
                outcome.silent ? L"silent" : L"",
                outcome.folder.empty() ? default_folder : outcome.folder,
                outcome.said});
}

NSIS_FUNCTION(CheckFolder)
{
    Stack stack(top, string_size);
    const std::wstring folder = stack.pop();
    const std::size_t longest_file = stack.pop_number();
    win::Machine machine;
    const engine::Outcome outcome =
        engine::check_folder(machine, the_product(longest_file), {}, folder);
    stack.push({word(outcome.status, L"ok"),
                outcome.folder.empty() ? folder : outcome.folder,
                outcome.said});
}

NSIS_FUNCTION(Install)
{
    Stack stack(top, string_size);
    const std::wstring folder = stack.pop();
    const std::wstring payload = stack.pop();
    const std::size_t longest_file = stack.pop_number();
    engine::Product product = the_product(longest_file);
    product.payload_list = stack.pop();
    win::Machine machine;
    const engine::Outcome outcome = engine::install(
        machine, product, {}, folder, payload, stop_after_step());
    stack.push(
        {word(outcome.status, L"installed"), outcome.said, outcome.notice});
}

NSIS_FUNCTION(StartUninstall)
{
    Stack stack(top, string_size);
    leave_janitor_for_plugins();
    const std::wstring problem =
        lock(L"The uninstall",
             L"uninstall " + std::wstring(product::name) + L" again");
    stack.push({problem.empty() ? L"ok" : L"refused", problem});
}

NSIS_FUNCTION(Uninstall)
{
    Stack stack(top, string_size);
    const std::wstring folder = stack.pop();
    std::wstring own_image(MAX_PATH, L'\0');
    own_image.resize(GetModuleFileNameW(nullptr, own_image.data(),
                                        static_cast<DWORD>(own_image.size())));
    // Out of the folder that goes, so that this process does not hold it.
    SetCurrentDirectoryW(system_folder().c_str());
    win::Machine machine;
    const engine::Outcome outcome = engine::uninstall(
        machine, the_product(0), {}, folder, own_image, stop_after_step());
    if (outcome.finish_later) {
        // Without Finish, the uninstaller, the journal, the folder and what
        // is left of the entry stay, and the uninstaller run again removes
        // them.
        if (const std::wstring problem = hand_over(outcome.folder);
            !problem.empty()) {
            // Run without _?=, from a copy of itself, the uninstaller
            // removes its own file and needs no hand-over.
            stack.push(
                {L"stopped",
                 L"The uninstall stopped part way: " + own_image +
                     L" stays, as " + problem +
                     L". Open it from its folder, without _?=, to "
                     L"finish." +
                     (outcome.notice.empty() ? L"" : L" " + outcome.notice),
                 outcome.notice});
            return;
        }
    } else {
        // NSIS's stub started this copy of the uninstaller from a folder
        // of its own in TEMP, as it does when the uninstaller is started
        // without _?=. Only such a folder goes: an uninstaller copied into
        // a folder of the user's takes nothing of it.
        const std::wstring copy =
            cleanup::uninstaller_copy_folder(machine, own_image);
        leave_janitor(copy, copy.empty() ? std::wstring() : own_image);
    }
    stack.push(
        {word(outcome.status, L"uninstalled"), outcome.said, outcome.notice});
}

// Run by rundll32 from the uninstaller's hand_over(): holds the lock that
// it inherits until it ends, waits until the uninstaller has ended, and
// runs the uninstall again, which removes what the uninstaller could not.
extern "C" __declspec(dllexport) void CALLBACK
    FinishW(HWND /*window*/, HINSTANCE /*instance*/, wchar_t *command,
            int /*show*/)
{
    wchar_t *rest = nullptr;
    const auto handle = [&rest](wchar_t *text) {
        return reinterpret_cast<HANDLE>(std::wcstoull(text, &rest, 16));
    };
    const win::Handle started(handle(command));
    const win::Handle uninstaller(handle(rest));
    const std::wstring folder = rest + 1;
    SetEvent(started.get());
    WaitForSingleObject(uninstaller.get(), INFINITE);
    win::Machine machine;
    engine::uninstall(machine, the_product(0), {}, folder, {},
                      stop_after_step());
    leave_janitor_for_plugins();
}

// A silent run has no window to say why it stopped: a script that started
// it with standard error open reads it there.
NSIS_FUNCTION(Report)
{
    Stack stack(top, string_size);
    const std::string said = text::utf8(stack.pop() + L"\r\n");
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(error, said.data(), static_cast<DWORD>(said.size()), &written,
              nullptr);
}

// What ends the process when the C++ library meets a failure that it
// reports by exception, which this plugin is built without: an abort. The
// library's own handler would first name the exception's type, with a
// demangler and a printf that make a quarter of this plugin, which the
// setup carries twice, to say it on a console that a setup does not have.
namespace __gnu_cxx // NOLINT(bugprone-reserved-identifier): the library's
{
void __verbose_terminate_handler() // NOLINT: as above
{
    std::abort();
}
} // namespace __gnu_cxx
