/*
 * Converts wide strings to and from UTF-8, checks bytes for UTF-8, writes numbers as digits,
 * computes SHA-256 digests as hexadecimal and compares names in any case. The two private next
 * overloads each decode one character, from wide units or from UTF-8 bytes. They turn anything
 * that is not a character into U+FFFD. utf8 encodes what the wide decoder yields, and from_utf8
 * passes what the byte decoder yields to append. is_utf8 runs the same byte decoder but stops at
 * the first bad byte. sha256 prints its words through number, and begins_with builds on same.
 */
#include "text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cwctype>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

namespace text
{
namespace
{

// Returned by both decoders for any unit or byte sequence that is not a character, so a conversion
// never fails, it only substitutes.
constexpr char32_t replacement = 0xfffd;

// Appends a character as the units of a wide string: UTF-16 where a
// wchar_t has 16 bits (Windows), UTF-32 elsewhere.
void append(std::wstring &text, char32_t character)
{
    // Only where wchar_t has 16 bits is the surrogate split compiled; with 32-bit units every
    // character is one unit.
    if constexpr (sizeof(wchar_t) == 2) {
        // Example: U+1F600 less 0x10000 is 0xF600; 0xF600 >> 10 is 0x3D, giving 0xD83D, and 0xF600
        // & 0x3FF is 0x200, giving 0xDE00. Callers pass values from next, so they stay at or below
        // 0x10FFFF and the first unit stays below 0xDC00.
        if (character >= 0x10000) {
            character -= 0x10000;
            text.push_back(static_cast<wchar_t>(0xd800 + (character >> 10U)));
            text.push_back(static_cast<wchar_t>(0xdc00 + (character & 0x3ffU)));
            return;
        }
    }
    text.push_back(static_cast<wchar_t>(character));
}

// The character at `at`, moving `at` past it.
char32_t next(std::wstring_view text, std::size_t &at)
{
    // The caller's loop keeps `at` below the size, so this read is in range.
    const auto unit = static_cast<char32_t>(text[at++]);
    if constexpr (sizeof(wchar_t) == 2) {
        // A high surrogate combines only with a low one right after it. Example: 0xD83D, 0xDE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xd800 && unit < 0xdc00 && at < text.size()) {
            const auto low = static_cast<char32_t>(text[at]);
            if (low >= 0xdc00 && low < 0xe000) {
                ++at;
                return 0x10000 + ((unit - 0xd800) << 10U) + (low - 0xdc00);
            }
        }
    }
    // A lone high surrogate (at the end, or not followed by a low one) or a lone low surrogate
    // becomes U+FFFD. `at` has moved one unit only, so the next call resumes at the following
    // unit. Values above 0x10FFFF can occur only with 32-bit units.
    const bool surrogate = unit >= 0xd800 && unit < 0xe000;
    return surrogate || unit > 0x10ffff ? replacement : unit;
}

// The character at `at` of UTF-8 bytes, moving `at` past it; `valid`
// turns false at a byte that does not belong there.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a place, then a flag
char32_t next(std::string_view bytes, std::size_t &at, bool &valid)
{
    // Bytes below 0x80 are whole characters and leave `valid` as it was.
    const auto lead = static_cast<unsigned char>(bytes[at++]);
    if (lead < 0x80) {
        return lead;
    }
    std::size_t more = 0;
    char32_t character = 0;
    char32_t least = 0;
    // Leads 0x80 to 0xC1 fall to the else branch: 0x80 to 0xBF are continuation bytes, and 0xC0
    // and 0xC1 could only encode values below 0x80. Leads from 0xF5 up would start values above
    // 0x10FFFF.
    if (lead >= 0xc2 && lead < 0xe0) {
        more = 1;
        character = lead & 0x1fU;
        least = 0x80;
    } else if (lead >= 0xe0 && lead < 0xf0) {
        more = 2;
        character = lead & 0x0fU;
        least = 0x800;
    } else if (lead >= 0xf0 && lead < 0xf5) {
        more = 3;
        character = lead & 0x07U;
        least = 0x10000;
    } else {
        valid = false;
        return replacement;
    }
    // Each continuation byte must match 10xxxxxx. On a bad one `at` is left on it, so the next
    // call reads it as a lead and a broken sequence does not swallow the character after it.
    for (; more > 0; --more) {
        if (at >= bytes.size() ||
            (static_cast<unsigned char>(bytes[at]) & 0xc0U) != 0x80) {
            valid = false;
            return replacement;
        }
        character = (character << 6U) |
                    (static_cast<unsigned char>(bytes[at++]) & 0x3fU);
    }
    // `least` rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates are rejected
    // too: ED A0 80 decodes to 0xD800. So are values past the range: F4 90 80 80 gives 0x110000.
    if (character < least || character > 0x10ffff ||
        (character >= 0xd800 && character < 0xe000)) {
        valid = false;
        return replacement;
    }
    return character;
}

} // namespace

std::string utf8(std::wstring_view text)
{
    std::string bytes;
    // Each character takes one to four bytes by its range. Example: U+00E9 gives 0xC0 | 3 = 0xC3,
    // then 0x80 | 0x29 = 0xA9. U+FFFD takes three bytes.
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = next(text, at);
        if (c < 0x80) {
            bytes.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            bytes.push_back(static_cast<char>(0xc0U | (c >> 6U)));
            bytes.push_back(static_cast<char>(0x80U | (c & 0x3fU)));
        } else if (c < 0x10000) {
            bytes.push_back(static_cast<char>(0xe0U | (c >> 12U)));
            bytes.push_back(static_cast<char>(0x80U | ((c >> 6U) & 0x3fU)));
            bytes.push_back(static_cast<char>(0x80U | (c & 0x3fU)));
        } else {
            bytes.push_back(static_cast<char>(0xf0U | (c >> 18U)));
            bytes.push_back(static_cast<char>(0x80U | ((c >> 12U) & 0x3fU)));
            bytes.push_back(static_cast<char>(0x80U | ((c >> 6U) & 0x3fU)));
            bytes.push_back(static_cast<char>(0x80U | (c & 0x3fU)));
        }
    }
    return bytes;
}

std::wstring from_utf8(std::string_view bytes)
{
    std::wstring text;
    // `valid` is ignored here; each bad sequence simply becomes one U+FFFD.
    bool valid = true;
    for (std::size_t at = 0; at < bytes.size();) {
        append(text, next(bytes, at, valid));
    }
    return text;
}

bool is_utf8(std::string_view bytes)
{
    bool valid = true;
    // Stops at the first bad sequence; empty input is never examined and so counts as UTF-8.
    for (std::size_t at = 0; valid && at < bytes.size();) {
        next(bytes, at, valid);
    }
    return valid;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): as printf has them
std::wstring number(unsigned long long value, unsigned base, std::size_t width)
{
    constexpr std::wstring_view digits = L"0123456789abcdef";
    std::wstring text;
    // Digits are prepended, most significant first, and the do-while writes "0" for zero. Padding
    // continues while the text is shorter than `width`: number(255, 16, 4) gives "ff", then
    // "00ff". The digit table covers bases up to sixteen.
    do {
        text.insert(text.begin(), digits[value % base]);
        value /= base;
    } while (value != 0 || text.size() < width);
    return text;
}

// FIPS 180-4.
std::wstring sha256(std::string_view bytes)
{
    constexpr std::array<std::uint32_t, 64> k = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
        0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
        0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
        0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
        0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
        0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
        0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
        0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                      0xa54ff53a, 0x510e527f, 0x9b05688c,
                                      0x1f83d9ab, 0x5be0cd19};
    const auto rotate = [](std::uint32_t x, unsigned n) {
        return (x >> n) | (x << (32U - n));
    };
    // Padding appends 0x80, then zeros until the length is 56 modulo 64, then the 8-byte bit
    // count. A 3-byte input pads to one 64-byte block, and so does a 55-byte one. A 56-byte input
    // needs 128 bytes, because the 0x80 pushes it past 56.
    std::string padded(bytes);
    padded.push_back(static_cast<char>(0x80));
    while (padded.size() % 64 != 56) {
        padded.push_back('\0');
    }
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8U;
    // The bit count goes most significant byte first, as the padded message is read big-endian.
    for (int shift = 56; shift >= 0; shift -= 8) {
        padded.push_back(
            static_cast<char>((bits >> static_cast<unsigned>(shift)) & 0xffU));
    }
    for (std::size_t block = 0; block < padded.size(); block += 64) {
        std::array<std::uint32_t, 64> w{};
        // Each block's first 16 words are built big-endian from its bytes.
        for (std::size_t i = 0; i < 16; ++i) {
            for (std::size_t b = 0; b < 4; ++b) {
                w[i] = (w[i] << 8U) |
                       static_cast<unsigned char>(padded[block + 4 * i + b]);
            }
        }
        // The other 48 schedule words each mix four earlier words.
        for (std::size_t i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotate(w[i - 15], 7) ^
                                     rotate(w[i - 15], 18) ^ (w[i - 15] >> 3U);
            const std::uint32_t s1 =
                rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10U);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // Works on a copy of the state. Each round shifts the eight words down one place and
        // rewrites only the first and the fifth.
        std::array<std::uint32_t, 8> v = h;
        for (std::size_t i = 0; i < 64; ++i) {
            const std::uint32_t s1 =
                rotate(v[4], 6) ^ rotate(v[4], 11) ^ rotate(v[4], 25);
            const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + choice + k[i] + w[i];
            const std::uint32_t s0 =
                rotate(v[0], 2) ^ rotate(v[0], 13) ^ rotate(v[0], 22);
            const std::uint32_t majority =
                (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            v = {t1 + s0 + majority, v[0], v[1], v[2],
                 v[3] + t1,          v[4], v[5], v[6]};
        }
        // The block's result is added to the state word by word, modulo 2^32, and carries into the
        // next block.
        for (std::size_t i = 0; i < 8; ++i) {
            h[i] += v[i];
        }
    }
    std::wstring digest;
    // Eight words of eight zero-padded lower-case hex digits give the 64 characters.
    for (const std::uint32_t word : h) {
        digest += number(word, 16, 8);
    }
    return digest;
}

bool same(std::wstring_view one, std::wstring_view other)
{
#ifdef _WIN32
    // Windows' own table of upper case, as the file system and the
    // registry use it.
    return CompareStringOrdinal(one.data(), static_cast<int>(one.size()),
                                other.data(), static_cast<int>(other.size()),
                                TRUE) == CSTR_EQUAL;
#else
    // Off Windows, names of different unit counts differ. Otherwise each unit is compared after
    // towupper, whose results follow the current C locale.
    if (one.size() != other.size()) {
        return false;
    }
    for (std::size_t at = 0; at < one.size(); ++at) {
        if (std::towupper(static_cast<std::wint_t>(one[at])) !=
            std::towupper(static_cast<std::wint_t>(other[at]))) {
            return false;
        }
    }
    return true;
#endif
}

bool begins_with(std::wstring_view text, std::wstring_view start)
{
    return text.size() >= start.size() &&
           same(text.substr(0, start.size()), start);
}

} // namespace text
