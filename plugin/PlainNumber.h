#pragma once

// The one form of number that the saved state and the render tool's options
// take: an optional sign, digits with an optional fraction (at least one digit
// in all), and an optional exponent of one to three digits, nothing else. The
// framework's own reader accepts more (leading blanks, hex, "inf", trailing
// text) and overflows on long exponents.
namespace mutebrook
{
inline bool isPlainNumber (const char* text) noexcept
{
    auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
    auto* p = text;

    if (*p == '+' || *p == '-')
        ++p;

    int digits = 0;
    for (; isDigit (*p); ++p)
        ++digits;

    if (*p == '.')
        for (++p; isDigit (*p); ++p)
            ++digits;

    if (digits == 0)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;

        int exponentDigits = 0;
        for (; isDigit (*p); ++p)
            ++exponentDigits;

        if (exponentDigits == 0 || exponentDigits > 3)
            return false;
    }

    return *p == 0;
}
}
