/*
 * Builds the sentences shown to the user by joining fixed English wording with the names, folders
 * and problem texts the caller passes. Beyond that joining, the only choices are made on empty
 * arguments. Refusals end through unchanged(), which adds that nothing was changed. Reports of
 * work done gather notes with with_notes() and, for a removal, a final notice made by notice().
 * Problem texts come in without a final full stop, since most functions add one after them.
 */
#include "messages.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace messages
{
namespace
{

// Each note follows after one blank: "Installed X 1.0 in C:\X." with the notes "A." and "B." gives
// "Installed X 1.0 in C:\X. A. B."; with no notes `said` comes back as it was.
std::wstring with_notes(std::wstring said,
                        const std::vector<std::wstring> &notes)
{
    for (const std::wstring &note : notes) {
        said += L" " + note;
    }
    return said;
}

// That `name` is installed in `installed_in`, and what the user may do to
// install it in `folder`.
std::wstring installed_in_already(const std::wstring &name,
                                  const std::wstring &installed_in,
                                  const std::wstring &advice,
                                  const std::wstring &folder)
{
    // Both installed_elsewhere variants share this wording and differ only in `advice`, which
    // begins the last sentence and so starts with a capital.
    return unchanged(name + L" is installed in " + installed_in +
                     L" already: setup installs it again there, and "
                     L"nowhere else. " +
                     advice + L" to install it in " + folder + L".");
}

} // namespace

std::wstring unchanged(const std::wstring &said)
{
    // `said` must already end in its full stop; a blank separates the two sentences.
    return said + L" Nothing was changed.";
}

std::wstring cannot_go_on(std::wstring_view who, const std::wstring &problem)
{
    // `problem` comes without a full stop, since one is added here, as describe() text does; the
    // result then ends with unchanged().
    return unchanged(std::wstring(who) + L" cannot go on: " + problem + L".");
}

std::wstring cannot_install_there(const std::wstring &problem)
{
    return L"Setup cannot install there: " + problem + L".";
}

std::wstring installed_elsewhere(const std::wstring &name,
                                 const std::wstring &installed_in,
                                 const std::wstring &folder)
{
    // The advice here is only to uninstall first.
    return installed_in_already(name, installed_in, L"Uninstall it first",
                                folder);
}

std::wstring installed_elsewhere_than_d(const std::wstring &name,
                                        const std::wstring &installed_in,
                                        const std::wstring &folder)
{
    // The same refusal as installed_elsewhere, but the advice offers leaving out /D= before
    // uninstalling.
    return installed_in_already(
        name, installed_in,
        L"Run setup without /D=, or uninstall " + name + L" first", folder);
}

std::wstring holds_files(const std::wstring &folder)
{
    // Not passed through unchanged(): the caller decides whether to add that sentence.
    return folder + L" holds files already. Choose a new or an empty folder: "
                    L"setup would mix its files with yours, and its "
                    L"uninstaller could not tell them apart.";
}

std::wstring file_of_yours(const std::wstring &file)
{
    return file + L" is a file of yours where setup puts its own. Move it "
                  L"elsewhere, then run setup again.";
}

std::wstring cannot_replace(const std::wstring &file, const std::wstring &who)
{
    // `who` names what the user must close, as the caller words it.
    return L"Setup cannot replace " + file + L": it is in use. Close " + who +
           L", then run setup again.";
}

std::wstring cannot_make_folder(const std::wstring &folder,
                                const std::wstring &problem)
{
    return L"Setup cannot make the folder " + folder + L": " + problem + L".";
}

std::wstring cannot_add_to_path(const std::wstring &folder,
                                const std::wstring &problem)
{
    return L"Setup cannot add " + folder + L" to your Path: " + problem + L".";
}

std::wstring cannot_open_environment(const std::wstring &key,
                                     const std::wstring &problem)
{
    return L"Setup cannot change your Path: the registry key " + key +
           L" cannot be opened: " + problem + L".";
}

std::wstring files_in_use(const std::wstring &files, const std::wstring &name)
{
    // `files` arrives already joined into one text by the caller.
    return L"These files are in use: " + files +
           L". Close the programs that use them, then uninstall " + name +
           L" again.";
}

std::wstring uninstall_cannot_read_path(const std::wstring &problem)
{
    return L"The uninstall cannot change your Path: it cannot be read: " +
           problem + L".";
}

std::wstring no_record_here(const std::wstring &folder,
                            const std::wstring &name)
{
    // Ends through unchanged(), as the uninstaller removes nothing here.
    return unchanged(folder + L" holds no record of an install of " + name +
                     L": this uninstaller removes nothing there.");
}

std::wstring records_another_folder(const std::wstring &folder,
                                    const std::wstring &recorded)
{
    return unchanged(L"This uninstaller runs in " + folder +
                     L", but the install that it records is in " + recorded +
                     L": it removes nothing here.");
}

std::wstring out_of_date_entry(const std::wstring &location,
                               const std::wstring &name)
{
    // A warning before setup goes on, so it does not end through unchanged().
    return L"Settings > Apps names " + location + L" as the folder of " + name +
           L", but it holds no record of that install: the entry is out of "
           L"date. Setup removes it, touches nothing in that folder, and "
           L"installs " +
           name +
           L" anew. If your Path still names a folder there, take it out "
           L"yourself.";
}

std::wstring replaces_newer(const std::wstring &name,
                            const std::wstring &installed,
                            const std::wstring &version)
{
    // `installed` and `version` are version texts placed as given; nothing here compares them.
    return name + L" " + installed +
           L" is installed: setup replaces it with the older " + version + L".";
}

std::wstring stopped(std::wstring_view doing, const std::wstring &step,
                     const std::wstring &problem)
{
    // A non-empty `step` wins over `problem`: with the step "copied files" the sentence says it
    // was stopped after the step "copied files"; with an empty step the problem is told instead.
    return std::wstring(doing) + L" stopped part way: " +
           (step.empty() ? problem
                         : L"it was stopped after the step \"" + step + L"\"") +
           L". Run it again to finish.";
}

std::wstring installed(const std::wstring &name, const std::wstring &version,
                       const std::wstring &folder,
                       const std::vector<std::wstring> &notes)
{
    return with_notes(
        L"Installed " + name + L" " + version + L" in " + folder + L".", notes);
}

std::wstring removed(const std::wstring &name, const std::wstring &folder,
                     const std::vector<std::wstring> &notes,
                     const std::wstring &notice)
{
    // The notice comes last, and only when it is not empty, so a removal that leaves nothing
    // behind ends at its last note.
    return with_notes(L"Removed " + name + L" from " + folder + L".", notes) +
           (notice.empty() ? L"" : L" " + notice);
}

std::wstring on_path_already(const std::wstring &folder)
{
    return folder + L" is on your Path already.";
}

std::wstring added_to_path(const std::wstring &folder)
{
    return L"Added " + folder + L" to your Path.";
}

std::wstring took_out_of_path(const std::wstring &entry)
{
    return L"Took " + entry + L" out of your Path.";
}

std::wstring path_no_longer_text(const std::wstring &entry)
{
    return L"Your Path is no longer text: it is left as it is. Take " + entry +
           L" out of it yourself.";
}

std::wstring changed_file_stays(const std::wstring &file)
{
    return file + L" stays: it has changed since setup wrote it.";
}

std::wstring folder_stays(const std::wstring &folder, const std::wstring &name)
{
    return folder + L" stays: it holds files that are not " + name +
           L"'s, or a program uses it (a console whose current folder it is, "
           L"say). Delete it yourself once nothing uses it.";
}

std::wstring notice(const std::vector<std::wstring> &stays)
{
    // Joins the notes with single blanks and no leading blank; an empty list gives an empty
    // notice, which removed() then leaves out.
    std::wstring said;
    for (const std::wstring &note : stays) {
        said += (said.empty() ? L"" : L" ") + note;
    }
    return said;
}

} // namespace messages
