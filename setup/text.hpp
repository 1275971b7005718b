// Text as setup handles it, the same on every system: UTF-8, numbers in
// digits, SHA-256 digests, and names compared as Windows compares them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text
{

// Text as UTF-8, and back. A unit that is not a character reads as U+FFFD.
std::string utf8(std::wstring_view text);
std::wstring from_utf8(std::string_view bytes);

// Whether `bytes` are UTF-8 through and through.
bool is_utf8(std::string_view bytes);

// A number in digits of this base, at least `width` of them. (The C
// library's printf would bring its whole formatting code into the plugin,
// which the setup carries twice.)
std::wstring number(unsigned long long value, unsigned base = 10,
                    std::size_t width = 1);

// The SHA-256 of some bytes, as 64 lower-case hexadecimal digits.
std::wstring sha256(std::string_view bytes);

// Whether two names are the same as Windows compares file names and
// registry keys: in any case, character by character.
bool same(std::wstring_view one, std::wstring_view other);

// Whether `text` begins with `start`, in any case.
bool begins_with(std::wstring_view text, std::wstring_view start);

} // namespace text
