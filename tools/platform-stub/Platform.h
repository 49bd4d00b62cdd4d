#pragma once

#include "HttpServer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace stub {

struct Account {
    std::string password;
    std::string displayName;
    std::string photo;  // file name under <folder>/photo
};

// Behaviour of the stand-in platform, including the faults it is told to inject.
struct StubOptions {
    std::filesystem::path folder;
    std::map<std::string, Account> accounts;
    bool loginRedirect = false;
    // Empty: the sign-in's redirect names its target by path. "http" or "https": by the full
    // address of the plain or the TLS listener.
    std::string loginRedirectScheme;
    std::set<int> dropChunks;  // upload requests (1-based) whose connection is cut mid-body
    std::set<int> slowChunks;  // upload requests answered only after slowMs
    int slowMs = 15000;
    std::set<std::string> slowPaths;
    std::set<std::string> malformedJsonPaths;
    std::map<std::string, int> dropFirstRequests;  // path -> the first n requests get no reply
    std::map<std::string, std::string> replyBodies;
    std::map<std::string, int> replyStatuses;
    std::optional<std::string> refuseRegistrationCode;
    bool verbose = false;
};

class Platform : public HttpHandler {
public:
    explicit Platform(StubOptions options);
    // Prepares the storage folders and the demo avatar; throws when the folder is unusable.
    // tlsPort: 0 when there is no TLS listener.
    void Prepare(uint16_t port, uint16_t tlsPort);

    BodyPlan PlanBody(const HttpRequest &head) override;
    HttpResponse Handle(const HttpRequest &request) override;

private:
    struct Upload {
        uint64_t finalSize = 0;
        uint64_t received = 0;  // bytes stored without a gap from the start
        bool complete = false;
    };

    HttpResponse Route(const HttpRequest &request, nlohmann::json &entry);
    HttpResponse SignIn(const HttpRequest &request);
    HttpResponse SignInResult(const HttpRequest &request);
    HttpResponse SaveAvatar(const HttpRequest &request, nlohmann::json &entry);
    HttpResponse Photo(const HttpRequest &request);
    HttpResponse Redirect(const HttpRequest &request);
    HttpResponse UserSystem(const HttpRequest &request);
    HttpResponse CategoryAndGrade(const HttpRequest &request);
    HttpResponse AddVideo(const HttpRequest &request, nlohmann::json &entry);
    HttpResponse SingleUpload(const HttpRequest &request, nlohmann::json &entry);
    HttpResponse RequestLog();
    void ApplyFaults(const HttpRequest &request, HttpResponse &response, nlohmann::json &entry);

    nlohmann::json SignInReply(const std::string &user, const std::string &session) const;
    std::string SessionUser(const HttpRequest &request) const;  // empty when not signed in
    std::string NewSessionId();

    StubOptions m_options;
    std::string m_baseUrl;
    std::string m_tlsBaseUrl;  // empty without a TLS listener
    std::filesystem::path m_uploadFolder, m_photoFolder;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_sessions;        // session id -> account
    std::map<std::string, std::string> m_pendingSignIns;  // redirect cookie -> account
    std::map<std::string, Upload> m_uploads;              // key + cleaned name -> state
    std::map<std::string, int> m_requestCounts;           // path -> requests seen
    int m_uploadRequests = 0;
    int m_nextVideoId = 17;
    int m_nextPhoto = 1;
    std::vector<nlohmann::json> m_log;
};

}  // namespace stub
