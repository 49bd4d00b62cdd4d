// platform-stub's own rules: other tests trust it to refuse a request the platform would
// refuse, so what it refuses is checked here with plain libcurl requests.

#include "PlatformStubProcess.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

// Status stays 0 when the transfer itself fails, since the response code is read only on CURLE_OK.
struct Reply {
    long status = 0;
    std::string body;
};

// libcurl write callback; returning the full size * count tells libcurl every byte was taken.
size_t Keep(char *data, size_t size, size_t count, void *user) {
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

struct Part {
    std::string field, fileName, type, data;
};

// One request; a form body when `form` is set, a multipart body when `part` is.
Reply Send(const std::string &url, const std::vector<std::string> &headers = {}, const std::string *form = nullptr,
           const Part *part = nullptr, bool follow = false) {
    CURL *curl = curl_easy_init();
    Reply reply;
    curl_slist *list = nullptr;
    for (const auto &header : headers) list = curl_slist_append(list, header.c_str());
    curl_mime *mime = nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    if (follow) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        // An empty cookie file turns on libcurl's cookie engine without reading a file, so cookies
        // set before a redirect are sent when it is followed.
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    }
    // POSTFIELDS makes a POST with a form-encoded content type unless a header overrides it.
    if (form) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form->c_str());
    if (part) {
        mime = curl_mime_init(curl);
        curl_mimepart *p = curl_mime_addpart(mime);
        curl_mime_name(p, part->field.c_str());
        curl_mime_filename(p, part->fileName.c_str());
        curl_mime_type(p, part->type.c_str());
        curl_mime_data(p, part->data.data(), part->data.size());
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    }
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // Freed only after perform; a null mime handle is allowed.
    curl_mime_free(mime);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

int JsonStatus(const Reply &reply) {
    // Parsing without exceptions yields a discarded value for bad text, which is_object rejects,
    // giving -100.
    const auto json = nlohmann::json::parse(reply.body, nullptr, false);
    return json.is_object() && json.contains("status") ? json["status"].get<int>() : -100;
}

// The eight-byte PNG signature then filler, enough for the stub to take it as a picture.
const std::string Png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture";
const std::string PrivateKeyCookie = "; PrivateKey=c44d0aaf56c5697105c3bcf4e675f833";

// Fields in this fixed order; the stub refuses any other order, module or extra field.
std::string SignInForm(const std::string &user, const std::string &password) {
    return "j_username=" + user + "&j_password=" + password + "&moduleId=25&deviceType=4&isAppLogon=-1";
}

// Throws if the reply is not JSON.
std::string SessionOf(const Reply &reply) { return nlohmann::json::parse(reply.body)["result"]["jsessionid"]; }

}  // namespace

TEST(PlatformStub, SignInChecksTheFormAndTheAccount) {
    PlatformStubProcess stub;
    const std::string url = stub.BaseUrl() + "/j_spring_security_check";
    const struct {
        const char *name;
        std::string form;
        long status;
        int jsonStatus;  // -100: not JSON
    } cases[] = {
        {"demo account", SignInForm("demo", "demo"), 200, 0},
        {"wrong password", SignInForm("demo", "x"), 200, 1},
        {"unknown account", SignInForm("nobody", "demo"), 200, 1},
        {"fields out of order", "j_password=demo&j_username=demo&moduleId=25&deviceType=4&isAppLogon=-1", 400, -100},
        {"wrong module", "j_username=demo&j_password=demo&moduleId=24&deviceType=4&isAppLogon=-1", 400, -100},
        {"extra field", SignInForm("demo", "demo") + "&x=1", 400, -100},
        {"broken escape", "j_username=demo&j_password=%G1&moduleId=25&deviceType=4&isAppLogon=-1", 400, -100},
    };
    for (const auto &c : cases) {
        const Reply reply = Send(url, {}, &c.form);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        EXPECT_EQ(JsonStatus(reply), c.jsonStatus) << c.name;
    }
    const std::string form = SignInForm("demo", "demo");
    // The right form sent as text/plain is refused.
    EXPECT_EQ(Send(url, {"Content-Type: text/plain"}, &form).status, 400);
}

TEST(PlatformStub, SignInThroughARedirectNeedsItsCookie) {
    // The stub answers sign-in with a redirect; only a client that follows it with cookies reaches
    // status 0.
    PlatformStubProcess stub({"--login-redirect"});
    const std::string url = stub.BaseUrl() + "/j_spring_security_check";
    const std::string form = SignInForm("demo", "demo");
    const Reply direct = Send(url, {}, &form);
    EXPECT_EQ(direct.status, 302);
    EXPECT_EQ(JsonStatus(Send(url, {}, &form, nullptr, true)), 0);
    // Without the redirect's cookie the result page is refused.
    EXPECT_EQ(Send(stub.BaseUrl() + "/app/login/result.do").status, 401);
}

TEST(PlatformStub, AvatarUploadNeedsASessionAndAFittingPicture) {
    PlatformStubProcess stub;
    const std::string form = SignInForm("demo", "demo");
    // A real session from a successful sign-in; the first case uses a made-up one.
    const std::string cookie =
        "Cookie: JSESSIONID=" + SessionOf(Send(stub.BaseUrl() + "/j_spring_security_check", {}, &form));
    const std::string url = stub.BaseUrl() + "/app/user/saveAvatar.do";
    const struct {
        const char *name;
        std::string cookie;
        Part part;
        long status;
        int jsonStatus;
    } cases[] = {
        {"not signed in", "Cookie: JSESSIONID=0123", {"avatar", "teacher.png", "image/png", Png}, 200, 1},
        {"wrong field", cookie, {"file", "teacher.png", "image/png", Png}, 400, -100},
        {"type does not fit", cookie, {"avatar", "teacher.png", "image/jpeg", Png}, 400, -100},
        {"not a picture", cookie, {"avatar", "teacher.png", "image/png", "text"}, 200, 3},
        {"accepted", cookie, {"avatar", "teacher.png", "image/png", Png}, 200, 0},
    };
    for (const auto &c : cases) {
        const Reply reply = Send(url, {c.cookie}, nullptr, &c.part);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        EXPECT_EQ(JsonStatus(reply), c.jsonStatus) << c.name;
    }
    // The new avatar is served at the address the reply gives, and named in the next sign-in.
    const Reply accepted = Send(url, {cookie}, nullptr, &cases[4].part);
    const std::string photo = nlohmann::json::parse(accepted.body)["result"];
    // The returned address serves exactly the uploaded bytes.
    EXPECT_EQ(Send(photo).body, Png);
    EXPECT_EQ(
        nlohmann::json::parse(Send(stub.BaseUrl() + "/j_spring_security_check", {}, &form).body)["result"]["photo"],
        photo);
    EXPECT_EQ(Send(stub.BaseUrl() + "/photo/..").status, 404);
    EXPECT_EQ(Send(stub.BaseUrl() + "/photo/missing.png").status, 404);
    // A followed redirect to the stored picture yields bytes 1 to 3 of the signature.
    EXPECT_EQ(Send(stub.BaseUrl() + "/redirect?to=/photo/demo.png", {}, nullptr, nullptr, true).body.substr(1, 3),
              "PNG");
}

// Walks a six-byte upload in two-byte chunks: UploadState -1 at Pos 0 starts it, 0 continues and 1
// ends; a chunk must begin where the stored data ends (resending the last one is accepted),
// FileSize must match its data, the key, query order and plain numbers must be exact, and the
// final chunk must reach FileFinalSize.
TEST(PlatformStub, UploadServletRefusesChunksOutOfPlace) {
    PlatformStubProcess stub;
    // The same 32 characters serve as the session id and the prefix of FileName; a cookie with 32
    // other characters is refused.
    const std::string key = "ABCDEFGHIJKLMNOPQRLSTUVWXYZ12345";
    const std::string cookie = "Cookie: JSESSIONID=" + key + PrivateKeyCookie;
    const auto post = [&](const std::string &query, const std::string &data, const std::string &withCookie) {
        const Part part{"file1", "x.avi", "application/octet-stream", data};
        // An empty Expect header stops libcurl from sending Expect: 100-continue.
        return Send(stub.BaseUrl() + "/servlet/SingleUpload?" + query, {withCookie, "Expect:"}, nullptr, &part).status;
    };
    const std::string name = "&FileName=" + key + "v.mp4";
    EXPECT_EQ(post("FileSize=2" + name + "&UploadState=0&Pos=2&FileFinalSize=6", "cd", cookie), 400) << "not started";
    EXPECT_EQ(post("FileSize=2" + name + "&UploadState=-1&Pos=0&FileFinalSize=6", "ab", cookie), 200);
    EXPECT_EQ(post("FileSize=2" + name + "&UploadState=0&Pos=4&FileFinalSize=6", "ef", cookie), 400) << "gap";
    EXPECT_EQ(post("FileSize=3" + name + "&UploadState=0&Pos=2&FileFinalSize=6", "cd", cookie), 400) << "size";
    EXPECT_EQ(post("FileSize=2" + name + "&UploadState=0&Pos=2&FileFinalSize=6", "cd",
                   "Cookie: JSESSIONID=" + std::string(32, 'A') + PrivateKeyCookie),
              400)
        << "key";
    EXPECT_EQ(post("FileSize=2" + name + "&Pos=2&UploadState=0&FileFinalSize=6", "cd", cookie), 400) << "order";
    EXPECT_EQ(post("FileSize=2" + name + "&UploadState=0&Pos=02&FileFinalSize=6", "cd", cookie), 400) << "number";
    EXPECT_EQ(post("FileSize=2" + name + "&UploadState=0&Pos=2&FileFinalSize=6", "cd", cookie), 200);
    EXPECT_EQ(post("FileSize=2" + name + "&UploadState=0&Pos=2&FileFinalSize=6", "cd", cookie), 200) << "sent again";
    // Ends at 4 + 1 = 5 bytes, short of the final size of 6.
    EXPECT_EQ(post("FileSize=1" + name + "&UploadState=1&Pos=4&FileFinalSize=6", "e", cookie), 400) << "short end";
    EXPECT_EQ(post("FileSize=2" + name + "&UploadState=1&Pos=4&FileFinalSize=6", "ef", cookie), 200);
    std::ifstream stored(stub.UploadedFile(key + "v.mp4"), std::ios::binary);
    // The stub stored the chunks in order with nothing extra.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "abcdef");
}
