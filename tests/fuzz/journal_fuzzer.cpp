// Feeds the journal's parser what may stand in the journal's place: a file
// that an editor saved again, a disk damaged, a record written by hand to
// make the uninstall remove something of the user's. The parser must never
// crash, a refusal must say why, and a journal it accepts must write back
// as text that it reads as the same journal, so that nothing is read one
// way now and another way by the next run. The same input, read as a
// folder as typed and names below it, a line each, must give a journal
// that reads back whole whenever setup accepts the folder and the names:
// what setup writes, its uninstaller must read.
//
// libFuzzer calls LLVMFuzzerInitialize once with its command line, whose
// first word that is not an option names the corpus folder: it is emptied,
// so that each run starts from the same inputs, real journals and a folder
// with its names, which it then mutates.
#include "folders.hpp"
#include "journal.hpp"
#include "simulated_machine.hpp"
#include "text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace
{

constexpr std::wstring_view app = L"console_basics";

// Journals as setup writes them: an install that is whole, and one that
// stopped while it added its Path entry.
std::vector<journal::Journal> real_journals()
{
    journal::Journal whole;
    whole.id = L"0123456789abcdef-00000001-00000002";
    whole.folder = LR"(C:\Users\Ann\AppData\Local\Programs\console_basics)";
    whole.version = L"1.0.0";
    whole.records = {
        {journal::Kind::key,
         LR"(Software\Microsoft\Windows\CurrentVersion\Uninstall\console_basics)",
         {}},
        {journal::Kind::value, L"DisplayName", {}},
        {journal::Kind::created, whole.folder, {}},
        {journal::Kind::created, whole.folder + LR"(\bin)", {}},
        {journal::Kind::file, LR"(bin\echo_integer.exe)",
         L"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
        {journal::Kind::file, L"uninstall.exe",
         L"60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752"},
        {journal::Kind::path, whole.folder + LR"(\bin)", L"appended"},
    };
    journal::Journal stopped = whole;
    stopped.version.clear();
    stopped.pending =
        journal::Pending{true, std::wstring(64, L'a'), std::wstring(64, L'b')};
    return {whole, stopped};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    for (int at = 1; at < *argc; ++at) {
        const std::string_view word = (*argv)[at];
        if (word.empty() || word.front() == '-') {
            continue;
        }
        std::filesystem::remove_all(std::string(word));
        std::filesystem::create_directories(std::string(word));
        std::ofstream(std::string(word) + "/typed", std::ios::binary)
            << "C:\\Tools\\cb\nbin\\echo_integer.exe\nREADME.md\n";
        int count = 0;
        for (const journal::Journal &journal : real_journals()) {
            const std::string text = journal::text(app, journal);
            if (!journal::parse(app, text).journal) {
                std::fputs("a real journal does not parse\n", stderr);
                std::abort();
            }
            std::ofstream(std::string(word) + "/real-" +
                              std::to_string(count++),
                          std::ios::binary)
                << text;
        }
        break;
    }
    return 0;
}

namespace
{

// The journal of an install into the folder that the input's first line
// types, of the files that its other lines name, as setup would record
// them, if setup accepts the folder: it must read back whole.
void written_reads_back(std::string_view bytes)
{
    if (!text::is_utf8(bytes)) {
        return;
    }
    const std::wstring all = text::from_utf8(bytes);
    std::vector<std::wstring> lines;
    for (std::size_t begin = 0; begin < all.size();) {
        std::size_t end = all.find(L'\n', begin);
        if (end == std::wstring::npos) {
            end = all.size();
        }
        lines.push_back(all.substr(begin, end - begin));
        begin = end + 1;
    }
    simulated::Machine machine;
    const folders::Named named =
        lines.empty() ? folders::Named{L"nothing typed", {}, false}
                      : folders::normalize(machine, lines.front(), 20);
    if (!named.problem.empty()) {
        return;
    }
    journal::Journal made;
    made.id = L"0123456789abcdef-00000001-00000002";
    made.folder = named.folder;
    made.version = L"1.0.0";
    made.records.push_back({journal::Kind::created, named.folder, {}});
    for (std::size_t at = 1; at < lines.size(); ++at) {
        if (folders::below_problem(lines[at]).empty()) {
            made.records.push_back(
                {journal::Kind::file, lines[at], std::wstring(64, L'0')});
        }
    }
    made.records.push_back(
        {journal::Kind::path, named.folder + L"\\bin", L"appended"});
    const std::string written = journal::text(app, made);
    const journal::Parsed read = journal::parse(app, written);
    if (!read.journal || read.journal->folder != made.folder ||
        read.journal->records.size() != made.records.size() ||
        journal::text(app, *read.journal) != written) {
        std::fputs("setup accepted a folder whose journal does not read "
                   "back\n",
                   stderr);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    written_reads_back(bytes);
    const journal::Parsed parsed = journal::parse(app, bytes);
    if (!parsed.journal) {
        if (parsed.problem.empty()) {
            std::abort(); // a refusal that does not say why
        }
        return 0;
    }
    const std::string written = journal::text(app, *parsed.journal);
    const journal::Parsed again = journal::parse(app, written);
    if (!again.journal || journal::text(app, *again.journal) != written) {
        std::abort(); // accepted, but not read back as the same journal
    }
    return 0;
}
