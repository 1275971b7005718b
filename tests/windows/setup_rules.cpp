// The setup engine's rules, one case a line, in one Windows process: what
// it makes of a Path value (byte for byte, each addition undone again), of
// a command line, of a folder, and of a journal's text.
//
// Prints a line per case and "N passed, N failed"; exits 1 if any failed.
#include "command_line.hpp"
#include "folders.hpp"
#include "journal.hpp"
#include "path_value.hpp"
#include "text.hpp"
#include "win.hpp"

#include <windows.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace std::literals;

namespace
{

// This computer, as setup sees it.
win::Machine real;

// Reinterprets the wide characters as raw bytes, two per character on Windows, as the registry
// stores them. With an sv literal the embedded NULs count, so L"C:\\T\0"sv is five characters and
// gives ten bytes, the last two zero.
std::string utf16(std::wstring_view text)
{
    return {reinterpret_cast<const char *>(text.data()),
            text.size() * sizeof(wchar_t)};
}

// The cases use this for a Path value that does not exist. Nothing but `exists` is compared for
// it.
const machine::Value none{};
// Builds an existing value from any registry type and raw bytes, so cases can hold data no string
// helper would make, such as a number, a list or an odd byte count.
machine::Value stored(DWORD type, std::string bytes)
{
    return {true, type, std::move(bytes)};
}
// A plain string value, in which the cases expect no %variable% to be expanded when matching
// entries.
machine::Value sz(std::wstring_view text)
{
    return stored(REG_SZ, utf16(text));
}
// An expandable string value, in which the cases expect %variable% entries to be expanded when
// matching and a percent in a new folder to be refused.
machine::Value expand_sz(std::wstring_view text)
{
    return stored(REG_EXPAND_SZ, utf16(text));
}

// Two values that do not exist are equal whatever else they hold; two that exist must agree on
// registry type and on every byte, so a case notices a lost trailing NUL or text kept after the
// first NUL.
bool operator==(const machine::Value &one, const machine::Value &other)
{
    return one.exists == other.exists &&
           (!one.exists ||
            (one.type == other.type && one.bytes == other.bytes));
}

// The folder that the cases put on Path.
constexpr std::wstring_view folder = L"C:\\Apps\\cb\\bin";

// One row for run(PathCase): the stored value, the call to make, and the value and word expected
// afterwards.
struct PathCase {
    const char *name;
    // The Path value as stored before the call, raw type and bytes included.
    machine::Value before;
    // add() when `how` is null; else remove(), as add() said it added.
    const wchar_t *how;
    // The folder to add or remove; most rows use `folder`, and a few use a spelling with a percent
    // or a semicolon.
    std::wstring_view folder;
    // The expected value after the call, compared byte for byte; for a refused or present add it
    // equals `before`.
    machine::Value after;
    // What add() says it did ("present" if the folder is there already),
    // or a word of the problem; "" for remove().
    std::wstring_view says;
};

// clang-format off
const std::vector<PathCase> path_cases = {
    // Adding: where the folder goes, and what stays.
    {"creates_an_expandable_path_where_there_is_none", none, nullptr, folder, expand_sz(L"C:\\Apps\\cb\\bin\0"sv), L"created"},
    {"appends_with_a_separator",                       sz(L"C:\\T\0"sv), nullptr, folder, sz(L"C:\\T;C:\\Apps\\cb\\bin\0"sv), L"appended with separator"},
    {"appends_after_a_separator_that_is_there",        expand_sz(L"C:\\T;\0"sv), nullptr, folder, expand_sz(L"C:\\T;C:\\Apps\\cb\\bin\0"sv), L"appended"},
    {"appends_to_an_empty_path",                       sz(L"\0"sv), nullptr, folder, sz(L"C:\\Apps\\cb\\bin\0"sv), L"appended"},
    {"adds_before_the_first_nul",                      expand_sz(L"C:\\T\0\0"sv), nullptr, folder, expand_sz(L"C:\\T;C:\\Apps\\cb\\bin\0\0"sv), L"appended with separator"},
    {"keeps_the_text_after_the_first_nul",             sz(L"C:\\A\0C:\\B\0"sv), nullptr, folder, sz(L"C:\\A;C:\\Apps\\cb\\bin\0C:\\B\0"sv), L"appended with separator"},
    {"does_not_count_an_entry_after_the_first_nul",    sz(L"C:\\T\0C:\\Apps\\cb\\bin\0"sv), nullptr, folder, sz(L"C:\\T;C:\\Apps\\cb\\bin\0C:\\Apps\\cb\\bin\0"sv), L"appended with separator"},
    {"keeps_a_value_with_no_final_nul_so",             sz(L"C:\\T"sv), nullptr, folder, sz(L"C:\\T;C:\\Apps\\cb\\bin"sv), L"appended with separator"},
    {"finds_it_in_any_case_with_a_final_backslash",    sz(L"C:\\T;c:\\APPS\\cb\\Bin\\;C:\\U\0"sv), nullptr, folder, sz(L"C:\\T;c:\\APPS\\cb\\Bin\\;C:\\U\0"sv), L"present"},
    {"finds_it_as_the_only_entry",                     expand_sz(L"C:\\Apps\\cb\\bin\0"sv), nullptr, folder, expand_sz(L"C:\\Apps\\cb\\bin\0"sv), L"present"},
    {"takes_no_longer_folder_for_its_own",             sz(L"C:\\Apps\\cb\\bin2\0"sv), nullptr, folder, sz(L"C:\\Apps\\cb\\bin2;C:\\Apps\\cb\\bin\0"sv), L"appended with separator"},
    {"takes_no_folder_below_or_beside_it_for_its_own", sz(L"C:\\Apps\\cb\\bin\\x;D:\\Apps\\cb\\bin\0"sv), nullptr, folder, sz(L"C:\\Apps\\cb\\bin\\x;D:\\Apps\\cb\\bin;C:\\Apps\\cb\\bin\0"sv), L"appended with separator"},
    {"finds_it_through_a_variable_where_path_expands", expand_sz(L"C:\\T;%CB_CASES%\\bin\0"sv), nullptr, folder, expand_sz(L"C:\\T;%CB_CASES%\\bin\0"sv), L"present"},
    {"expands_no_variable_where_path_does_not",        sz(L"C:\\T;%CB_CASES%\\bin\0"sv), nullptr, folder, sz(L"C:\\T;%CB_CASES%\\bin;C:\\Apps\\cb\\bin\0"sv), L"appended with separator"},
    {"finds_it_quoted",                                sz(L"\"C:\\Apps\\cb\\bin\";C:\\T\0"sv), nullptr, folder, sz(L"\"C:\\Apps\\cb\\bin\";C:\\T\0"sv), L"present"},
    {"finds_it_with_forward_slashes",                  sz(L"C:/Apps/cb/bin\0"sv), nullptr, folder, sz(L"C:/Apps/cb/bin\0"sv), L"present"},
    {"finds_it_with_a_final_dot",                      sz(L"C:\\Apps\\cb\\bin\\.\0"sv), nullptr, folder, sz(L"C:\\Apps\\cb\\bin\\.\0"sv), L"present"},
    {"finds_it_with_a_doubled_final_backslash",        sz(L"C:\\Apps\\cb\\bin\\\\\0"sv), nullptr, folder, sz(L"C:\\Apps\\cb\\bin\\\\\0"sv), L"present"},
    {"finds_it_among_blanks",                          sz(L"C:\\T; C:\\Apps\\cb\\bin \0"sv), nullptr, folder, sz(L"C:\\T; C:\\Apps\\cb\\bin \0"sv), L"present"},
    {"takes_no_empty_entry_for_its_own",               sz(L"C:\\T;;\0"sv), nullptr, folder, sz(L"C:\\T;;C:\\Apps\\cb\\bin\0"sv), L"appended"},
    {"accepts_a_percent_in_a_plain_path",              sz(L"C:\\T\0"sv), nullptr, L"C:\\100%\\bin", sz(L"C:\\T;C:\\100%\\bin\0"sv), L"appended with separator"},
    {"accepts_a_variable_s_name_in_a_plain_path",      sz(L"C:\\T\0"sv), nullptr, L"C:\\x%USERNAME%\\bin", sz(L"C:\\T;C:\\x%USERNAME%\\bin\0"sv), L"appended with separator"},
    // Adding: refused, with the value left as it was.
    {"refuses_a_path_of_binary_data",                  stored(REG_BINARY, "C:\\T"), nullptr, folder, stored(REG_BINARY, "C:\\T"), L"binary data"},
    {"refuses_a_path_that_is_a_number",                stored(REG_DWORD, "\1\0\0\0"s), nullptr, folder, stored(REG_DWORD, "\1\0\0\0"s), L"a number"},
    {"refuses_a_path_that_is_a_list",                  stored(REG_MULTI_SZ, utf16(L"C:\\T\0\0"sv)), nullptr, folder, stored(REG_MULTI_SZ, utf16(L"C:\\T\0\0"sv)), L"a list"},
    {"refuses_a_path_of_an_odd_number_of_bytes",       stored(REG_SZ, utf16(L"C:\\T"sv) + "x"), nullptr, folder, stored(REG_SZ, utf16(L"C:\\T"sv) + "x"), L"binary data"},
    {"refuses_a_folder_with_a_semicolon",              sz(L"C:\\T\0"sv), nullptr, L"C:\\a;b\\bin", sz(L"C:\\T\0"sv), L"\";\""},
    {"refuses_a_percent_in_an_expandable_path",        expand_sz(L"C:\\T\0"sv), nullptr, L"C:\\%TEMP%\\bin", expand_sz(L"C:\\T\0"sv), L"\"%\""},
    {"refuses_a_percent_in_a_path_it_would_create",    none, nullptr, L"C:\\%TEMP%\\bin", none, L"\"%\""},
    // Removing: exactly the entry setup added, and the separator that came
    // with it.
    {"removes_the_path_it_created",                    expand_sz(L"C:\\Apps\\cb\\bin\0"sv), L"created", folder, none, L""},
    {"keeps_a_path_it_created_once_the_user_adds_to_it", expand_sz(L"C:\\Apps\\cb\\bin;C:\\L\0"sv), L"created", folder, expand_sz(L"C:\\L\0"sv), L""},
    {"leaves_no_separator_before_its_entry_in_a_path_it_created", expand_sz(L"C:\\X;C:\\Apps\\cb\\bin\0"sv), L"created", folder, expand_sz(L"C:\\X\0"sv), L""},
    {"takes_the_separator_it_added",                   sz(L"C:\\T;C:\\Apps\\cb\\bin\0"sv), L"appended with separator", folder, sz(L"C:\\T\0"sv), L""},
    {"keeps_a_separator_that_was_there",               sz(L"C:\\T;C:\\Apps\\cb\\bin\0"sv), L"appended", folder, sz(L"C:\\T;\0"sv), L""},
    {"takes_an_entry_between_two_others",              sz(L"C:\\T;C:\\Apps\\cb\\bin;C:\\L\0"sv), L"appended with separator", folder, sz(L"C:\\T;C:\\L\0"sv), L""},
    {"takes_its_own_entry_and_not_the_user_s_copy",    sz(L"C:\\Apps\\cb\\bin;C:\\T;C:\\Apps\\cb\\bin\0"sv), L"appended with separator", folder, sz(L"C:\\Apps\\cb\\bin;C:\\T\0"sv), L""},
    {"keeps_the_text_after_the_first_nul_on_removal",  sz(L"C:\\A;C:\\Apps\\cb\\bin\0C:\\B\0"sv), L"appended with separator", folder, sz(L"C:\\A\0C:\\B\0"sv), L""},
    {"keeps_the_type_of_the_value",                    expand_sz(L"C:\\A;C:\\Apps\\cb\\bin\0"sv), L"appended with separator", folder, expand_sz(L"C:\\A\0"sv), L""},
    {"leaves_path_alone_once_the_user_took_it_out",    sz(L"C:\\T\0"sv), L"appended with separator", folder, sz(L"C:\\T\0"sv), L""},
    {"leaves_an_entry_the_user_spelled_otherwise",     sz(L"C:\\T;c:\\apps\\CB\\bin\\\0"sv), L"appended with separator", folder, sz(L"C:\\T;c:\\apps\\CB\\bin\\\0"sv), L""},
    {"leaves_the_folder_that_a_variable_names",        sz(L"C:\\T;C:\\xjohn\\bin;C:\\x%USERNAME%\\bin\0"sv), L"appended with separator", L"C:\\x%USERNAME%\\bin", sz(L"C:\\T;C:\\xjohn\\bin\0"sv), L""},
    {"leaves_an_entry_after_the_first_nul_alone",      sz(L"C:\\T\0C:\\Apps\\cb\\bin\0"sv), L"appended with separator", folder, sz(L"C:\\T\0C:\\Apps\\cb\\bin\0"sv), L""},
    {"leaves_a_path_that_is_no_longer_text",           stored(REG_BINARY, "C:\\T"), L"appended", folder, stored(REG_BINARY, "C:\\T"), L""},
};
// clang-format on

struct CommandLineCase {
    // Printed in the report line for this case.
    const char *name;
    // The whole line as Windows passes it, program path first, so quoting of the program's own
    // path is covered too.
    std::wstring command_line;
    // Whether a bare /S (any case) is expected to be read as an option; a quoted "/S" or /SD is
    // not.
    bool silent;
    // The folder that /D= names, or null for none.
    const wchar_t *folder;
    // For the two-/D= row, the folder from the last /D= is still expected, alongside the word
    // "twice".
    std::wstring_view problem; // a word of the problem, or ""
};

// clang-format off
const std::vector<CommandLineCase> command_line_cases = {
    {"no_d_names_no_folder",                 L"setup.exe /S", true, nullptr, L""},
    {"no_s_is_not_silent",                   L"setup.exe", false, nullptr, L""},
    {"takes_an_unquoted_d_to_the_end",       L"setup.exe /S /D=C:\\My Tools\\cb", true, L"C:\\My Tools\\cb", L""},
    {"takes_a_quoted_d",                     L"setup.exe /S \"/D=C:\\My Tools\\cb\"", true, L"C:\\My Tools\\cb", L""},
    {"takes_a_quoted_d_before_other_options", L"setup.exe \"/D=C:\\My Tools\\cb\" /S", true, L"C:\\My Tools\\cb", L""},
    {"takes_no_option_into_an_unquoted_d",   L"setup.exe /D=C:\\My Tools\\cb /S", true, L"C:\\My Tools\\cb", L""},
    {"takes_no_option_after_blanks_into_a_d", L"setup.exe /D=C:\\cb  \t /S", true, L"C:\\cb", L""},
    {"takes_no_final_blank_into_an_unquoted_d", L"setup.exe /D=C:\\cb ", false, L"C:\\cb", L""},
    {"keeps_a_final_blank_inside_quotes",    L"setup.exe \"/D=C:\\Tools\\x \"", false, L"C:\\Tools\\x ", L""},
    {"takes_a_d_with_a_quoted_folder",       L"setup.exe /S /D=\"C:\\My Tools\\cb\"", true, L"C:\\My Tools\\cb", L""},
    {"reads_no_s_inside_a_quoted_folder",    L"setup.exe /D=\"C:\\A /S B\"", false, L"C:\\A /S B", L""},
    {"reads_no_s_inside_a_quoted_d",         L"setup.exe \"/D=C:\\A /S B\"", false, L"C:\\A /S B", L""},
    {"reads_no_quoted_s",                    L"setup.exe \"/S\"", false, nullptr, L""},
    {"takes_a_lower_case_d_and_s",           L"setup.exe /d=C:\\Apps\\cb /s", true, L"C:\\Apps\\cb", L""},
    {"reads_no_d_in_the_program_s_own_path", L"\"C:\\x /D=y\\setup.exe\" /S", true, nullptr, L""},
    {"reads_no_d_inside_another_argument",   L"setup.exe /X/D=C:\\a", false, nullptr, L""},
    {"reads_no_s_inside_another_argument",   L"setup.exe /SD", false, nullptr, L""},
    {"takes_an_empty_d_for_the_folder_rules", L"setup.exe /S /D=", true, L"", L""},
    {"refuses_two_d",                        L"setup.exe /S /D=C:\\a /D=C:\\b", true, L"C:\\b", L"twice"},
};
// clang-format on

// What setup writes below its folder, at its longest, in these cases.
constexpr std::size_t longest_file = 20;

// One row for run(FolderCase): the text a user typed, and either the one spelling normalize() must
// return or a word of its refusal.
struct FolderCase {
    const char *name;
    // Taken as given, so it may hold forward slashes, dots, device names, lone surrogates or a
    // path of any length.
    std::wstring typed;
    // A word of the problem; or, if it starts with "=", the one spelling.
    std::wstring expected;
};

// Made by main() before the folder cases run: a file where a folder must
// be, and a folder whose short name is not its long one.
constexpr std::wstring_view a_file = L"C:\\console_basics tests file";
// main() creates this folder before the folder cases and asks Windows for its 8.3 name, then
// removes it again.
constexpr std::wstring_view long_folder = L"C:\\console_basics tests folder";

// clang-format off
const std::vector<FolderCase> folder_cases = {
    {"serves_a_new_folder",                   L"C:\\Tools\\cb", L"=C:\\Tools\\cb"},
    {"serves_a_folder_with_blanks_and_dots",  L"C:\\My Tools\\cb 1.0\\x", L"=C:\\My Tools\\cb 1.0\\x"},
    {"resolves_dots",                         L"C:\\Apps\\..\\Tools\\.\\cb", L"=C:\\Tools\\cb"},
    {"drops_doubled_backslashes",             L"C:\\Tools\\\\cb", L"=C:\\Tools\\cb"},
    {"reads_forward_slashes",                 L"C:/Apps/cb", L"=C:\\Apps\\cb"},
    {"drops_a_final_backslash",               L"C:\\Apps\\cb\\", L"=C:\\Apps\\cb"},
    {"serves_the_longest_folder_that_fits",   L"C:\\" + std::wstring(MAX_PATH - 1 - 3 - 1 - longest_file, L'x'), L"=C:\\" + std::wstring(MAX_PATH - 1 - 3 - 1 - longest_file, L'x')},
    {"refuses_a_folder_one_longer",           L"C:\\" + std::wstring(MAX_PATH - 1 - 3 - longest_file, L'x'), L"too long"},
    {"refuses_a_name_of_300_characters",      L"C:\\" + std::wstring(300, L'x') + L"\\cb", L"too long"},
    {"refuses_a_drive_root",                  L"C:\\", L"root"},
    {"refuses_a_drive_that_is_not_there",     L"Q:\\Tools\\cb", L"no drive"},
    {"refuses_con",                           L"C:\\Tools\\CON\\cb", L"device"},
    {"refuses_aux_in_lower_case",             L"C:\\Tools\\aux\\cb", L"device"},
    {"refuses_nul_as_the_folder",             L"C:\\Tools\\NUL", L"device"},
    {"refuses_a_device_name_with_an_extension", L"C:\\Tools\\cb\\COM1.txt", L"device"},
    {"refuses_lpt9",                          L"C:\\LPT9\\cb", L"device"},
    {"refuses_com_with_a_superscript_one",    L"C:\\COM\u00b9\\cb", L"device"},
    {"refuses_lpt_with_a_superscript_three",  L"C:\\Tools\\lpt\u00b3", L"device"},
    {"refuses_the_console_s_input",           L"C:\\Tools\\CONIN$", L"device"},
    {"refuses_the_console_s_output_with_an_extension", L"C:\\Tools\\conout$.x", L"device"},
    {"serves_names_that_only_begin_like_devices", L"C:\\CONSOLE\\COM10\\LPT0\\nul1", L"=C:\\CONSOLE\\COM10\\LPT0\\nul1"},
    {"refuses_a_name_that_ends_in_a_dot",     L"C:\\Tools\\cb.\\x", L"dot or a blank"},
    {"refuses_a_name_that_ends_in_a_blank",   L"C:\\Tools\\cb. \\x", L"dot or a blank"},
    {"refuses_a_folder_that_ends_in_a_blank", L"C:\\Tools\\x ", L"dot or a blank"},
    {"refuses_a_character_windows_forbids",   L"C:\\Tools\\a|b", L"character"},
    {"refuses_a_delete_character",            L"C:\\Tools\\a\x7f" L"b", L"not text"},
    {"refuses_half_of_a_surrogate_pair",      L"C:\\Tools\\a\xd800" L"b", L"not text"},
    {"refuses_a_long_path_prefix",            L"\\\\?\\C:\\Tools\\cb", L"device path"},
    {"refuses_a_device_path_prefix",          L"\\\\.\\C:\\Tools\\cb", L"device path"},
    {"refuses_a_network_share",               L"\\\\server\\share\\cb", L"network"},
    {"refuses_a_relative_folder",             L"Tools\\cb", L"full path"},
    {"refuses_a_folder_relative_to_a_drive",  L"C:cb", L"full path"},
    {"refuses_a_folder_without_a_drive",      L"\\cb", L"full path"},
    {"refuses_an_empty_folder",               L"", L"full path"},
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
            // Four hex digits from the top nibble down suffice because wchar_t holds 16 bits on
            // Windows.
            for (int shift = 12; shift >= 0; shift -= 4) {
                bytes.push_back(digits[(character >> shift) & 0xf]);
            }
        }
    }
    return bytes;
}

// Prints a value's type as a number and its bytes read as UTF-16. With nine bytes, four characters
// are shown and " and an odd byte" is added, since the ninth cannot form a character.
std::string show(const machine::Value &value)
{
    if (!value.exists) {
        return "(none)";
    }
    std::wstring text(value.bytes.size() / 2, L'\0');
    value.bytes.copy(reinterpret_cast<char *>(text.data()), text.size() * 2);
    return "type " + std::to_string(value.type) + " \"" + narrow(text) + "\"" +
           (value.bytes.size() % 2 != 0 ? " and an odd byte" : "");
}

// An empty expectation needs an empty word; otherwise the expected word may be anywhere in what
// was said, so "appended" is also found in "appended with separator".
bool says(std::wstring_view said, std::wstring_view expected)
{
    return expected.empty() ? said.empty()
                            : said.find(expected) != std::wstring_view::npos;
}

// Runs one case; returns what went wrong, or "".
std::string run(const PathCase &test)
{
    // Starts as the stored value, so a present or refused add expects the value untouched.
    machine::Value after = test.before;
    std::wstring said;
    // A remove case: `how` is the word add() gave, and nothing is said, which matches the "" such
    // rows expect.
    if (test.how != nullptr) {
        after = path_value::remove(test.before, test.folder, test.how);
    } else if (path_value::names(real, test.before, test.folder)) {
        said = L"present";
    } else {
        // A non-empty word here is a refusal; the add below is skipped and `after` stays as
        // `before`.
        said = path_value::problem(test.before, test.folder);
    }
    // Only an add that found the folder absent and raised no problem reaches this point.
    if (test.how == nullptr && said.empty()) {
        // add() fills `said` with how it added; that same word is what remove() needs to undo it
        // exactly.
        after = path_value::add(test.before, test.folder, said);
        // The folder must be recognised as an entry in the new value, as added and before any
        // other spelling.
        if (!path_value::has_entry(after, test.folder)) {
            return "the entry it added is not there as it was added";
        }
        // Undone, the value is as it was.
        const machine::Value undone =
            path_value::remove(after, test.folder, said);
        // The undone value must equal `before` byte for byte, including its type and any text
        // after the first NUL; a created Path must become non-existent again.
        if (!(undone == test.before)) {
            return "removed again, it is " + show(undone);
        }
    }
    // The value is checked only after the round trip, so a row can fail for either reason.
    if (!says(said, test.says) || !(after == test.after)) {
        return "expected " + show(test.after) + " saying \"" +
               narrow(test.says) + "\",\n    got " + show(after) +
               " saying \"" + narrow(said) + "\"";
    }
    return {};
}

std::string run(const CommandLineCase &test)
{
    // Parses the line once; the request carries silent, whether a folder was named, the folder and
    // a problem word.
    const command_line::Request asked = command_line::read(test.command_line);
    // A null expected folder compares as empty text; names_folder is what separates no /D= from an
    // empty /D=.
    const std::wstring expected = test.folder != nullptr ? test.folder : L"";
    // All four parts must match; the failure message shows the expected and the parsed request
    // side by side.
    if (asked.silent != test.silent ||
        asked.names_folder != (test.folder != nullptr) ||
        asked.folder != expected || !says(asked.problem, test.problem)) {
        return std::string("expected ") + (test.silent ? "silent, " : "") +
               (test.folder != nullptr ? "\"" + narrow(expected) + "\""
                                       : "no folder") +
               " saying \"" + narrow(test.problem) + "\",\n    got " +
               (asked.silent ? "silent, " : "") +
               (asked.names_folder ? "\"" + narrow(asked.folder) + "\""
                                   : "no folder") +
               " saying \"" + narrow(asked.problem) + "\"";
    }
    return {};
}

std::string run(const FolderCase &test)
{
    // Given longest_file, normalize keeps room for the files setup writes below the folder. The
    // cases expect "C:\" plus 235 x's, that is 238, plus a backslash and 20, making 259, to fit
    // MAX_PATH 260 with its NUL; one x more is "too long".
    const folders::Named named =
        folders::normalize(real, test.typed, longest_file);
    // A leading "=" marks the exact spelling expected; substr(1) drops the mark before comparing.
    const bool spelling = !test.expected.empty() && test.expected[0] == L'=';
    // A spelling row also requires no problem; a refusal row requires no folder and the word
    // within the problem.
    if (spelling
            ? named.folder != test.expected.substr(1) || !named.problem.empty()
            : !named.folder.empty() || !says(named.problem, test.expected)) {
        return "expected \"" + narrow(test.expected) + "\", got \"" +
               narrow(named.folder) + "\" saying \"" + narrow(named.problem) +
               "\"";
    }
    return {};
}

// The journal's own text: read back as written, and a part of it, another
// app's, or text that is not a journal, read as none.
std::vector<std::pair<const char *, std::string>> journal_cases()
{
    // One journal with each field set and five records of different kinds is written out and
    // parsed back.
    journal::Journal written;
    written.id = L"0123-abcd";
    // A blank and a non-ASCII letter in the folder make the text carry more than plain ASCII.
    written.folder = L"C:\\My Tools\\cb \u00e9";
    written.version = L"1.0.0";
    written.records = {{journal::Kind::key, L"Software\\x", L""},
                       {journal::Kind::value, L"InstallId", L""},
                       {journal::Kind::created, L"C:\\My Tools", L""},
                       {journal::Kind::file, L"bin\\a.exe", text::sha256("a")},
                       {journal::Kind::path, L"C:\\My Tools\\cb\\bin",
                        L"appended with separator"}};
    // A pending step that is not adding, with the SHA-256 of two fixed strings as its before and
    // after.
    written.pending =
        journal::Pending{false, text::sha256("before"), text::sha256("after")};
    // The app name is written into the text; parse() is given the same name to read it back.
    const std::string text = journal::text(L"cb", written);
    const std::optional<journal::Journal> read =
        journal::parse(L"cb", text).journal;
    // Compares field by field, records in order and each record's kind, name and detail, since the
    // journal types have no equality shown here.
    const bool same =
        read && read->id == written.id && read->folder == written.folder &&
        read->version == written.version && read->pending &&
        !read->pending->adding &&
        read->pending->before == written.pending->before &&
        read->pending->after == written.pending->after &&
        read->records.size() == written.records.size() &&
        std::equal(
            read->records.begin(), read->records.end(), written.records.begin(),
            [](const journal::Record &one, const journal::Record &other) {
                return one.kind == other.kind && one.name == other.name &&
                       one.detail == other.detail;
            });
    // Returns "" when parse() yields no journal, which the report counts as a pass; any parsed
    // journal is a failure.
    const auto unread_as = [](std::wstring_view app, const std::string &given) {
        return journal::parse(app, given).journal ? "read as a journal" : "";
    };
    const auto unread = [](const std::string &given) {
        return journal::parse(L"cb", given).journal ? "read as a journal" : "";
    };
    // Beside the round trip: the text cut three bytes short, read as another app's, empty text,
    // and the text with one unknown line appended.
    return {
        {"journal_reads_back_as_written", same ? "" : "read back otherwise"},
        {"journal_cut_short_reads_as_none",
         unread(text.substr(0, text.size() - 3))},
        {"journal_of_another_app_reads_as_none", unread_as(L"other", text)},
        {"empty_journal_reads_as_none", unread("")},
        {"journal_with_an_unknown_line_reads_as_none",
         unread(text + "delete\tC:\\\n")},
    };
}

} // namespace

int main()
{
    // The variable that a case's Path entry names the folder through.
    SetEnvironmentVariableW(L"CB_CASES", L"C:\\Apps\\cb");
    // Counted by report() over all four groups of cases and the short-name case.
    int passed = 0;
    int failed = 0;
    // An empty problem passes; anything else fails and is printed after the case name.
    const auto report = [&](const char *name, const std::string &problem) {
        if (problem.empty()) {
            ++passed;
            std::cout << "passed: " << name << "\n";
        } else {
            ++failed;
            std::cout << "FAILED: " << name << ": " << problem << "\n";
        }
    };
    // Path and command-line cases need nothing on disk, so they run before the file and folder are
    // made.
    for (const PathCase &test : path_cases) {
        report(test.name, run(test));
    }
    for (const CommandLineCase &test : command_line_cases) {
        report(test.name, run(test));
    }
    // Makes an empty file where two folder cases expect "is a file"; CREATE_ALWAYS empties one
    // left from an earlier run, and the handle is closed at once.
    CloseHandle(CreateFileW(std::wstring(a_file).c_str(), GENERIC_WRITE, 0,
                            nullptr, CREATE_ALWAYS, 0, nullptr));
    // If the folder is already there the call fails, but the folder is present all the same.
    CreateDirectoryW(std::wstring(long_folder).c_str(), nullptr);
    for (const FolderCase &test : folder_cases) {
        report(test.name, run(test));
    }
    // An 8.3 name is another spelling of the same folder. Where Windows
    // keeps none, the two spellings are one and the case proves nothing.
    std::wstring short_name(MAX_PATH, L'\0');
    // On success the returned length excludes the NUL and sizes the string; on failure it is 0 and
    // the name is empty.
    short_name.resize(GetShortPathNameW(std::wstring(long_folder).c_str(),
                                        short_name.data(), MAX_PATH));
    // With no distinct short name, a failure is reported instead of a pass. Otherwise the short
    // spelling plus "\x" must come back as the long folder plus "\x".
    report("spells_a_short_name_as_its_long_one",
           short_name.empty() || short_name == long_folder
               ? "Windows keeps no short name for " + text::utf8(long_folder) +
                     " (it gave \"" + text::utf8(short_name) + "\")"
               : run(FolderCase{"", short_name + L"\\x",
                                L"=" + std::wstring(long_folder) + L"\\x"}));
    // The folder and file are removed once the folder and short-name cases are done; the journal
    // cases need neither.
    RemoveDirectoryW(std::wstring(long_folder).c_str());
    DeleteFileW(std::wstring(a_file).c_str());
    // Each journal case arrives already run, as a name and its problem text.
    for (const auto &[name, problem] : journal_cases()) {
        report(name, problem);
    }
    std::cout << passed << " passed, " << failed << " failed\n";
    // Exits 0 only when nothing failed and at least one case passed, so running no cases is also a
    // failure.
    return failed == 0 && passed > 0 ? 0 : 1;
}
