#include "notice.h"

#include <stdlib.h>

#include <cctype>
#include <cstdio>

namespace hestrum::test {

std::string notice_text() {
    return HESTRUM_NOTICE_HOST "/register";
}

std::time_t wall_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

std::string expected_line(std::time_t second, const std::string& zone) {
    // The zone file as the program reads it, whatever TZ says.
    ::setenv("TZ", (":" + zone).c_str(), 1);
    ::tzset();
    std::tm local{};
    ::localtime_r(&second, &local);
    char head[64];
    std::snprintf(head, sizeof head, "%04d/%02d/%02d %02d:%02d:%02d INFO ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return head + notice_text() + "\n";
}

bool is_line_between(const std::string& line, std::time_t from, std::time_t to,
                     const std::string& zone) {
    for (std::time_t second = from; second <= to; ++second)
        if (line == expected_line(second, zone))
            return true;
    return false;
}

Shape shape_of(const std::string& line) {
    // 'd' stands for any digit.
    const std::string form = "dddd/dd/dd dd:dd:dd INFO " + notice_text();
    if (line.empty() || line.size() > form.size())
        return Shape::other;
    for (std::size_t i = 0; i < line.size(); ++i)
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i]))
                           : line[i] != form[i])
            return Shape::other;
    return line.size() == form.size() ? Shape::notice : Shape::cut_notice;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (end > at)
            lines.push_back(text.substr(at, end - at));
    if (at < text.size())
        lines.push_back(text.substr(at));
    return lines;
}

} // namespace hestrum::test
