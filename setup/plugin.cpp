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
#include "processes.hpp"
#include "product.hpp"
#include "text.hpp"
#include "win.hpp"

#include <windows.h>

#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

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

// This plugin's own file.
std::wstring own_file()
{
    static const char here = 0;
    return processes::module_file(&here);
}

// Leaves a janitor for the folder NSIS made for this plugin, if it runs
// from one.
void leave_janitor_for_plugins()
{
    win::Machine machine;
    processes::leave_janitor(cleanup::plugins_folder(machine, own_file()));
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
    const std::wstring own_image = processes::own_image();
    // Out of the folder that goes, so that this process does not hold it.
    processes::leave_folders();
    win::Machine machine;
    const engine::Outcome outcome = engine::uninstall(
        machine, the_product(0), {}, folder, own_image, stop_after_step());
    if (outcome.finish_later) {
        // Without Finish, the uninstaller, the journal, the folder and what
        // is left of the entry stay, and the uninstaller run again removes
        // them.
        if (const std::wstring problem =
                processes::hand_over(own_file(), L"Finish", outcome.folder,
                                     win::lock_name(product::name));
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
        processes::leave_janitor(copy,
                                 copy.empty() ? std::wstring() : own_image);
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
    const std::wstring folder = processes::take_over(command);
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
    processes::report(text::utf8(stack.pop() + L"\r\n"));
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
