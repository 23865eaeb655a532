#include <string_view>

#include "notice/log.h"
#include "platform/system.h"

namespace {

constexpr std::string_view notice_text = HESTRUM_NOTICE_HOST "/register";
constexpr hestrum::Duration notice_period = hestrum::seconds(30);

} // namespace

int main() {
    hestrum::set_up_process();
    for (;;) {
        hestrum::log::info(notice_text);
        hestrum::sleep_for(notice_period);
    }
}
