// Feeds the journal's parser what may stand in the journal's place: a file
// that an editor saved again, a disk damaged, a record written by hand to
// make the uninstall remove something of the user's. The parser must never
// crash, a refusal must say why, and a journal it accepts must write back
// as text that it reads as the same journal, so that nothing is read one
// way now and another way by the next run.
//
// libFuzzer calls LLVMFuzzerInitialize once with its command line, whose
// first word that is not an option names the corpus folder: real journals
// go there first, as the inputs it starts from and mutates.
#include "journal.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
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
