// Goes through a setup program's wizard as a person would: reads each page
// once it stands still, then presses its default button (Next, Install,
// Finish) until the setup ends.
//
//   setup_wizard <setup.exe> [<argument>...]
//
// Writes one line per page, in UTF-8: "title: " and the window's title,
// then the texts of its visible controls, each line end in them written as
// a blank, and a check box or a radio button named as such before its
// text; all joined by " | ". Exits with the setup's own exit status, or
// 124 if a page stands for 60 s with its button disabled.
#include <windows.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

namespace
{

constexpr int next_button = 1; // the id of the button that moves the wizard on

struct Search {
    DWORD process;
    HWND window;
};

// The setup's visible top-level window, if it has one yet.
HWND wizard_window(DWORD process)
{
    Search search{process, nullptr};
    EnumWindows(
        [](HWND window, LPARAM found) -> BOOL {
            auto *wanted = reinterpret_cast<Search *>(found);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != wanted->process || (IsWindowVisible(window) == 0)) {
                return TRUE;
            }
            wanted->window = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.window;
}

// A control's text. GetWindowText reads only captions across processes, so
// the control is asked for its text itself.
std::wstring text_of(HWND control)
{
    DWORD_PTR length = 0;
    SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000,
                        &length);
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(control, WM_GETTEXT, length + 1,
                        reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                        5000, &copied);
    text.resize(copied);
    for (auto &character : text) {
        if (character == L'\r' || character == L'\n') {
            character = L' ';
        }
    }
    return text;
}

// Whether a control shows text a person reads: a label, a button, a field.
bool shows_text(HWND control)
{
    std::array<wchar_t, 32> name{};
    GetClassNameW(control, name.data(), static_cast<int>(name.size()));
    for (const wchar_t *kind :
         {L"Static", L"Button", L"Edit", L"RichEdit20W"}) {
        if (lstrcmpiW(name.data(), kind) == 0) {
            return true;
        }
    }
    return false;
}

// What a button asks of a person when it is a choice rather than a push:
// "(check box) " or "(radio button) ", to go before its text.
std::wstring choice_of(HWND control)
{
    std::array<wchar_t, 32> name{};
    GetClassNameW(control, name.data(), static_cast<int>(name.size()));
    if (lstrcmpiW(name.data(), L"Button") != 0) {
        return L"";
    }
    switch (static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE)) &
            BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
        return L"(check box) ";
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return L"(radio button) ";
    default:
        return L"";
    }
}

// What the page shows: the texts of every visible control, the page's own
// dialog inside the wizard's included.
std::wstring page_of(HWND window)
{
    std::vector<std::wstring> texts;
    EnumChildWindows(
        window,
        [](HWND control, LPARAM found) -> BOOL {
            if ((IsWindowVisible(control) != 0) && shows_text(control)) {
                auto text = text_of(control);
                if (!text.empty()) {
                    reinterpret_cast<std::vector<std::wstring> *>(found)
                        ->push_back(choice_of(control) + text);
                }
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    std::wstring page;
    for (const auto &text : texts) {
        page += (page.empty() ? L"" : L" | ") + text;
    }
    return page;
}

std::string utf8(const std::wstring &text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                         static_cast<int>(text.size()), nullptr,
                                         0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        bytes.data(), size, nullptr, nullptr);
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::cerr << "usage: setup_wizard <setup.exe> [<argument>...]\n";
        return 2;
    }
    std::string command = std::string("\"") + argv[1] + "\"";
    for (int i = 2; i < argc; ++i) {
        command += std::string(" ") + argv[i];
    }

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION setup{};
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                       nullptr, nullptr, &startup, &setup) == 0) {
        std::cerr << "cannot start " << argv[1] << ": error " << GetLastError()
                  << "\n";
        return 2;
    }

    using clock = std::chrono::steady_clock;
    constexpr auto settle = std::chrono::milliseconds(500);
    constexpr auto patience = std::chrono::seconds(60);
    std::wstring shown;   // the page last read
    std::wstring pressed; // the page whose button was pressed last
    auto since = clock::now();
    while (WaitForSingleObject(setup.hProcess, 100) == WAIT_TIMEOUT) {
        HWND window = wizard_window(setup.dwProcessId);
        std::wstring page = window != nullptr ? page_of(window) : L"";
        if (page != shown) {
            shown = page;
            since = clock::now();
            continue;
        }
        HWND button =
            window != nullptr ? GetDlgItem(window, next_button) : nullptr;
        bool ready = (button != nullptr) && (IsWindowEnabled(button) != 0) &&
                     clock::now() - since > settle;
        if (ready && page != pressed) {
            std::cout << utf8(L"title: " + text_of(window) + L" | " + page)
                      << std::endl;
            pressed = page;
            PostMessageW(window, WM_COMMAND, next_button,
                         reinterpret_cast<LPARAM>(button));
        } else if (clock::now() - since > patience) {
            std::cerr << "the page stood still for 60 s: " << utf8(page)
                      << "\n";
            TerminateProcess(setup.hProcess, 124);
            return 124;
        }
    }
    DWORD status = 0;
    GetExitCodeProcess(setup.hProcess, &status);
    return static_cast<int>(status);
}
