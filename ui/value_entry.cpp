#include "ui/value_entry.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ostrevo::ui {

namespace {

// A unit as it may be typed, the control unit it belongs to and what one
// of it is in that unit.
struct typed_unit {
    const char* spelling;  // as it is shown
    const char* unit;      // the control's unit symbol
    double factor;
};

constexpr typed_unit TYPED_UNITS[] = {
    {"bpm", "bpm", 1.0}, {"%", "%", 1.0},     {"dB", "dB", 1.0},      {"ms", "ms", 1.0},
    {"s", "ms", 1000.0}, {"Hz", "Hz", 1.0},   {"kHz", "Hz", 1000.0},  {"k", "Hz", 1000.0},
};

bool same_word(const char* a, size_t a_length, const char* b)
{
    if (std::strlen(b) != a_length) {
        return false;
    }
    for (size_t i = 0; i < a_length; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Few enough that the digits make a whole number a double holds exactly,
// and a power of ten it does too.
constexpr int MAX_DIGITS = 15;

bool is_space(char ch)
{
    return std::isspace(static_cast<unsigned char>(ch)) != 0;
}

bool is_digit(char ch)
{
    return ch >= '0' && ch <= '9';
}

entry_result failure(const char* format, const char* a = "", const char* b = "")
{
    entry_result r{false, 0.0f, {}};
    std::snprintf(r.error, sizeof r.error, format, a, b);
    return r;
}

}  // namespace

entry_result parse_entry(const control_info& c, const char* text)
{
    const char* p = text;
    const char* end = text + std::strlen(text);
    while (p < end && is_space(*p)) {
        ++p;
    }
    while (end > p && is_space(end[-1])) {
        --end;
    }
    if (p == end) {
        return failure("type a number");
    }

    // The number: a sign, digits and one decimal point, nothing else (no
    // exponent, no "nan" or "inf", no hexadecimal). Read here, not by the
    // C library, whose reading follows the locale (and whose C++ one would
    // bring its exception machinery into the UI library).
    const bool negative = *p == '-';
    const char* q = *p == '+' || *p == '-' ? p + 1 : p;
    double digits = 0.0;  // as a whole number, exact while there are few enough
    int count = 0;        // of digits, leading zeros aside
    int decimals = 0;
    bool any = false;
    bool point = false;
    for (; q < end && (is_digit(*q) || (*q == '.' && !point)); ++q) {
        if (*q == '.') {
            point = true;
            continue;
        }
        any = true;
        digits = digits * 10.0 + (*q - '0');
        count += digits != 0.0 ? 1 : 0;
        decimals += point ? 1 : 0;
    }
    if (!any) {
        return failure("not a number");
    }
    if (count > MAX_DIGITS) {
        return failure("too many digits");
    }
    double scale = 1.0;  // exact: a power of ten no greater than 10^22
    for (int i = 0; i < decimals; ++i) {
        scale *= 10.0;
    }
    const double n = (negative ? -digits : digits) / scale;  // rounded once

    // The unit, when there is one.
    while (q < end && is_space(*q)) {
        ++q;
    }
    double factor = 1.0;
    if (q < end) {
        const auto length = static_cast<size_t>(end - q);
        const typed_unit* typed = nullptr;
        for (const typed_unit& u : TYPED_UNITS) {
            typed = same_word(q, length, u.spelling) ? &u : typed;
        }
        if (typed == nullptr) {
            char word[16];
            std::snprintf(word, sizeof word, "%.*s", static_cast<int>(std::min<size_t>(length, 12)), q);
            return failure("unknown unit \"%s\"", word);
        }
        if (std::strcmp(typed->unit, c.unit) != 0) {
            return c.unit[0] == '\0' ? failure("takes no unit, not %s", typed->spelling)
                                     : failure("takes %s, not %s", c.unit, typed->spelling);
        }
        factor = typed->factor;
    }
    const double v = std::clamp(n * factor, static_cast<double>(c.min), static_cast<double>(c.max));
    return {true, static_cast<float>(v) + 0.0f, {}};  // + 0: no negative zero
}

}  // namespace ostrevo::ui
