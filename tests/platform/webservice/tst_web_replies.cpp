// Reading the web service replies: decoding, the error table, and JSON that may be broken,
// of the wrong shape, or followed by text.

#include "platform/webservice/WebReplies.h"

#include <gtest/gtest.h>

// Each case pairs a raw text with its decoded result, or with nullopt where decoding must fail.
// '+' becomes a space and each %XX pair becomes one byte, so "%E8%AF%BE%2b" yields the UTF-8 bytes
// of 课 and then '+' from the lower-case %2b. "%%" stands for one percent sign. A lone '%', a '%'
// before a space, a single hex digit or non-hex digits refuse the whole text rather than pass it
// through.
TEST(DecodeReply, UndoesFormEncoding) {
    const struct {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"a+b", "a b"},      {"%E8%AF%BE%2b", "课+"}, {"100%%", "100%"},     {"50% off", std::nullopt},
        {"%", std::nullopt}, {"%4", std::nullopt},    {"%zz", std::nullopt}, {"plain", "plain"},
    };
    for (const auto &c : cases) EXPECT_EQ(DecodeReply(c.in), c.out) << c.in;
}

// The code is found on any line: in "Other=1\nErrorCode=104" it sits on the second line, and in
// "ErrorCode=6\r\nFileName=x" its value ends at the CR-LF. A lower-case key is read too. An
// unlisted code (7), a value that is not a number or is empty, a JSON reply and an empty reply all
// give the same fallback, trailing space included.
TEST(ErrorCodeText, NamesEveryCodeOfThePlatform) {
    const struct {
        std::string reply, text;
    } cases[] = {
        {"ErrorCode=0", "成功"},
        {"ErrorCode=1", "没有此接口"},
        {"ErrorCode=2", "频道已用完"},
        {"ErrorCode=3", "参数不正确"},
        {"ErrorCode=4", "启动失败"},
        {"ErrorCode=5", "停止失败"},
        {"ErrorCode=6\r\nFileName=x", "会话ID错误"},
        {"Other=1\nErrorCode=104", "RTSP流连接错误"},
        {"errorcode=109\r\n", "未检测到该设备"},
        {"ErrorCode=7", "No such ErrorCode "},
        {"ErrorCode=x", "No such ErrorCode "},
        {"ErrorCode=", "No such ErrorCode "},
        {"{\"errorCode\":\"0\"}", "No such ErrorCode "},
        {"", "No such ErrorCode "},
    };
    for (const auto &c : cases) EXPECT_EQ(ErrorCodeText(c.reply), c.text) << c.reply;
}

// A reply that starts with a JSON object is read from that object, and text after it is ignored.
// errorCode may be a string or a number, and list may be an object or a string of JSON; id is
// taken from it. The "+" in a+b comes back as a space, as in DecodeReply. Anything unreadable
// reports code "55", keeps the raw reply as the message and sets success to "false". An empty
// reply gets the fixed message 访问报错 instead.
TEST(ReadAddVideoReply, ReadsTheRegistrationOutcome) {
    const struct {
        const char *name;
        std::string reply;
        TAddVideoReply expected;
    } cases[] = {
        {"accepted",
         R"({"errorCode":"0","message":"ok","success":true,"list":{"id":"17"}}No such ErrorCode )",
         {"0", "ok", "true", "17"}},
        {"list as JSON text",
         R"({"errorCode":0,"message":"ok","success":true,"list":"{\"id\":18}"})",
         {"0", "ok", "true", "18"}},
        {"plus in a string", R"({"errorCode":"0","message":"a+b","success":true})", {"0", "a b", "true", ""}},
        {"refused",
         R"({"errorCode":"6","message":"会话ID错误","success":false}No such ErrorCode )",
         {"6", "会话ID错误", "false", ""}},
        {"plain error line", "ErrorCode=3参数不正确", {"55", "ErrorCode=3参数不正确", "false", ""}},
        {"stray percent",
         R"({"message":"50% done","success":true})",
         {"55", R"({"message":"50% done","success":true})", "false", ""}},
        {"array", "[1,2]No such ErrorCode ", {"55", "[1,2]No such ErrorCode ", "false", ""}},
        {"cut JSON", R"({"errorCode":"0","succ)", {"55", R"({"errorCode":"0","succ)", "false", ""}},
        {"failed request", "", {"55", "访问报错", "false", ""}},
    };
    for (const auto &c : cases) {
        const TAddVideoReply reply = ReadAddVideoReply(c.reply);
        EXPECT_EQ(reply.errorCode, c.expected.errorCode) << c.name;
        EXPECT_EQ(reply.message, c.expected.message) << c.name;
        EXPECT_EQ(reply.success, c.expected.success) << c.name;
        EXPECT_EQ(reply.id, c.expected.id) << c.name;
        EXPECT_EQ(IsTrue(reply.success), c.expected.success == "true") << c.name;
    }
    // IsTrue compares exactly: a capital letter or a trailing space does not count.
    EXPECT_FALSE(IsTrue("True"));
    EXPECT_FALSE(IsTrue("true "));
}

// data comes back as compact JSON text, whether the reply held an object or a string of JSON; the
// number id 5 is read as "5".
TEST(ReadListReplies, SucceedOnlyOnAJsonObjectThatSaysSo) {
    const TCategoryAndGradeReply lists = ReadCategoryAndGradeReply(
        R"({"errorCode":"0","message":"ok","success":true,"id":5,"data":{"Grade":{"gradeSection":[]}}})");
    EXPECT_TRUE(lists.success);
    EXPECT_EQ(lists.errorCode, "0");
    EXPECT_EQ(lists.id, "5");
    EXPECT_EQ(lists.data, R"({"Grade":{"gradeSection":[]}})");
    EXPECT_EQ(ReadCategoryAndGradeReply(R"({"success":true,"data":"{\"Grade\":1}"})").data, R"({"Grade":1})");

    // Both readers must fail on each of these: empty or non-JSON text, a cut object, a top-level
    // array, success as the string "yes" rather than a boolean, and a '%' that cannot be decoded.
    for (const std::string broken : {"", "nonsense", R"({"success":true)", "[true]", R"({"success":"yes"})",
                                     R"({"success":true,"data":"100%"})"}) {
        EXPECT_FALSE(ReadCategoryAndGradeReply(broken).success) << broken;
        EXPECT_FALSE(ReadUserSystemReply(broken).success) << broken;
    }
    // data is a boolean read apart from success.
    const TUserSystemReply check = ReadUserSystemReply(R"({"data":true,"success":true})");
    EXPECT_TRUE(check.data);
    EXPECT_TRUE(check.success);
    EXPECT_FALSE(ReadUserSystemReply(R"({"data":false,"success":true})").data);
}

// Nested arrays of about 200 KB: reading, copying or printing such a value recurses once per
// level, past the end of the stack. Every reader refuses them as a broken reply.
TEST(HostileReplies, DeepNestingIsABrokenReply) {
    // 100000 levels is far past kMaxReplyNesting. The same text is tried bare and also under each
    // reader's own fields.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string replies[] = {
        deep,
        R"({"success":true,"data":)" + deep + "}",
        R"({"errorCode":"0","success":"true","list":)" + deep + "}",
        R"({"data":true,"success":true,"more":)" + deep + "}",
    };
    for (const std::string &reply : replies) {
        SCOPED_TRACE(reply.substr(0, 40));
        const TCategoryAndGradeReply lists = ReadCategoryAndGradeReply(reply);
        EXPECT_FALSE(lists.success);
        EXPECT_TRUE(lists.data.empty());
        EXPECT_FALSE(ReadUserSystemReply(reply).success);
        // The registration reader turns the refusal into success "false" and must take no id from
        // the deep list.
        const TAddVideoReply video = ReadAddVideoReply(reply);
        EXPECT_EQ(video.success, "false");
        EXPECT_TRUE(video.id.empty());
    }
    // Nesting inside the text of the list: the registration stands, the id is not read.
    const TAddVideoReply listed = ReadAddVideoReply(R"({"success":"true","list":")" + deep + "\"}");
    EXPECT_EQ(listed.success, "true");
    EXPECT_TRUE(listed.id.empty());
}

// Whole needs the value to fill the text; Leading reads one value from the start and ignores the
// rest. Exactly kMaxReplyNesting levels are read and one more are not. The 500 '[' inside a
// string, even after an escaped quote, are not counted. With Leading, the deep tail after "[1]" is
// never reached.
TEST(ParseReplyJson, NestsUpToTheLimitAndCountsNoBracketInAString) {
    const auto nested = [](int levels) { return std::string(size_t(levels), '[') + std::string(size_t(levels), ']'); };
    const struct {
        const char *name;
        std::string text;
        TJsonExtent extent;
        bool read;
    } cases[] = {
        {"at the limit", nested(kMaxReplyNesting), TJsonExtent::Whole, true},
        {"one beyond", nested(kMaxReplyNesting + 1), TJsonExtent::Whole, false},
        {"objects beyond, cut short", std::string(65, '{'), TJsonExtent::Leading, false},
        {"brackets in a string", "[\"" + std::string(500, '[') + "\\\"[[\"]", TJsonExtent::Whole, true},
        {"text after the value", "{\"a\":[1]}ErrorCode=0 [[[[", TJsonExtent::Leading, true},
        {"text after the value, whole", "{\"a\":[1]}ErrorCode=0", TJsonExtent::Whole, false},
        {"deep after the value", "[1]" + nested(100000), TJsonExtent::Leading, true},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_EQ(ParseReplyJson(c.text, c.extent, &error).has_value(), c.read) << c.name;
        // error is filled exactly when no value comes back.
        EXPECT_EQ(error.empty(), c.read) << c.name << ": " << error;
    }
    std::string error;
    // The message gives the limit as 64 levels.
    EXPECT_FALSE(ParseReplyJson(nested(100000), TJsonExtent::Whole, &error));
    EXPECT_EQ(error, "JSON nested deeper than 64 levels");
}
