#include "notice/line.h"

#include <algorithm>

namespace hestrum {
namespace {

// Appends value zero-padded to width digits, more when it needs them.
char* put_number(char* at, long long value, int width) {
    auto magnitude = static_cast<unsigned long long>(value);
    if (value < 0) {
        *at++ = '-';
        magnitude = 0 - magnitude;
    }
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    for (int pad = count; pad < width; ++pad)
        *at++ = '0';
    while (count > 0)
        *at++ = digits[--count];
    return at;
}

} // namespace

std::size_t format_info_line(std::span<char> out, const CivilTime& time, std::string_view message) {
    // Widest head: a sign and 19 year digits, then "/MM/DD hh:mm:ss INFO ".
    char head[48];
    char* at = put_number(head, time.year, 4);
    *at++ = '/';
    at = put_number(at, time.month, 2);
    *at++ = '/';
    at = put_number(at, time.day, 2);
    *at++ = ' ';
    at = put_number(at, time.hour, 2);
    *at++ = ':';
    at = put_number(at, time.minute, 2);
    *at++ = ':';
    at = put_number(at, time.second, 2);
    constexpr std::string_view level = " INFO ";
    at = std::copy(level.begin(), level.end(), at);

    const auto head_size = static_cast<std::size_t>(at - head);
    if (out.size() < head_size + 1)
        return 0;
    const std::size_t body = std::min(message.size(), out.size() - head_size - 1);
    char* end = std::copy(head, at, out.data());
    end = std::copy_n(message.data(), body, end);
    *end++ = '\n';
    return static_cast<std::size_t>(end - out.data());
}

} // namespace hestrum
