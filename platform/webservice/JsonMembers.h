#pragma once
// Reading members of the platform's JSON replies.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// The text of a member as the platform's replies mean it: strings as they are, numbers and
// booleans in their JSON spelling, anything else (missing, null, objects) empty.
QString TextMember(const nlohmann::json &object, const char *name);

// A 32-bit integer given as a JSON integer or as decimal text; nothing for anything else,
// so that a missing or malformed value is never read as 0.
std::optional<int> IntegerMember(const nlohmann::json &object, const char *name);
