/*
 * Works on the user's Path value held as a machine::Value: it turns the value's bytes into UTF-16
 * units and back, cuts them at the first NUL to what Windows reads, and splits that on ";" into
 * entries. problem() and names() decide whether a folder can be added and whether it is there
 * already. add() appends the folder and reports through `how` what it did, and remove() uses that
 * word to take out the same entry and the same separator. Both keep every unit after the first
 * NUL. digest() hashes a value so that a journal can recognise it.
 */
#include "path_value.hpp"

#include "text.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace path_value
{
namespace
{

constexpr wchar_t separator = L';';

// The division drops an odd trailing byte; is_text() refuses such values, so for text values no
// byte is lost.
std::wstring text(const machine::Value &value)
{
    std::wstring units(value.bytes.size() / sizeof(wchar_t), L'\0');
    value.bytes.copy(reinterpret_cast<char *>(units.data()),
                     units.size() * sizeof(wchar_t));
    return units;
}

// The result keeps the type of `value` but always exists, whether or not `value` did.
machine::Value with_text(const machine::Value &value, std::wstring_view units)
{
    return {true, value.type,
            std::string(reinterpret_cast<const char *>(units.data()),
                        units.size() * sizeof(wchar_t))};
}

// What Windows reads of a string value: what stands before its first NUL.
std::wstring_view readable(std::wstring_view units)
{
    // Without a NUL, find() gives npos, and substr() then keeps every unit.
    return units.substr(0, units.find(L'\0'));
}

bool is_text(const machine::Value &value)
{
    // Both string types count, but only with a whole number of wchar_t units, so that text() and
    // with_text() round-trip every byte.
    return (value.type == machine::value_type::text ||
            value.type == machine::value_type::expandable) &&
           value.bytes.size() % sizeof(wchar_t) == 0;
}

// A Path entry or a folder as Windows reads it: variables expanded if
// `expand`, quotes and blanks around it taken away, "/" as "\", and no
// final "\" or "\.".
std::wstring spelled_out(std::wstring_view entry, machine::Machine *expand)
{
    std::wstring expanded(entry);
    // An entry without a "%" keeps its text as it is, with no call on the machine.
    if (expand != nullptr && expanded.find(L'%') != std::wstring::npos) {
        expanded = expand->expand(entry);
    }
    std::wstring_view plain = expanded;
    const auto trim = [&plain] {
        while (!plain.empty() &&
               (plain.front() == L' ' || plain.front() == L'\t')) {
            plain.remove_prefix(1);
        }
        while (!plain.empty() &&
               (plain.back() == L' ' || plain.back() == L'\t')) {
            plain.remove_suffix(1);
        }
    };
    trim();
    // One pair of quotes is stripped and the blanks inside it trimmed, so ` "C:\A\" ` becomes
    // `C:\A\`, and the loop below makes that `C:\A`.
    if (plain.size() >= 2 && plain.front() == L'"' && plain.back() == L'"') {
        plain = plain.substr(1, plain.size() - 2);
        trim();
    }
    std::wstring spelled(plain);
    std::replace(spelled.begin(), spelled.end(), L'/', L'\\');
    for (;;) {
        // The size limits keep a drive root: "C:\\" becomes "C:\" and stops there, and "C:\x\."
        // becomes "C:\x".
        if (spelled.size() > 3 && spelled.back() == L'\\') {
            spelled.pop_back();
        } else if (spelled.size() > 4 &&
                   spelled.compare(spelled.size() - 2, 2, L"\\.") == 0) {
            spelled.resize(spelled.size() - 2);
        } else {
            return spelled;
        }
    }
}

struct Span {
    std::size_t begin;
    std::size_t end;
};

// Where the last entry of `units` that `matches` stands, if one does.
template <typename Matches>
std::optional<Span> last_entry(std::wstring_view units, Matches matches)
{
    std::optional<Span> found;
    for (std::size_t begin = 0;;) {
        // min() turns npos into the end, so the last entry runs to the end of `units`; an empty
        // `units` still gives one empty entry.
        const std::size_t end =
            std::min(units.find(separator, begin), units.size());
        if (matches(units.substr(begin, end - begin))) {
            // A later match overwrites an earlier one, so the last matching entry is the one
            // found.
            found = Span{begin, end};
        }
        if (end == units.size()) {
            return found;
        }
        begin = end + 1;
    }
}

} // namespace

std::wstring problem(const machine::Value &value, std::wstring_view folder)
{
    // A missing value is no problem, because add() creates it; an existing one must be text.
    if (value.exists && !is_text(value)) {
        switch (value.type) {
        case machine::value_type::number:
        case machine::value_type::number64:
            return L"your Path holds a number, not text";
        case machine::value_type::texts:
            return L"your Path holds a list of texts, not one text";
        default:
            return L"your Path holds binary data, not text";
        }
    }
    const std::wstring named = L"the folder " + std::wstring(folder);
    if (folder.find(separator) != std::wstring_view::npos) {
        return named + L" has a \";\" in its name, and \";\" separates the "
                       L"folders on Path";
    }
    // A Path that setup creates is expandable, as Windows makes it.
    const bool expands =
        !value.exists || value.type == machine::value_type::expandable;
    // In a plain text value, Windows reads "%" as it stands, so only an expandable or new value
    // refuses it.
    if (expands && folder.find(L'%') != std::wstring_view::npos) {
        return named + L" has a \"%\" in its name, which Windows would read "
                       L"on your Path as part of a variable";
    }
    return {};
}

bool names(machine::Machine &machine, const machine::Value &value,
           std::wstring_view folder)
{
    if (!value.exists || !is_text(value)) {
        return false;
    }
    // Entries are expanded only in an expandable value, as Windows does; `folder` itself is never
    // expanded.
    machine::Machine *expand =
        value.type == machine::value_type::expandable ? &machine : nullptr;
    const std::wstring wanted = spelled_out(folder, nullptr);
    const std::wstring units = text(value);
    return last_entry(
               readable(units),
               [&](std::wstring_view entry) {
                   const std::wstring spelled = spelled_out(entry, expand);
                   // Empty entries, as between ";;", never match.
                   return !spelled.empty() && text::same(spelled, wanted);
               })
        .has_value();
}

machine::Value add(const machine::Value &value, std::wstring_view folder,
                   std::wstring &how)
{
    // A missing value becomes the folder and one NUL, expandable; remove() with "created" deletes
    // it again once only NULs remain.
    if (!value.exists) {
        how = created;
        std::wstring units(folder);
        units.push_back(L'\0');
        return with_text({true, machine::value_type::expandable, {}}, units);
    }
    std::wstring units = text(value);
    const std::size_t end = readable(units).size();
    std::wstring entry(folder);
    how = appended;
    // "C:\A" with "D:\B" gives "C:\A;D:\B" and "appended with separator"; "C:\A;" gives the same
    // text but "appended"; an empty readable part gets no separator either.
    if (end > 0 && units[end - 1] != separator) {
        how = appended_with_separator;
        entry.insert(entry.begin(), separator);
    }
    // Inserting at the end of the readable part leaves the first NUL and everything after it
    // behind the new entry.
    units.insert(end, entry);
    return with_text(value, units);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a folder and a word
machine::Value remove(const machine::Value &value, std::wstring_view folder,
                      std::wstring_view how)
{
    if (!value.exists || !is_text(value)) {
        return value;
    }
    std::wstring units = text(value);
    const std::wstring_view shown = readable(units);
    const std::optional<Span> found = last_entry(
        shown, [folder](std::wstring_view entry) { return entry == folder; });
    if (!found) {
        return value;
    }
    // The entry goes with the separator after it; the last entry goes with
    // the one before it, unless that was there before setup came.
    Span span = *found;
    // In "C:\A;D:\B;E", removing D:\B erases "D:\B;". As the last entry in "C:\A;D:\B", it erases
    // ";D:\B" after "appended with separator", but only "D:\B" after "appended", since that ";"
    // was there before.
    if (span.end < shown.size()) {
        span.end += 1;
    } else if (span.begin > 0 && how != appended) {
        span.begin -= 1;
    }
    units.erase(span.begin, span.end - span.begin);
    // Only a value that add() created, and that now holds nothing but NULs, is given back as a
    // default Value.
    if (how == created &&
        units.find_first_not_of(L'\0') == std::wstring::npos) {
        return {};
    }
    return with_text(value, units);
}

bool has_entry(const machine::Value &value, std::wstring_view folder)
{
    if (!value.exists || !is_text(value)) {
        return false;
    }
    const std::wstring units = text(value);
    return last_entry(
               readable(units),
               [folder](std::wstring_view entry) { return entry == folder; })
        .has_value();
}

std::wstring digest(const machine::Value &value)
{
    // Presence, type and bytes all enter the hashed text, so a missing value and an empty one
    // differ.
    std::string stored(value.exists ? "1" : "0");
    stored += std::to_string(value.type) + ":";
    stored += value.bytes;
    return text::sha256(stored);
}

} // namespace path_value
