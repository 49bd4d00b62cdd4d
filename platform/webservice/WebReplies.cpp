/*
 * Turns the platform web service's raw reply texts into plain structs. A reply is first
 * form-decoded by DecodeReply. ParseReplyJson then checks its bracket depth and parses its leading
 * JSON value. MemberText and MemberBool read single members with fallbacks, so a missing or
 * mistyped member gives an empty string or false. ErrorCodeText reads a separate name=value format
 * and maps its ErrorCode to a fixed message. Each reader starts from a default-constructed result
 * and returns it as soon as a step fails, so a broken reply yields the struct's defaults and never
 * an exception.
 */
#include "platform/webservice/WebReplies.h"

#include "platform/http/AsciiText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <sstream>

namespace {

using nlohmann::json;

// The value of one hex digit in either case, or -1 for any other character, which DecodeReply
// treats as a malformed escape; 'B' and 'b' both give 11.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The deepest nesting of arrays and objects in the JSON value at the start of `text`, counted
// up to one beyond `limit`. Brackets inside strings do not count. The count ends with the first
// value; whatever breaks the JSON is left to the parser.
int NestingDepth(std::string_view text, int limit) {
    // depth follows the open brackets; deepest is its highest value so far and is the number
    // returned.
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    // Inside a string a backslash escapes exactly the next character, so in "a\"]" the quoted
    // bracket is skipped and the string ends only at the unescaped quote.
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // Stops as soon as the limit is passed, so ten thousand '[' are rejected after limit +
            // 1 characters; the caller only compares the result with the limit.
            if (deepest > limit) return deepest;
        } else if ((c == ']' || c == '}') && --depth <= 0) {
            // The closing bracket that brings depth back to zero ends the first value, so "[1]
            // [[[" gives 1 and the trailing brackets are never seen; a stray closing bracket
            // before any opening one stops here with 0.
            return deepest;
        }
    }
    // Reached for text without a closed top-level array or object, such as a bare number (0) or an
    // unclosed "[[" (2); the parser reports the error.
    return deepest;
}

// The JSON value at the start of the text; what follows it is ignored (the registration
// reply carries an error description after its JSON).
std::optional<json> LeadingJson(const std::string &text) { return ParseReplyJson(text, TJsonExtent::Leading); }

// A member read as text: strings as they are, true/false, numbers and structures as JSON.
std::string MemberText(const json &object, const char *name) {
    const auto it = object.find(name);
    // Absent and null members both read as the empty string.
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    // Any other type is serialised: the number 42 gives "42", true gives "true", an object its
    // compact JSON text.
    return it->dump();
}

// Only a JSON true or the exact string "true" gives true; absent members, null, the number 1 and
// "True" all give false.
bool MemberBool(const json &object, const char *name) {
    const auto it = object.find(name);
    if (it == object.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    return it->is_string() && it->get<std::string>() == "true";
}

// Strips from both ends every byte up to and including the blank (tabs, CR, LF, other control
// bytes); the unsigned cast keeps bytes above 127, which as signed chars would compare below ' '.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<json> ParseReplyJson(std::string_view text, TJsonExtent extent, std::string *error) {
    // The depth check runs before parsing so the recursive parser never sees a value deeper than
    // the limit; a value exactly kMaxReplyNesting deep still passes.
    if (NestingDepth(text, kMaxReplyNesting) > kMaxReplyNesting) {
        if (error) *error = "JSON nested deeper than " + std::to_string(kMaxReplyNesting) + " levels";
        return std::nullopt;
    }
    try {
        // Whole makes json::parse reject anything but whitespace after the value.
        if (extent == TJsonExtent::Whole) return json::parse(text);
        // For Leading, reading through a stream stops after the first complete value, so '{"a":1}
        // error text' gives {"a":1}.
        std::istringstream in{std::string(text)};
        json value;
        in >> value;
        return value;
    } catch (const json::exception &failure) {
        if (error) *error = failure.what();
        return std::nullopt;
    }
}

std::optional<std::string> DecodeReply(std::string_view text) {
    std::string out;
    // The output is never longer than the input, since each escape shrinks three bytes to one.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c != '%') {
            out += c;
        } else if (i + 1 < text.size() && text[i + 1] == '%') {
            // "%%" is tested before the hex case, so "100%%" decodes to "100%".
            out += '%';
            ++i;
        } else {
            // A '%' with fewer than two characters after it, as at the end of "50%" or in "%4",
            // fails the whole reply.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // "%4A" gives 4*16 + 10 = 74, the byte 'J'; any byte, including 0, can be produced.
            out += char(high * 16 + low);
            i += 2;
        }
    }
    return out;
}

std::string ErrorCodeText(std::string_view reply) {
    std::string_view value;
    bool found = false;
    // Scans line by line, splitting at LF and dropping a CR before it, and stops at the first line
    // whose name before '=' matches ErrorCode in any letter case.
    while (!reply.empty() && !found) {
        const size_t end = reply.find('\n');
        std::string_view line = reply.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t eq = line.find('=');
        if (eq != std::string_view::npos && EqualsIgnoreCase(line.substr(0, eq), "ErrorCode")) {
            // Blanks around the value are trimmed, so "ErrorCode= 3\r" yields "3".
            value = TrimBlanks(line.substr(eq + 1));
            found = true;
        }
        // The last line has no LF, so the whole rest is consumed and the loop ends.
        reply.remove_prefix(end == std::string_view::npos ? reply.size() : end + 1);
    }
    int code = -1;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), code);
    // The value must be a whole decimal integer: "3x", an empty value and a missing line all give
    // the fallback text, as does a number not in the table below, such as 7.
    if (!found || value.empty() || ec != std::errc() || end != value.data() + value.size()) return "No such ErrorCode ";
    switch (code) {
    case 0:
        return "成功";
    case 1:
        return "没有此接口";
    case 2:
        return "频道已用完";
    case 3:
        return "参数不正确";
    case 4:
        return "启动失败";
    case 5:
        return "停止失败";
    case 6:
        return "会话ID错误";
    case 104:
        return "RTSP流连接错误";
    case 109:
        return "未检测到该设备";
    default:
        return "No such ErrorCode ";
    }
}

bool IsTrue(std::string_view text) { return text == "true"; }

TAddVideoReply ReadAddVideoReply(const std::string &replyWithErrorText) {
    TAddVideoReply result;
    // An empty text means the request itself failed; the result keeps the struct defaults
    // (errorCode "55", success "false") and gets a fixed message.
    if (replyWithErrorText.empty()) {
        result.message = "访问报错";
        return result;
    }
    const std::optional<std::string> decoded = DecodeReply(replyWithErrorText);
    if (!decoded) {
        // A reply that cannot be decoded is a refusal: the text shows what came back.
        result.message = replyWithErrorText;
        return result;
    }
    const std::optional<json> value = LeadingJson(*decoded);
    // Decoded text that is not a JSON object becomes the whole message, again with the default
    // code and success.
    if (!value || !value->is_object()) {
        result.message = *decoded;
        return result;
    }
    result.errorCode = MemberText(*value, "errorCode");
    result.message = MemberText(*value, "message");
    // success stays text here; a JSON true reads as "true", which IsTrue recognises.
    result.success = MemberText(*value, "success");
    const auto list = value->find("list");
    if (list != value->end()) {
        // list may hold the object directly or as a JSON string needing a second parse; either way
        // only its id is read, and any other shape leaves id empty.
        std::optional<json> listObject;
        if (list->is_object()) listObject = *list;
        else if (list->is_string()) listObject = LeadingJson(list->get<std::string>());
        if (listObject && listObject->is_object()) result.id = MemberText(*listObject, "id");
    }
    return result;
}

TCategoryAndGradeReply ReadCategoryAndGradeReply(const std::string &body) {
    TCategoryAndGradeReply result;
    const std::optional<std::string> decoded = DecodeReply(body);
    // A body that fails decoding and one that fails parsing end alike, in an all-empty result with
    // success false.
    const std::optional<json> value = decoded ? LeadingJson(*decoded) : std::nullopt;
    if (!value || !value->is_object()) return result;
    result.errorCode = MemberText(*value, "errorCode");
    result.html = MemberText(*value, "html");
    result.key = MemberText(*value, "key");
    result.uri = MemberText(*value, "uri");
    result.message = MemberText(*value, "message");
    // Unlike the registration reply, success here is a real bool read through MemberBool.
    result.success = MemberBool(*value, "success");
    result.id = MemberText(*value, "id");
    result.data = MemberText(*value, "data");
    return result;
}

TUserSystemReply ReadUserSystemReply(const std::string &body) {
    TUserSystemReply result;
    const std::optional<std::string> decoded = DecodeReply(body);
    const std::optional<json> value = decoded ? LeadingJson(*decoded) : std::nullopt;
    if (!value || !value->is_object()) return result;
    // Both members go through MemberBool, so anything but true or "true" reads as false.
    result.data = MemberBool(*value, "data");
    result.success = MemberBool(*value, "success");
    return result;
}
