/*
 * Implements the HttpHandler of a fake platform. It offers sign-in (direct, or through a redirect
 * and a session cookie), avatar upload and download, a chunked upload servlet, video registration
 * and a request log. PlanBody runs on the connection thread before the body is read and leaves the
 * upload request number in a thread-local. ApplyFaults reads it during Handle, which runs on that
 * same thread for the same request. Handle routes the request, applies the scripted faults from
 * StubOptions and logs an entry. Sessions, pending sign-ins, uploads, counters and the log are
 * shared by all connection threads and guarded by m_mutex.
 */
#include "Platform.h"

#include "DemoPicture.h"
#include "FormCodec.h"
#include "Multipart.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

namespace stub {

namespace {

using nlohmann::json;

// Requests here get a larger body limit and faults chosen by their request number.
constexpr const char *kUploadPath = "/servlet/SingleUpload";
// SingleUpload requires the Cookie header to carry this value verbatim.
constexpr const char *kPrivateKey = "c44d0aaf56c5697105c3bcf4e675f833";
constexpr const char *kKeyAlphabet = "ABCDEFGHIJKLMNOPQRLSTUVWXYZ123456789";
// When full, the oldest entry is dropped for each new one.
constexpr size_t kLogLimit = 20000;

// Number of the upload request this connection thread is serving (set before its body is read).
thread_local int currentUploadRequest = 0;

// Only these category and grade ids pass AddVideo; they match the ids in CategoryDocument.
const std::set<int> kSubjectIds{12, 13, 21};
const std::set<int> kGradeIds{3, 4, 7};

json CategoryDocument() {
    // Parsed afresh on every call.
    return json::parse(R"({
    "Category": {"categorySection": [
      {"name": "小学", "categories": [{"id": 12, "name": "语文"}, {"id": 13, "name": "数学"}]},
      {"name": "初中", "categories": [{"id": 21, "name": "物理"}]}]},
    "Grade": {"gradeSection": [
      {"name": "小学", "grades": [{"id": 3, "name": "三年级"}, {"id": 4, "name": "四年级"}]},
      {"name": "初中", "grades": [{"id": 7, "name": "七年级"}]}]}})");
}

HttpResponse Json(const json &value, int status = 200) {
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json; charset=utf-8";
    response.body = value.dump();
    return response;
}

HttpResponse Text(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

bool IsKey(std::string_view text) {
    // A key is exactly 32 characters, each in kKeyAlphabet; the match is case-sensitive.
    if (text.size() != 32) return false;
    for (char c : text)
        if (std::string_view(kKeyAlphabet).find(c) == std::string_view::npos) return false;
    return true;
}

// A name the stub may use as one file name inside its folders.
bool IsSafeFileName(std::string_view name) {
    // Accepts a single path component: no separators or NUL, not "." or "..", and at most 240
    // bytes, so joining it to a folder stays inside that folder.
    if (name.empty() || name == "." || name == ".." || name.size() > 240) return false;
    for (char c : name)
        if (c == '/' || c == '\0' || c == '\\') return false;
    return true;
}

// Case-insensitive on the extension. Unknown extensions map to multipart/form-data, which
// SaveAvatar then requires the part to declare; Photo serves them as octet-stream.
std::string MimeTypeOfAvatar(std::string extension) {
    for (char &c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const std::map<std::string, std::string> table{
        {".jpg", "image/jpeg"}, {".png", "image/png"}, {".gif", "image/gif"}, {".bmp", "application/x-bmp"}};
    const auto it = table.find(extension);
    return it == table.end() ? "multipart/form-data" : it->second;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Checks only the leading signature bytes of the declared type; any type outside the four known
// ones fails.
bool LooksLikePicture(std::string_view type, std::string_view data) {
    if (type == "image/png") return StartsWith(data, "\x89PNG\r\n\x1a\n");
    if (type == "image/jpeg") return StartsWith(data, "\xFF\xD8\xFF");
    if (type == "image/gif") return StartsWith(data, "GIF8");
    if (type == "application/x-bmp") return StartsWith(data, "BM");
    return false;
}

// Gathers every value of the named cookie from all Cookie headers, in order, so callers try each
// candidate. Leading spaces are skipped, names match exactly and values are not trimmed.
std::vector<std::string> CookieValues(const HttpRequest &request, std::string_view name) {
    std::vector<std::string> values;
    for (const auto &[header, value] : request.headers) {
        if (header.size() != 6 || strncasecmp(header.c_str(), "cookie", 6) != 0) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const size_t end = rest.find(';');
            std::string_view item = rest.substr(0, end);
            while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
            if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=')
                values.emplace_back(item.substr(name.size() + 1));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    return values;
}

// Writes at an absolute offset with pwrite. Without truncate, existing bytes outside the written
// range stay, and writing past the end leaves a hole. A failed open, write or close all return
// false.
bool WriteAt(const std::filesystem::path &path, uint64_t position, std::string_view data, bool truncate) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644);
    if (fd < 0) return false;
    bool ok = true;
    while (!data.empty()) {
        const ssize_t n = pwrite(fd, data.data(), data.size(), off_t(position));
        if (n <= 0) {
            ok = false;
            break;
        }
        data.remove_prefix(size_t(n));
        position += uint64_t(n);
    }
    return close(fd) == 0 && ok;
}

}  // namespace

Platform::Platform(StubOptions options) : m_options(std::move(options)) {}

// Without a TLS port the https base URL stays empty. Each account whose photo file is missing and
// ends in .png gets a 96-pixel demo picture. An empty photo name points at the folder itself,
// which exists, so it is skipped.
void Platform::Prepare(uint16_t port, uint16_t tlsPort) {
    m_baseUrl = "http://127.0.0.1:" + std::to_string(port);
    if (tlsPort != 0) m_tlsBaseUrl = "https://127.0.0.1:" + std::to_string(tlsPort);
    m_uploadFolder = m_options.folder / "uploads";
    m_photoFolder = m_options.folder / "photo";
    std::filesystem::create_directories(m_uploadFolder);
    std::filesystem::create_directories(m_photoFolder);
    for (const auto &[user, account] : m_options.accounts) {
        const auto photo = m_photoFolder / account.photo;
        if (std::filesystem::exists(photo) || photo.extension() != ".png") continue;
        std::ofstream out(photo, std::ios::binary);
        out << DemoAvatarPng(96);
        if (!out.flush()) throw std::runtime_error("cannot write " + photo.string());
    }
}

std::string Platform::NewSessionId() {
    // Each thread seeds its own generator, so no lock is needed for it; the id is 32 uppercase
    // hexadecimal digits.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char *digits = "0123456789ABCDEF";
    std::string id;
    for (int i = 0; i < 32; ++i) id += digits[generator() % 16];
    return id;
}

BodyPlan Platform::PlanBody(const HttpRequest &head) {
    BodyPlan plan;
    // Default 64 KiB. Uploads allow 1 MiB plus 64 KiB (1,114,112 bytes), and avatars 16 MiB.
    plan.maxBody = 64 * 1024;
    if (head.path == kUploadPath) {
        plan.maxBody = (1 << 20) + 64 * 1024;
        std::lock_guard lock(m_mutex);
        // Counts every request to the upload path from 1, including wrong methods and requests
        // later refused.
        const int number = ++m_uploadRequests;
        // Each connection thread serves one request at a time, so ApplyFaults on this thread reads
        // the number set here for the same request.
        currentUploadRequest = number;
        // With dropChunks {2}, the second upload request is read halfway and closed. Handle never
        // runs for it, so its log entry is written here.
        if (m_options.dropChunks.count(number)) {
            plan.dropMidBody = true;
            m_log.push_back({{"method", head.method},
                             {"path", head.path},
                             {"query", head.query},
                             {"uploadRequest", number},
                             {"fault", "dropped mid-body"}});
        }
    } else if (head.path == "/app/user/saveAvatar.do") {
        plan.maxBody = 16 << 20;
    }
    return plan;
}

HttpResponse Platform::Handle(const HttpRequest &request) {
    // Records selected headers. A form body is logged only up to 4096 bytes, and the reply body
    // likewise.
    json entry{{"method", request.method},
               {"path", request.path},
               {"query", request.query},
               {"scheme", request.secure ? "https" : "http"}};
    for (const char *name : {"Content-Type", "Cookie", "Host"})
        if (const std::string *value = request.Header(name)) entry["headers"][name] = *value;
    if (const std::string *type = request.Header("Content-Type");
        type && StartsWith(*type, "application/x-www-form-urlencoded") && request.body.size() <= 4096)
        entry["body"] = request.body;
    HttpResponse response = Route(request, entry);
    ApplyFaults(request, response, entry);
    entry["status"] = response.status;
    if (response.body.size() <= 4096) entry["reply"] = response.body;
    if (m_options.verbose)
        std::cerr << request.method << ' ' << request.target.substr(0, 300) << " -> " << response.status << '\n';
    // The lock is taken only for the log; Route and ApplyFaults lock for themselves.
    std::lock_guard lock(m_mutex);
    // Reading the log does not add to it.
    if (request.path != "/_stub/requests") {
        if (m_log.size() >= kLogLimit) m_log.erase(m_log.begin());
        m_log.push_back(std::move(entry));
    }
    return response;
}

void Platform::ApplyFaults(const HttpRequest &request, HttpResponse &response, json &entry) {
    std::lock_guard lock(m_mutex);
    // Counts per path before any check, so refused requests also use up a scripted drop.
    const int seen = ++m_requestCounts[request.path];
    // A limit of 2 drops the first and second requests to that path and answers the third.
    if (auto it = m_options.dropFirstRequests.find(request.path);
        it != m_options.dropFirstRequests.end() && seen <= it->second) {
        response.closeWithoutReply = true;
        entry["fault"] = "closed without reply";
        return;
    }
    if (request.path == kUploadPath) {
        entry["uploadRequest"] = currentUploadRequest;
        if (m_options.slowChunks.count(currentUploadRequest)) {
            response.delayMs = m_options.slowMs;
            entry["fault"] = "slow";
        }
    }
    // Slow faults apply even to error replies, and a matching slow path overrides the upload delay
    // with the same value.
    if (m_options.slowPaths.count(request.path)) {
        response.delayMs = m_options.slowMs;
        entry["fault"] = "slow";
    }
    if (response.status >= 400) return;  // a refused request keeps its explanation
    if (auto it = m_options.replyBodies.find(request.path); it != m_options.replyBodies.end()) {
        response.body = it->second;
        entry["fault"] = "scripted reply";
    }
    // Runs after the body script, so both can apply and the log keeps only the last fault name.
    if (auto it = m_options.replyStatuses.find(request.path); it != m_options.replyStatuses.end()) {
        response.status = it->second;
        entry["fault"] = "scripted status";
    }
    if (m_options.malformedJsonPaths.count(request.path) && StartsWith(response.contentType, "application/json")) {
        // A 10-byte JSON body becomes 5 bytes.
        response.body.resize(response.body.size() / 2);
        entry["fault"] = "malformed JSON";
    }
}

HttpResponse Platform::Route(const HttpRequest &request, json &entry) {
    const std::string &path = request.path;
    auto method = [&](const char *wanted) { return request.method == wanted; };
    // Paths match exactly except the /photo/ prefix; a wrong method gets 405, and the log path
    // answers any method.
    if (path == "/j_spring_security_check") return method("POST") ? SignIn(request) : Text(405, "POST only");
    if (path == "/app/login/result.do") return method("GET") ? SignInResult(request) : Text(405, "GET only");
    if (path == "/app/user/saveAvatar.do") return method("POST") ? SaveAvatar(request, entry) : Text(405, "POST only");
    if (StartsWith(path, "/photo/")) return method("GET") ? Photo(request) : Text(405, "GET only");
    if (path == "/redirect") return method("GET") ? Redirect(request) : Text(405, "GET only");
    if (path == "/webservice/userSystem.action") return method("GET") ? UserSystem(request) : Text(405, "GET only");
    if (path == "/webservice/categoryAndGradeJson.html")
        return method("GET") ? CategoryAndGrade(request) : Text(405, "GET only");
    if (path == "/webservice/addVideo.action") return method("GET") ? AddVideo(request, entry) : Text(405, "GET only");
    if (path == kUploadPath) return method("POST") ? SingleUpload(request, entry) : Text(405, "POST only");
    if (path == "/_stub/requests") return RequestLog();
    return Text(404, "no such page: " + path);
}

json Platform::SignInReply(const std::string &user, const std::string &session) const {
    // at() throws for an unknown user; callers pass only users taken from accounts or from stored
    // sessions.
    const Account &account = m_options.accounts.at(user);
    return {{"status", 0},
            {"msg", "登录成功"},
            {"result",
             {{"jsessionid", session},
              {"userId", user},
              {"userName", account.displayName},
              {"hostUrl", m_baseUrl},
              {"serverUrl", m_baseUrl},
              {"serverType", 1},
              {"photo", account.photo.empty() ? "" : m_baseUrl + "/photo/" + account.photo},
              {"data", json::object()}}}};
}

HttpResponse Platform::SignIn(const HttpRequest &request) {
    const std::string *type = request.Header("Content-Type");
    // The form must list exactly these fields in this order with fixed values for the last three;
    // wrong credentials still get HTTP 200 with status 1.
    if (!type || !StartsWith(*type, "application/x-www-form-urlencoded"))
        return Text(400, "sign-in expects a form (application/x-www-form-urlencoded)");
    const auto fields = ParseForm(request.body);
    if (!fields) return Text(400, "sign-in form does not decode");
    if (const std::string error =
            CheckFieldOrder(*fields, {"j_username", "j_password", "moduleId", "deviceType", "isAppLogon"});
        !error.empty())
        return Text(400, "sign-in form: " + error);
    if (FieldValue(*fields, "moduleId") != "25" || FieldValue(*fields, "deviceType") != "4" ||
        FieldValue(*fields, "isAppLogon") != "-1")
        return Text(400, "sign-in form: moduleId must be 25, deviceType 4, isAppLogon -1");

    const std::string &user = FieldValue(*fields, "j_username");
    const std::string &password = FieldValue(*fields, "j_password");
    const auto account = m_options.accounts.find(user);
    if (account == m_options.accounts.end() || account->second.password != password)
        return Json({{"status", 1}, {"msg", "用户名或密码错误"}});

    std::lock_guard lock(m_mutex);
    const std::string session = NewSessionId();
    if (m_options.loginRedirect) {
        m_pendingSignIns[session] = user;
        HttpResponse response = Text(302, "");
        // "https" uses the TLS base URL and "http" the plain one. Any other scheme, or https
        // without a TLS port, leaves the origin empty, giving the relative Location
        // "/app/login/result.do".
        const std::string origin = m_options.loginRedirectScheme == "https"  ? m_tlsBaseUrl
                                   : m_options.loginRedirectScheme == "http" ? m_baseUrl
                                                                             : std::string();
        response.headers = {{"Set-Cookie", "JSESSIONID=" + session + "; Path=/"},
                            {"Location", origin + "/app/login/result.do"}};
        return response;
    }
    m_sessions[session] = user;
    return Json(SignInReply(user, session));
}

HttpResponse Platform::SignInResult(const HttpRequest &request) {
    std::lock_guard lock(m_mutex);
    // The first cookie value that names a pending sign-in becomes a session; the pending entry is
    // removed, so a repeat gets 401 with status 2.
    for (const std::string &session : CookieValues(request, "JSESSIONID")) {
        const auto pending = m_pendingSignIns.find(session);
        if (pending == m_pendingSignIns.end()) continue;
        const std::string user = pending->second;
        m_pendingSignIns.erase(pending);
        m_sessions[session] = user;
        return Json(SignInReply(user, session));
    }
    return Json({{"status", 2}, {"msg", "会话丢失"}}, 401);
}

// Reads m_sessions without locking, so callers hold m_mutex.
std::string Platform::SessionUser(const HttpRequest &request) const {
    for (const std::string &session : CookieValues(request, "JSESSIONID"))
        if (const auto it = m_sessions.find(session); it != m_sessions.end()) return it->second;
    return {};
}

HttpResponse Platform::SaveAvatar(const HttpRequest &request, json &entry) {
    const std::string *type = request.Header("Content-Type");
    FilePart part;
    // The part is checked before the session, so a bad upload is refused even without sign-in.
    if (const std::string error = ParseSingleFilePart(type ? *type : "", request.body, part); !error.empty())
        return Text(400, "avatar upload: " + error);
    // Recorded before the field and type checks, so refusals still log what arrived.
    entry["part"] = {
        {"name", part.fieldName}, {"filename", part.fileName}, {"type", part.contentType}, {"bytes", part.data.size()}};
    if (part.fieldName != "avatar") return Text(400, "avatar upload: field must be named avatar");
    const std::string extension = std::filesystem::path(part.fileName).extension().string();
    // The extension must match the declared type: "a.PNG" needs image/png.
    if (part.contentType != MimeTypeOfAvatar(extension))
        return Text(400, "avatar upload: type " + part.contentType + " does not fit " + part.fileName);
    if (!LooksLikePicture(part.contentType, part.data)) return Json({{"status", 3}, {"msg", "不是有效的图片"}});

    std::lock_guard lock(m_mutex);
    const std::string user = SessionUser(request);
    if (user.empty()) return Json({{"status", 1}, {"msg", "未登录或会话已过期"}});
    std::string lowerExtension = extension;
    for (char &c : lowerExtension) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The name joins the user, "-", a counter and the lowercased extension. A user name holding a
    // separator makes IsSafeFileName refuse it.
    const std::string name = user + "-" + std::to_string(m_nextPhoto++) + lowerExtension;
    if (!IsSafeFileName(name) || !WriteAt(m_photoFolder / name, 0, part.data, true))
        return Json({{"status", 4}, {"msg", "保存头像失败"}});
    // Later sign-in replies link the newly saved picture.
    m_options.accounts[user].photo = name;
    return Json({{"status", 0}, {"msg", "上传成功"}, {"result", m_baseUrl + "/photo/" + name}});
}

HttpResponse Platform::Photo(const HttpRequest &request) {
    // Skips the seven characters of "/photo/"; the rest is used as sent.
    const std::string name = request.path.substr(7);
    if (!IsSafeFileName(name)) return Text(404, "no such picture");
    std::ifstream in(m_photoFolder / name, std::ios::binary);
    if (!in) return Text(404, "no such picture: " + name);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    HttpResponse response;
    std::string type = MimeTypeOfAvatar(std::filesystem::path(name).extension().string());
    response.contentType = type == "multipart/form-data" ? "application/octet-stream" : type;
    response.body = bytes.str();
    return response;
}

HttpResponse Platform::Redirect(const HttpRequest &request) {
    const auto fields = ParseForm(request.query);
    // The query must hold exactly one field, named to, whose value starts with "/".
    if (!fields || fields->size() != 1 || fields->front().first != "to" || !StartsWith(fields->front().second, "/"))
        return Text(400, "redirect expects ?to=/path");
    HttpResponse response = Text(302, "");
    response.headers = {{"Location", fields->front().second}};
    return response;
}

HttpResponse Platform::UserSystem(const HttpRequest &request) {
    // hasQuery is set even by an empty "?", which is refused as well.
    if (request.hasQuery) return Text(400, "the platform check takes no parameters");
    return Json({{"data", true}, {"success", true}});
}

HttpResponse Platform::CategoryAndGrade(const HttpRequest &request) {
    if (request.hasQuery) return Text(400, "the category list takes no parameters");
    return Json({{"errorCode", "0"},
                 {"html", ""},
                 {"key", ""},
                 {"uri", ""},
                 {"message", "ok"},
                 {"success", true},
                 {"id", ""},
                 {"data", CategoryDocument()}});
}

HttpResponse Platform::AddVideo(const HttpRequest &request, json &entry) {
    const auto fields = ParseForm(request.query);
    if (!fields) return Text(400, "registration: query does not decode");
    // Fields must come in exactly this order.
    if (const std::string error = CheckFieldOrder(*fields, {"managerid", "token", "title", "speaker", "category",
                                                            "grade", "remark", "fileName", "sessionId", "fileSize"});
        !error.empty())
        return Text(400, "registration: " + error);
    json params = json::object();
    for (const auto &[name, value] : *fields) params[name] = value;
    entry["params"] = params;

    const auto refuse = [](const char *code, const char *message) {
        return Json({{"errorCode", code}, {"message", message}, {"success", false}});
    };
    const std::string &sessionId = FieldValue(*fields, "sessionId");
    const std::string &fileName = FieldValue(*fields, "fileName");
    const std::string &fileSize = FieldValue(*fields, "fileSize");
    const std::string &category = FieldValue(*fields, "category");
    const std::string &grade = FieldValue(*fields, "grade");
    if (!IsKey(sessionId)) return refuse("6", "会话ID错误");
    if (FieldValue(*fields, "title").empty() || !IsPlainDecimal(fileSize)) return refuse("3", "参数不正确");
    if (!IsPlainDecimal(category) || !kSubjectIds.count(std::stoi(category)) || !IsPlainDecimal(grade) ||
        !kGradeIds.count(std::stoi(grade)))
        return refuse("3", "参数不正确");

    std::lock_guard lock(m_mutex);
    // The upload is found under sessionId joined with fileName, which is the FileName under which
    // SingleUpload stored it (the 32-character key followed by the name).
    const auto upload = m_uploads.find(sessionId + fileName);
    if (upload == m_uploads.end() || !upload->second.complete) return refuse("6", "会话ID错误");
    // Compared as text, so fileSize must be written exactly as std::to_string would write the
    // final size.
    if (std::to_string(upload->second.finalSize) != fileSize) return refuse("3", "参数不正确");
    // The scripted refusal is a plain-text reply with status 200.
    if (m_options.refuseRegistrationCode) return Text(200, "ErrorCode=" + *m_options.refuseRegistrationCode + "\r\n");
    // The id counter advances only on a successful registration.
    const std::string id = std::to_string(m_nextVideoId++);
    return Json({{"errorCode", "0"}, {"message", "ok"}, {"success", true}, {"list", {{"id", id}}}});
}

HttpResponse Platform::SingleUpload(const HttpRequest &request, json &entry) {
    const auto fields = ParseForm(request.query);
    if (!fields) return Text(400, "error: query does not decode");
    if (const std::string error =
            CheckFieldOrder(*fields, {"FileSize", "FileName", "UploadState", "Pos", "FileFinalSize"});
        !error.empty())
        return Text(400, "error: " + error);
    const std::string &sizeText = FieldValue(*fields, "FileSize");
    const std::string &stateText = FieldValue(*fields, "UploadState");
    const std::string &posText = FieldValue(*fields, "Pos");
    const std::string &totalText = FieldValue(*fields, "FileFinalSize");
    const std::string &fileName = FieldValue(*fields, "FileName");
    if (!IsPlainDecimal(sizeText) || !IsPlainDecimal(posText) || !IsPlainDecimal(totalText))
        return Text(400, "error: sizes and positions must be plain decimal numbers");
    if (stateText != "-1" && stateText != "0" && stateText != "1")
        return Text(400, "error: UploadState must be -1, 0 or 1");
    // UploadState -1 starts an upload at position 0, 0 adds a chunk and 1 sends the last chunk and
    // finishes the file.
    const uint64_t size = std::stoull(sizeText), pos = std::stoull(posText), total = std::stoull(totalText);
    const int state = std::stoi(stateText);
    entry["upload"] = {{"state", state}, {"pos", pos}, {"size", size}, {"total", total}, {"name", fileName}};

    const std::string key = fileName.substr(0, 32);
    // The substr bound keeps a FileName shorter than 32 characters from throwing; its short key
    // then fails IsKey.
    if (!IsKey(key) || !IsSafeFileName(fileName.substr(std::min<size_t>(32, fileName.size()))))
        return Text(400, "error: FileName must be a 32-character key followed by a file name");
    const std::string *cookie = request.Header("Cookie");
    // The whole header must equal this exact string, with no other cookies or spacing.
    if (!cookie || *cookie != "JSESSIONID=" + key + "; PrivateKey=" + kPrivateKey)
        return Text(400, "error: Cookie must carry the key as JSESSIONID and the private key");
    const std::string *host = request.Header("Host");
    if (!host || host->find(':') == std::string::npos) return Text(400, "error: Host must name the port");

    FilePart part;
    const std::string *type = request.Header("Content-Type");
    if (const std::string error = ParseSingleFilePart(type ? *type : "", request.body, part); !error.empty())
        return Text(400, "error: " + error);
    if (part.fieldName != "file1" || part.contentType != "application/octet-stream")
        return Text(400, "error: the data must come as field file1 of type application/octet-stream");
    // For total 10, chunks (0,4), (4,4) and a last (8,2) bring received to 4, 8 and 10, and then
    // the file is renamed into place.
    if (part.data.size() != size)
        return Text(400, "error: FileSize " + sizeText + " but the part holds " + std::to_string(part.data.size()));
    if (pos + size > total) return Text(400, "error: chunk ends beyond FileFinalSize");

    std::lock_guard lock(m_mutex);
    const auto stored = m_uploadFolder / fileName;
    const auto partial = m_uploadFolder / (fileName + ".part");
    if (state == -1) {
        if (pos != 0) return Text(400, "error: the first chunk must start at 0");
        std::error_code ignored;
        std::filesystem::remove(stored, ignored);
        // A restart drops any finished file and resets the record before writing. A failed write
        // therefore leaves received at 0.
        m_uploads[fileName] = Upload{total, 0, false};
        if (!WriteAt(partial, 0, part.data, true)) return Text(500, "error: cannot store the chunk");
        m_uploads[fileName].received = size;
    } else {
        const auto it = m_uploads.find(fileName);
        if (it == m_uploads.end()) return Text(400, "error: no upload was started under this FileName");
        Upload &upload = it->second;
        if (upload.finalSize != total) return Text(400, "error: FileFinalSize changed during the upload");
        if (upload.complete) {
            // The last request again, after its reply was lost: nothing left to store.
            if (state == 1 && pos + size == total) return Text(200, "success");
            return Text(400, "error: the upload is already complete");
        }
        // Chunks may overlap or repeat, but none may start past the bytes received so far.
        if (pos > upload.received)
            return Text(400, "error: chunk at " + posText + " leaves a gap after " + std::to_string(upload.received));
        if (!WriteAt(partial, pos, part.data, false)) return Text(500, "error: cannot store the chunk");
        // max keeps a re-sent earlier chunk from lowering the count.
        upload.received = std::max(upload.received, pos + size);
    }
    // Only a request with UploadState 1 completes a file, and it needs an upload opened by an
    // earlier -1 request.
    if (state == 1) {
        Upload &upload = m_uploads[fileName];
        if (pos + size != total || upload.received != total)
            return Text(400, "error: the last request does not end the file");
        std::error_code error;
        std::filesystem::rename(partial, stored, error);
        if (error) return Text(500, "error: cannot store the file: " + error.message());
        upload.complete = true;
    }
    return Text(200, "success");
}

HttpResponse Platform::RequestLog() {
    // Copies the whole log as a JSON array under the lock.
    std::lock_guard lock(m_mutex);
    return Json(json(m_log));
}

}  // namespace stub
