// The setup program's plugin: NSIS calls these functions by name, as
// setup_helper::Add and so on, with their arguments and results on its
// stack, top first.
//
//   ReadCommandLine <longest file>  -> problem, folder, silent
//   CheckFolder <folder> <longest file> -> problem
//   Lock <name> <seconds>           -> problem
//   CreatedFolder <folder> <created before> -> the highest folder setup creates
//   NewInstallId                    -> id
//   WriteRecord <record file> <id>  -> problem
//   ProofProblem <folder> <record name> <id> -> problem
//   Step <name>                     -> (ends this process if SETUP_STOP_AFTER
//   names it) Check <folder>                  -> problem PlanAdd <folder> ->
//   problem, how (what Add would do) Add <folder>                    ->
//   problem, how Remove <folder> <how>           -> problem Report <text> ->
//   (writes the text to standard error, if any)
//
// <longest file> is the length of the longest path that setup writes below
// its folder. The command line is this process's own; silent is "1" or "".
// A problem is "" when all went well. Path is HKEY_CURRENT_USER\Environment's.
#include "install_record.hpp"
#include "path_edit.hpp"

#include <windows.h>

#include <array>
#include <cstddef>
#include <cwchar>
#include <string>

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

    void push(const std::wstring &text)
    {
        auto *entry = static_cast<StackEntry *>(GlobalAlloc(
            GPTR, sizeof(StackEntry) +
                      static_cast<std::size_t>(size_) * sizeof(wchar_t)));
        if (entry == nullptr) {
            return;
        }
        lstrcpynW(entry->text, text.c_str(), size_);
        entry->next = *top_;
        *top_ = entry;
    }

  private:
    StackEntry **top_;
    int size_;
};

// The user's environment key, open for what `access` needs.
class Environment
{
  public:
    explicit Environment(REGSAM access)
        : status_(RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, access,
                                &key_))
    {
    }
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;
    ~Environment()
    {
        if (status_ == ERROR_SUCCESS) {
            RegCloseKey(key_);
        }
    }
    [[nodiscard]] HKEY key() const { return key_; }
    [[nodiscard]] std::wstring problem() const
    {
        if (status_ == ERROR_SUCCESS) {
            return {};
        }
        return L"HKEY_CURRENT_USER\\Environment cannot be opened: " +
               path_edit::describe(status_);
    }

  private:
    HKEY key_ = nullptr;
    LONG status_;
};

// Running programs, Explorer among them, read the environment anew.
void announce_environment()
{
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(L"Environment"),
                        SMTO_ABORTIFHUNG, 5000, &result);
}

// A length that NSIS passes as text.
std::size_t as_length(const std::wstring &text)
{
    return static_cast<std::size_t>(std::wcstoul(text.c_str(), nullptr, 10));
}

} // namespace

#define NSIS_FUNCTION(name)                                                    \
    extern "C" __declspec(dllexport) void name(                                \
        HWND, int string_size, wchar_t *, StackEntry **top, void *)

NSIS_FUNCTION(ReadCommandLine)
{
    Stack stack(top, string_size);
    const std::size_t longest_file = as_length(stack.pop());
    path_edit::Request request =
        path_edit::read_command_line(GetCommandLineW(), longest_file);
    // NSIS's strings hold string_size characters: a longer folder is
    // refused by folder_problem() long before that, never cut.
    stack.push(request.silent ? L"1" : L"");
    stack.push(request.folder);
    stack.push(request.problem);
}

NSIS_FUNCTION(CheckFolder)
{
    Stack stack(top, string_size);
    const std::wstring folder = stack.pop();
    const std::size_t longest_file = as_length(stack.pop());
    stack.push(path_edit::folder_problem(folder, longest_file));
}

// Setup and its uninstaller run one at a time: each holds the mutex named
// after the app until its process ends, and one that finds it held waits
// up to <seconds> for it.
NSIS_FUNCTION(Lock)
{
    Stack stack(top, string_size);
    const std::wstring name = install_record::lock_name(stack.pop());
    const DWORD seconds = static_cast<DWORD>(as_length(stack.pop()));
    // Never closed: Windows releases it when this process ends.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        stack.push(L"setup cannot tell whether another setup is running: " +
                   path_edit::describe(static_cast<LONG>(GetLastError())));
        return;
    }
    const DWORD waited = WaitForSingleObject(mutex, seconds * 1000);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        stack.push(L"another setup or uninstall is still running");
        return;
    }
    stack.push(L"");
}

// Only the test build of the setup calls this, after each of its steps.
NSIS_FUNCTION(Step)
{
    Stack stack(top, string_size);
    const std::wstring step = stack.pop();
    std::array<wchar_t, 256> stop{};
    const DWORD length = GetEnvironmentVariableW(
        L"SETUP_STOP_AFTER", stop.data(), static_cast<DWORD>(stop.size()));
    if (length > 0 && length < stop.size() && step == stop.data()) {
        // As Task Manager ends a process: no cleanup of any kind.
        TerminateProcess(GetCurrentProcess(), 9);
    }
}

NSIS_FUNCTION(CreatedFolder)
{
    Stack stack(top, string_size);
    const std::wstring folder = stack.pop();
    const std::wstring created_before = stack.pop();
    stack.push(path_edit::created_folder(folder, created_before));
}

NSIS_FUNCTION(NewInstallId)
{
    Stack stack(top, string_size);
    stack.push(install_record::new_id());
}

NSIS_FUNCTION(WriteRecord)
{
    Stack stack(top, string_size);
    const std::wstring record = stack.pop();
    const std::wstring id = stack.pop();
    stack.push(install_record::write(record, id));
}

NSIS_FUNCTION(ProofProblem)
{
    Stack stack(top, string_size);
    const std::wstring folder = stack.pop();
    const std::wstring record = stack.pop();
    const std::wstring id = stack.pop();
    stack.push(install_record::proof_problem(folder, record, id));
}

NSIS_FUNCTION(Check)
{
    Stack stack(top, string_size);
    const std::wstring folder = stack.pop();
    // Opened to be written, so that a Path that setup could not change is
    // found before anything is installed.
    const Environment environment(KEY_QUERY_VALUE | KEY_SET_VALUE);
    std::wstring problem = environment.problem();
    if (problem.empty()) {
        problem = path_edit::check(environment.key(), folder);
    }
    stack.push(problem);
}

NSIS_FUNCTION(PlanAdd)
{
    Stack stack(top, string_size);
    const std::wstring folder = stack.pop();
    const Environment environment(KEY_QUERY_VALUE);
    path_edit::Result planned{environment.problem(), {}};
    if (planned.problem.empty()) {
        planned = path_edit::plan(environment.key(), folder);
    }
    stack.push(planned.value);
    stack.push(planned.problem);
}

NSIS_FUNCTION(Add)
{
    Stack stack(top, string_size);
    const std::wstring folder = stack.pop();
    const Environment environment(KEY_QUERY_VALUE | KEY_SET_VALUE);
    path_edit::Result added{environment.problem(), {}};
    if (added.problem.empty()) {
        added = path_edit::add(environment.key(), folder);
    }
    if (added.problem.empty() && added.value != path_edit::present) {
        announce_environment();
    }
    stack.push(added.value);
    stack.push(added.problem);
}

NSIS_FUNCTION(Remove)
{
    Stack stack(top, string_size);
    const std::wstring folder = stack.pop();
    const std::wstring how = stack.pop();
    const Environment environment(KEY_QUERY_VALUE | KEY_SET_VALUE);
    std::wstring problem = environment.problem();
    if (problem.empty()) {
        problem = path_edit::remove(environment.key(), folder, how);
    }
    if (problem.empty()) {
        announce_environment();
    }
    stack.push(problem);
}

// A silent setup has no window to say why it stopped: a script that started
// it with standard error open reads it there.
NSIS_FUNCTION(Report)
{
    Stack stack(top, string_size);
    const std::wstring text = stack.pop() + L"\r\n";
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) {
        return;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                         static_cast<int>(text.size()), nullptr,
                                         0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        bytes.data(), size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
}
