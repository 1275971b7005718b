// The setup's Path rules, one case a line, run against a scratch registry
// key in one process: what a Path value holds before, what add() or
// remove() makes of it, byte for byte, and what they say. Every add() that
// changes the value is also undone by remove(), which must give back the
// bytes it started from. Then what setup's command line asks for, the
// folders that setup can serve and those it refuses, and the folders it
// records as created.
//
// Prints a line per case and "N passed, N failed"; exits 1 if any failed.
#include "path_edit.hpp"

#include <windows.h>

#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace std::literals;

namespace
{

// A Path value as stored: absent, or a type and its bytes.
struct Value {
    // When false, the type and bytes are ignored by the comparison.
    bool exists = false;
    DWORD type = 0;
    std::string bytes;
};

// Two absent values are equal whatever their type and bytes.
bool operator==(const Value &one, const Value &other)
{
    return one.exists == other.exists &&
           (!one.exists ||
            (one.type == other.type && one.bytes == other.bytes));
}

// Takes the raw bytes of the wide characters, embedded NULs included, so utf16(L"C:\\T\0"sv) is
// the 10 bytes a REG_SZ holding "C:\T" and its terminator stores.
std::string utf16(std::wstring_view text)
{
    return {reinterpret_cast<const char *>(text.data()),
            text.size() * sizeof(wchar_t)};
}

// The absent value: a case that starts with none has no Path, and one that ends with none expects
// Path deleted.
const Value none{false, 0, {}};
// A value of any type, as its bytes.
Value stored(DWORD type, std::string bytes)
{
    return {true, type, std::move(bytes)};
}
// The "\0" inside each sv literal is part of the value, so the terminator and any text after it
// are exact parts of the expected bytes.
Value sz(std::wstring_view text) { return {true, REG_SZ, utf16(text)}; }
Value expand_sz(std::wstring_view text)
{
    return {true, REG_EXPAND_SZ, utf16(text)};
}

// The folder that the cases put on Path, and its bin folder as a user
// might have typed it.
constexpr std::wstring_view folder = L"C:\\Apps\\cb\\bin";

// One add() or remove() case over the scratch key's Path value.
struct Case {
    const char *name;
    Value before;
    // add() when `how` is null; else remove(), as add() said it added.
    const wchar_t *how;
    // The folder passed to add() or remove().
    std::wstring_view folder;
    // What Path must hold, byte for byte, afterwards.
    Value after;
    // What add() says it did, or a word of the problem it reports.
    std::wstring_view says;
};

// clang-format off
const std::vector<Case> path_cases = {
    // Adding: where the folder goes, and what stays.
    {"creates_an_expandable_path_where_there_is_none", none, nullptr, folder, expand_sz(L"C:\\Apps\\cb\\bin\0"sv), L"created"},
    {"appends_with_a_separator",                       sz(L"C:\\T\0"sv), nullptr, folder, sz(L"C:\\T;C:\\Apps\\cb\\bin\0"sv), L"appended with separator"},
    {"appends_after_a_separator_that_is_there",        expand_sz(L"C:\\T;\0"sv), nullptr, folder, expand_sz(L"C:\\T;C:\\Apps\\cb\\bin\0"sv), L"appended"},
    {"appends_to_an_empty_path",                       sz(L"\0"sv), nullptr, folder, sz(L"C:\\Apps\\cb\\bin\0"sv), L"appended"},
    {"adds_before_the_first_nul",                      expand_sz(L"C:\\T\0\0"sv), nullptr, folder, expand_sz(L"C:\\T;C:\\Apps\\cb\\bin\0\0"sv), L"appended with separator"},
    {"keeps_the_text_after_the_first_nul",             sz(L"C:\\A\0C:\\B\0"sv), nullptr, folder, sz(L"C:\\A;C:\\Apps\\cb\\bin\0C:\\B\0"sv), L"appended with separator"},
    {"does_not_count_an_entry_after_the_first_nul",    sz(L"C:\\T\0C:\\Apps\\cb\\bin\0"sv), nullptr, folder, sz(L"C:\\T;C:\\Apps\\cb\\bin\0C:\\Apps\\cb\\bin\0"sv), L"appended with separator"},
    {"finds_it_in_any_case_with_a_final_backslash",    sz(L"C:\\T;c:\\APPS\\cb\\Bin\\;C:\\U\0"sv), nullptr, folder, sz(L"C:\\T;c:\\APPS\\cb\\Bin\\;C:\\U\0"sv), L"present"},
    {"finds_it_as_the_only_entry",                     expand_sz(L"C:\\Apps\\cb\\bin\0"sv), nullptr, folder, expand_sz(L"C:\\Apps\\cb\\bin\0"sv), L"present"},
    {"takes_no_longer_folder_for_its_own",             sz(L"C:\\Apps\\cb\\bin2\0"sv), nullptr, folder, sz(L"C:\\Apps\\cb\\bin2;C:\\Apps\\cb\\bin\0"sv), L"appended with separator"},
    {"takes_no_folder_below_or_beside_it_for_its_own", sz(L"C:\\Apps\\cb\\bin\\x;D:\\Apps\\cb\\bin\0"sv), nullptr, folder, sz(L"C:\\Apps\\cb\\bin\\x;D:\\Apps\\cb\\bin;C:\\Apps\\cb\\bin\0"sv), L"appended with separator"},
    {"finds_it_through_a_variable",                    expand_sz(L"C:\\T;%CB_CASES%\\bin\0"sv), nullptr, folder, expand_sz(L"C:\\T;%CB_CASES%\\bin\0"sv), L"present"},
    {"finds_it_quoted",                                sz(L"\"C:\\Apps\\cb\\bin\";C:\\T\0"sv), nullptr, folder, sz(L"\"C:\\Apps\\cb\\bin\";C:\\T\0"sv), L"present"},
    {"finds_it_with_forward_slashes",                  sz(L"C:/Apps/cb/bin\0"sv), nullptr, folder, sz(L"C:/Apps/cb/bin\0"sv), L"present"},
    {"finds_it_with_a_final_dot",                      sz(L"C:\\Apps\\cb\\bin\\.\0"sv), nullptr, folder, sz(L"C:\\Apps\\cb\\bin\\.\0"sv), L"present"},
    {"finds_it_with_a_doubled_final_backslash",        sz(L"C:\\Apps\\cb\\bin\\\\\0"sv), nullptr, folder, sz(L"C:\\Apps\\cb\\bin\\\\\0"sv), L"present"},
    {"finds_it_among_blanks",                          sz(L"C:\\T; C:\\Apps\\cb\\bin \0"sv), nullptr, folder, sz(L"C:\\T; C:\\Apps\\cb\\bin \0"sv), L"present"},
    {"takes_no_empty_entry_for_its_own",               sz(L"C:\\T;;\0"sv), nullptr, folder, sz(L"C:\\T;;C:\\Apps\\cb\\bin\0"sv), L"appended"},
    {"accepts_a_percent_in_a_plain_path",              sz(L"C:\\T\0"sv), nullptr, L"C:\\100%\\bin", sz(L"C:\\T;C:\\100%\\bin\0"sv), L"appended with separator"},
    // Adding: refused, with the value left as it was.
    {"refuses_a_path_of_binary_data",                  stored(REG_BINARY, "C:\\T"), nullptr, folder, stored(REG_BINARY, "C:\\T"), L"binary data"},
    {"refuses_a_path_that_is_a_number",                stored(REG_DWORD, "\1\0\0\0"s), nullptr, folder, stored(REG_DWORD, "\1\0\0\0"s), L"a number"},
    {"refuses_a_path_that_is_a_list",                  stored(REG_MULTI_SZ, utf16(L"C:\\T\0\0"sv)), nullptr, folder, stored(REG_MULTI_SZ, utf16(L"C:\\T\0\0"sv)), L"a list"},
    {"refuses_a_path_of_an_odd_number_of_bytes",       stored(REG_SZ, utf16(L"C:\\T"sv) + "x"), nullptr, folder, stored(REG_SZ, utf16(L"C:\\T"sv) + "x"), L"binary data"},
    {"refuses_a_folder_with_a_semicolon",              sz(L"C:\\T\0"sv), nullptr, L"C:\\a;b\\bin", sz(L"C:\\T\0"sv), L"\";\""},
    {"refuses_a_percent_in_an_expandable_path",        expand_sz(L"C:\\T\0"sv), nullptr, L"C:\\%TEMP%\\bin", expand_sz(L"C:\\T\0"sv), L"\"%\""},
    {"refuses_a_percent_in_a_path_it_would_create",    none, nullptr, L"C:\\%TEMP%\\bin", none, L"\"%\""},
    // Removing: the entry and the separator that came with it, nothing else.
    {"removes_the_path_it_created",                    expand_sz(L"C:\\Apps\\cb\\bin\0"sv), L"created", folder, none, L""},
    {"keeps_a_path_it_created_once_the_user_adds_to_it", expand_sz(L"C:\\Apps\\cb\\bin;C:\\L\0"sv), L"created", folder, expand_sz(L"C:\\L\0"sv), L""},
    {"leaves_no_separator_before_its_entry_in_a_path_it_created", expand_sz(L"C:\\X;C:\\Apps\\cb\\bin\0"sv), L"created", folder, expand_sz(L"C:\\X\0"sv), L""},
    {"takes_the_separator_it_added",                   sz(L"C:\\T;C:\\Apps\\cb\\bin\0"sv), L"appended with separator", folder, sz(L"C:\\T\0"sv), L""},
    {"keeps_a_separator_that_was_there",               sz(L"C:\\T;C:\\Apps\\cb\\bin\0"sv), L"appended", folder, sz(L"C:\\T;\0"sv), L""},
    {"takes_an_entry_between_two_others",              sz(L"C:\\T;C:\\Apps\\cb\\bin;C:\\L\0"sv), L"appended with separator", folder, sz(L"C:\\T;C:\\L\0"sv), L""},
    {"takes_its_entry_in_another_case",                sz(L"C:\\T;c:\\apps\\CB\\bin\\\0"sv), L"appended with separator", folder, sz(L"C:\\T\0"sv), L""},
    {"takes_its_own_entry_and_not_the_user_s_copy",    sz(L"C:\\Apps\\cb\\bin;C:\\T;C:\\Apps\\cb\\bin\0"sv), L"appended with separator", folder, sz(L"C:\\Apps\\cb\\bin;C:\\T\0"sv), L""},
    {"keeps_the_text_after_the_first_nul_on_removal",  sz(L"C:\\A;C:\\Apps\\cb\\bin\0C:\\B\0"sv), L"appended with separator", folder, sz(L"C:\\A\0C:\\B\0"sv), L""},
    {"leaves_path_alone_once_the_user_took_it_out",    sz(L"C:\\T\0"sv), L"appended with separator", folder, sz(L"C:\\T\0"sv), L""},
    {"leaves_an_entry_after_the_first_nul_alone",      sz(L"C:\\T\0C:\\Apps\\cb\\bin\0"sv), L"appended with separator", folder, sz(L"C:\\T\0C:\\Apps\\cb\\bin\0"sv), L""},
    {"leaves_a_path_that_is_no_longer_text",           stored(REG_BINARY, "C:\\T"), L"appended", folder, stored(REG_BINARY, "C:\\T"), L"binary data"},
};

// What setup writes below its folder, at its longest: bin\echo_integer.exe.
constexpr std::size_t longest_file = 20;

// One command line and what read_command_line must make of it.
struct CommandLineCase {
    const char *name;
    std::wstring command_line;
    bool silent;
    std::wstring_view folder;  // what it asks for, or "" for none
    std::wstring_view problem; // a word of the problem, or ""
};

// Each case is read with longest_file as the file allowance, so an over-long /D folder is refused
// as too long.
const std::vector<CommandLineCase> command_line_cases = {
    {"no_d_asks_for_no_folder",              L"setup.exe /S", true, L"", L""},
    {"no_s_is_not_silent",                   L"setup.exe", false, L"", L""},
    {"takes_an_unquoted_d_to_the_end",       L"setup.exe /S /D=C:\\My Tools\\cb", true, L"C:\\My Tools\\cb", L""},
    {"takes_a_quoted_d",                     L"setup.exe /S \"/D=C:\\My Tools\\cb\"", true, L"C:\\My Tools\\cb", L""},
    {"takes_a_quoted_d_before_other_options", L"setup.exe \"/D=C:\\My Tools\\cb\" /S", true, L"C:\\My Tools\\cb", L""},
    {"takes_no_option_into_an_unquoted_d",   L"setup.exe /D=C:\\My Tools\\cb /S", true, L"C:\\My Tools\\cb", L""},
    {"takes_no_option_after_blanks_into_a_d", L"setup.exe /D=C:\\cb  \t /S", true, L"C:\\cb", L""},
    {"takes_a_d_with_a_quoted_folder",       L"setup.exe /S /D=\"C:\\My Tools\\cb\"", true, L"C:\\My Tools\\cb", L""},
    {"takes_forward_slashes",                L"setup.exe /S /D=C:/Apps/cb", true, L"C:\\Apps\\cb", L""},
    {"takes_a_lower_case_d_and_s",           L"setup.exe /d=C:\\Apps\\cb /s", true, L"C:\\Apps\\cb", L""},
    {"drops_a_final_backslash",              L"setup.exe /D=C:\\Apps\\cb\\", false, L"C:\\Apps\\cb", L""},
    {"resolves_dots",                        L"setup.exe /D=C:\\Apps\\..\\Tools\\.\\cb", false, L"C:\\Tools\\cb", L""},
    {"reads_no_d_in_the_program_s_own_path", L"\"C:\\x /D=y\\setup.exe\" /S", true, L"", L""},
    {"reads_no_d_inside_another_argument",   L"setup.exe /X/D=C:\\a", false, L"", L""},
    {"reads_no_s_inside_another_argument",   L"setup.exe /SD", false, L"", L""},
    {"refuses_a_relative_folder",            L"setup.exe /S /D=cb", true, L"", L"full path"},
    {"refuses_a_folder_relative_to_a_drive", L"setup.exe /S /D=C:cb", true, L"", L"full path"},
    {"refuses_a_folder_without_a_drive",     L"setup.exe /S /D=\\cb", true, L"", L"full path"},
    {"refuses_an_empty_folder",              L"setup.exe /S /D=", true, L"", L"full path"},
    {"refuses_two_d",                        L"setup.exe /S /D=C:\\a /D=C:\\b", true, L"", L"twice"},
    {"refuses_a_folder_it_cannot_serve",     L"setup.exe /S /D=C:\\Tools\\CON\\cb", true, L"", L"device"},
    {"refuses_a_folder_longer_than_it_can_carry", L"setup.exe /S /D=C:\\" + std::wstring(2000, L'x'), true, L"", L"too long"},
};

// A file that the cases make, where a folder would have to be.
constexpr std::wstring_view a_file = L"C:\\console_basics tests file";

// One folder and the word that folder_problem must report, or "" when it can serve it.
struct FolderCase {
    const char *name;
    std::wstring folder;
    std::wstring_view problem; // a word of the problem, or ""
};

// The longest folder that fits has 260-1-3-1-20 = 235 x's: "C:\" and 235 characters is 238, plus a
// backslash and a 20-character file is 259, plus the terminating NUL is MAX_PATH. One more x makes
// the path of the longest file reach 260 characters, which must be refused.
const std::vector<FolderCase> folder_cases = {
    {"serves_a_new_folder",                   L"C:\\Tools\\cb", L""},
    {"serves_a_folder_with_blanks_and_dots",  L"C:\\My Tools\\cb 1.0\\x", L""},
    {"serves_the_longest_folder_that_fits",   L"C:\\" + std::wstring(MAX_PATH - 1 - 3 - 1 - longest_file, L'x'), L""},
    {"refuses_a_folder_one_longer",           L"C:\\" + std::wstring(MAX_PATH - 1 - 3 - longest_file, L'x'), L"too long"},
    {"refuses_a_name_of_300_characters",      L"C:\\" + std::wstring(300, L'x') + L"\\cb", L"too long"},
    {"refuses_a_drive_root",                  L"C:\\", L"root"},
    {"refuses_a_drive_that_is_not_there",     L"Q:\\Tools\\cb", L"no drive"},
    {"refuses_con",                           L"C:\\Tools\\CON\\cb", L"device"},
    {"refuses_aux_in_lower_case",             L"C:\\Tools\\aux\\cb", L"device"},
    {"refuses_nul_as_the_folder",             L"C:\\Tools\\NUL", L"device"},
    {"refuses_a_device_name_with_an_extension", L"C:\\Tools\\cb\\COM1.txt", L"device"},
    {"refuses_lpt9",                          L"C:\\LPT9\\cb", L"device"},
    {"serves_names_that_only_begin_like_devices", L"C:\\CONSOLE\\COM10\\LPT0\\nul1", L""},
    {"refuses_a_name_that_ends_in_a_dot",     L"C:\\Tools\\cb.\\x", L"dot or a blank"},
    {"refuses_a_name_that_ends_in_a_blank",   L"C:\\Tools\\cb. \\x", L"dot or a blank"},
    {"refuses_a_character_windows_forbids",   L"C:\\Tools\\a|b", L"character"},
    {"refuses_a_long_path_prefix",            L"\\\\?\\C:\\Tools\\cb", L"device path"},
    {"refuses_a_device_path_prefix",          L"\\\\.\\C:\\Tools\\cb", L"device path"},
    {"refuses_a_network_share",               L"\\\\server\\share\\cb", L"network"},
    {"refuses_a_relative_folder",             L"Tools\\cb", L"full path"},
    {"refuses_a_file_where_a_folder_must_be", std::wstring(a_file) + L"\\cb", L"is a file"},
    {"refuses_a_file_as_the_folder",          std::wstring(a_file), L"is a file"},
};
// clang-format on

std::string narrow(std::wstring_view text)
{
    std::string bytes;
    for (const wchar_t character : text) {
        if (character >= 0x20 && character < 0x7f) {
            bytes.push_back(static_cast<char>(character));
        } else {
            constexpr std::string_view digits = "0123456789abcdef";
            bytes += "\\u";
            // Four shifts of four bits give the four hex digits, most significant first.
            for (int shift = 12; shift >= 0; shift -= 4) {
                bytes.push_back(digits[(character >> shift) & 0xf]);
            }
        }
    }
    return bytes;
}

std::string show(const Value &value)
{
    if (!value.exists) {
        return "(none)";
    }
    // Pairs of bytes become wide characters; an odd final byte is not copied but is named at the
    // end.
    std::wstring text(value.bytes.size() / 2, L'\0');
    value.bytes.copy(reinterpret_cast<char *>(text.data()), text.size() * 2);
    return "type " + std::to_string(value.type) + " \"" + narrow(text) + "\"" +
           (value.bytes.size() % 2 != 0 ? " and an odd byte" : "");
}

void store(HKEY key, const Value &value)
{
    // Deleting first means an absent `before` leaves no Path. Errors from both calls are ignored.
    RegDeleteValueW(key, L"Path");
    if (value.exists) {
        RegSetValueExW(key, L"Path", 0, value.type,
                       reinterpret_cast<const BYTE *>(value.bytes.data()),
                       static_cast<DWORD>(value.bytes.size()));
    }
}

Value load(HKEY key)
{
    DWORD type = 0;
    DWORD size = 0;
    // The first query only finds the size; if it fails, the value is taken to be absent.
    if (RegQueryValueExW(key, L"Path", nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
        return none;
    }
    std::string bytes(size, '\0');
    RegQueryValueExW(key, L"Path", nullptr, &type,
                     reinterpret_cast<BYTE *>(bytes.data()), &size);
    // Shrinks to the size the second query reported.
    bytes.resize(size);
    return {true, type, bytes};
}

bool says(std::wstring_view said, std::wstring_view expected)
{
    // An empty expectation requires an empty answer; otherwise a single word of it is enough.
    return expected.empty() ? said.empty()
                            : said.find(expected) != std::wstring_view::npos;
}

// Runs one case; returns what went wrong, or "".
std::string run(HKEY key, const Case &test)
{
    // Every case starts from its own `before`, so cases do not depend on one another.
    store(key, test.before);
    std::wstring said;
    if (test.how == nullptr) {
        // check() and plan() must agree with add(): plan() must leave the value as it was, must
        // refuse exactly when add() refuses, and must plan the same result, and check() must
        // refuse exactly when add() refuses.
        const bool refused = !path_edit::check(key, test.folder).empty();
        const path_edit::Result planned = path_edit::plan(key, test.folder);
        // Only operator== is defined, hence the negation.
        if (!(load(key) == test.before)) {
            return "plan() changed the value";
        }
        const path_edit::Result added = path_edit::add(key, test.folder);
        if (planned.problem.empty() != added.problem.empty() ||
            (added.problem.empty() && planned.value != added.value)) {
            return "plan() said \"" + narrow(planned.value) +
                   "\", and add() did \"" + narrow(added.value) + "\"";
        }
        if (refused != !added.problem.empty()) {
            return "check() and add() disagree on whether it can be done";
        }
        // `said` is what add() did, such as "appended with separator", or the problem it reported.
        said = added.problem.empty() ? added.value : added.problem;
        // Undone only when the add matched its case so far and actually changed the value; a
        // refused or "present" add has nothing to undo.
        if (test.says == said && load(key) == test.after && !refused &&
            added.value != path_edit::present) {
            // Undone, the value is as it was.
            const std::wstring problem =
                path_edit::remove(key, test.folder, added.value);
            if (!problem.empty() || !(load(key) == test.before)) {
                return "removed again, it is " + show(load(key)) + " (" +
                       narrow(problem) + ")";
            }
            // Puts back what add() made, so the final check below still judges the add.
            store(key, test.after);
        }
    } else {
        // For a removal, `said` is the problem remove() reports, and "" when it reports none.
        said = path_edit::remove(key, test.folder, test.how);
    }
    const Value after = load(key);
    // Both must hold: the expected word, and the exact bytes of the value.
    if (!says(said, test.says) || !(after == test.after)) {
        return "expected " + show(test.after) + " saying \"" +
               narrow(test.says) + "\",\n    got " + show(after) +
               " saying \"" + narrow(said) + "\"";
    }
    return {};
}

std::string run(const CommandLineCase &test)
{
    // Passing longest_file lets the length limit apply to /D.
    const path_edit::Request asked =
        path_edit::read_command_line(test.command_line, longest_file);
    if (asked.silent != test.silent || asked.folder != test.folder ||
        !says(asked.problem, test.problem)) {
        return std::string("expected ") + (test.silent ? "silent, " : "") +
               "\"" + narrow(test.folder) + "\" saying \"" +
               narrow(test.problem) + "\",\n    got " +
               (asked.silent ? "silent, " : "") + "\"" + narrow(asked.folder) +
               "\" saying \"" + narrow(asked.problem) + "\"";
    }
    return {};
}

std::string run(const FolderCase &test)
{
    // Uses the same allowance as the command-line cases.
    const std::wstring problem =
        path_edit::folder_problem(test.folder, longest_file);
    if (!says(problem, test.problem)) {
        return "expected \"" + narrow(test.problem) + "\", got \"" +
               narrow(problem) + "\"";
    }
    return {};
}

// A scratch tree that the created-folder cases stand on: it holds the
// folder "a" and nothing else.
constexpr std::wstring_view tree = L"C:\\console_basics tests tree";

// One folder, the folder recorded as created before, and what created_folder must answer.
struct CreatedCase {
    const char *name;
    std::wstring folder;
    std::wstring created_before;
    std::wstring created; // the highest folder that setup creates, or ""
};

// `t` keeps the case table short.
const std::wstring t(tree);
// clang-format off
const std::vector<CreatedCase> created_cases = {
    {"creates_the_folders_that_do_not_stand", t + L"\\a\\b\\c", L"", t + L"\\a\\b"},
    {"creates_nothing_where_the_folder_stands", t + L"\\a", L"", L""},
    {"takes_back_a_folder_it_created_before", t + L"\\a", t + L"\\a", t + L"\\a"},
    {"takes_back_one_above_the_folder", t + L"\\a\\x", t, t},
    {"takes_back_one_in_another_case", t + L"\\a", t + L"\\A", t + L"\\A"},
    {"does_not_take_back_a_folder_that_is_gone", t + L"\\a\\x", t + L"\\gone", t + L"\\a\\x"},
    {"does_not_take_back_a_folder_below", t + L"\\a", t + L"\\a\\b", L""},
    {"does_not_take_back_a_folder_elsewhere", t + L"\\a\\x", L"C:\\windows", t + L"\\a\\x"},
};
// clang-format on

std::string run(const CreatedCase &test)
{
    // Depends on the disk: main() makes `tree` and its folder "a" before these cases run.
    const std::wstring created =
        path_edit::created_folder(test.folder, test.created_before);
    if (created != test.created) {
        return "expected \"" + narrow(test.created) + "\", got \"" +
               narrow(created) + "\"";
    }
    return {};
}

} // namespace

int main()
{
    // Named by the process ID, so two runs at once use different keys.
    const std::wstring scratch = L"Software\\console_basics tests\\path_edit " +
                                 std::to_wstring(GetCurrentProcessId());
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, scratch.c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        std::cout << "cannot create HKEY_CURRENT_USER\\" << narrow(scratch)
                  << "\n";
        return 1;
    }

    // The variable that a case's Path entry names the folder through.
    SetEnvironmentVariableW(L"CB_CASES", L"C:\\Apps\\cb");
    int passed = 0;
    int failed = 0;
    // Counts each case and prints one line for it, with the problem when it failed.
    const auto report = [&](const char *name, const std::string &problem) {
        if (problem.empty()) {
            ++passed;
            std::cout << "passed: " << name << "\n";
        } else {
            ++failed;
            std::cout << "FAILED: " << name << ": " << problem << "\n";
        }
    };
    for (const Case &test : path_cases) {
        report(test.name, run(key, test));
    }
    for (const CommandLineCase &test : command_line_cases) {
        report(test.name, run(test));
    }
    // Leaves an empty file at a_file, so the "is a file" folder cases meet a real file; the handle
    // is closed straight away.
    HANDLE file = CreateFileW(std::wstring(a_file).c_str(), GENERIC_WRITE, 0,
                              nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(file);
    for (const FolderCase &test : folder_cases) {
        report(test.name, run(test));
    }
    // Removed after the folder cases so that the created-folder cases do not see it.
    DeleteFileW(std::wstring(a_file).c_str());
    // The parent before the child, since CreateDirectoryW makes one folder at a time.
    CreateDirectoryW(t.c_str(), nullptr);
    CreateDirectoryW((t + L"\\a").c_str(), nullptr);
    for (const CreatedCase &test : created_cases) {
        report(test.name, run(test));
    }
    // The child before the parent, since RemoveDirectoryW removes only empty folders.
    RemoveDirectoryW((t + L"\\a").c_str());
    RemoveDirectoryW(t.c_str());

    RegCloseKey(key);
    // Deletes the whole parent key, with this run's scratch key and anything else below it.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\console_basics tests");
    std::cout << passed << " passed, " << failed << " failed\n";
    // A run in which no case passed also exits 1.
    return failed == 0 && passed > 0 ? 0 : 1;
}
