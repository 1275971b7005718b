// The engine that installs and uninstalls: it decides every step from the
// journal and what it finds, records each step before it makes it (see
// journal.hpp for its invariants), and can be stopped after any of them.
// The NSIS script shows pages and extracts files; everything else is here.
#pragma once

#include "machine.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace engine
{

// What is installed.
struct Product {
    std::wstring name; // also the name of its Settings > Apps entry
    std::wstring version;
    std::wstring publisher;
    std::wstring uninstaller; // the uninstaller's file name, in the folder
    // The longest path of a file that setup installs, below its folder.
    std::size_t longest_file = 0;
    // The name as a person reads it, which Settings > Apps shows.
    std::wstring display_name;
    // Each file that setup installs but the uninstaller, which it writes
    // as it runs, with the SHA-256 of its bytes as the build made them:
    // "<name>|<digest>|<name>|<digest>…". The setup carries it, signed with
    // it; setup refuses a payload that is not these bytes. "" for none.
    std::wstring payload_list;
};

// What an install touches: the user's own, or a test's stand-ins.
struct Places {
    // Keys below HKEY_CURRENT_USER.
    std::wstring environment = L"Environment"; // the key that holds Path
    std::wstring apps =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    std::wstring default_folder;
    // Whether to tell running programs that the environment changed.
    bool announce = true;
};

enum class Status {
    done,    // the whole job is done
    refused, // nothing was changed
    stopped, // stopped part way: running it again finishes the job
};

struct Outcome {
    Status status = Status::done;
    // What the user is told: what was done, or why not.
    std::wstring said;
    // What a user must be told even of a silent job that went through:
    // what stays, and why.
    std::wstring notice;
    // The install's folder, in its one spelling.
    std::wstring folder;
    // From start(): whether an install is there already, and whether the
    // command line asks for silence.
    bool installed = false;
    bool silent = false;
    // From uninstall(): whether the uninstaller's own file, the journal,
    // the folder and the entry go once this process has ended, when the
    // uninstall runs again.
    bool finish_later = false;
};

// Called after each step with its name; true stops the job there, as a
// crash would.
using Stop = std::function<bool(std::wstring_view step)>;

// What setup's command line asks for and what is installed: the folder it
// installs into, whether an install is there, and what to tell the user
// before it goes on. Changes nothing.
Outcome start(machine::Machine &machine, const Product &product,
              const Places &places, std::wstring_view command_line);

// A folder typed on the wizard's page, in its one spelling, or why setup
// cannot install there. Changes nothing.
Outcome check_folder(machine::Machine &machine, const Product &product,
                     const Places &places, std::wstring_view typed);

// Installs the files below `payload` into `folder`, again or anew.
Outcome install(machine::Machine &machine, const Product &product,
                const Places &places, std::wstring_view folder,
                const std::wstring &payload, const Stop &stop);

// Uninstalls the install in `folder`, where the uninstaller `own_image`
// runs.
Outcome uninstall(machine::Machine &machine, const Product &product,
                  const Places &places, std::wstring_view folder,
                  const std::wstring &own_image, const Stop &stop);

} // namespace engine
