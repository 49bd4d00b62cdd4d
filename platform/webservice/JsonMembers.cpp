/*
 * Lenient readers for single members of the platform's replies; they return empty text or nothing
 * instead of throwing.
 */
#include "platform/webservice/JsonMembers.h"

#include <charconv>
#include <limits>

using nlohmann::json;

QString TextMember(const json &object, const char *name) {
    const auto member = object.find(name);
    if (member == object.end()) return {};
    if (member->is_string()) return QString::fromStdString(member->get<std::string>());
    // The boolean true reads as "true" and the number 5 as "5".
    if (member->is_number() || member->is_boolean()) return QString::fromStdString(member->dump());
    return {};
}

std::optional<int> IntegerMember(const json &object, const char *name) {
    const auto member = object.find(name);
    if (member == object.end()) return std::nullopt;
    long long value = 0;
    if (member->is_number_unsigned()) {
        // An unsigned value above INT_MAX is refused here, before it is converted to long long.
        if (member->get<unsigned long long>() > unsigned(std::numeric_limits<int>::max())) return std::nullopt;
        value = member->get<long long>();
    } else if (member->is_number_integer()) {
        value = member->get<long long>();
    } else if (member->is_string()) {
        const auto &text = member->get_ref<const std::string &>();
        // The whole text must be digits with an optional leading minus: "-5" gives -5, while " 5"
        // and "5x" give nothing.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Values beyond the int range, such as 3000000000, give nothing.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}
