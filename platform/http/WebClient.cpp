/*
 * Runs one libcurl easy transfer per call, for GET, a form POST or a multipart file POST, and
 * returns the reply body or throws EHttpError. Each method makes a fresh handle through NewHandle,
 * sets what differs, and leaves the common options and the transfer to Perform. A Transfer object
 * is shared with the callbacks KeepBody and WatchTransfer, which collect the body, enforce the
 * size limit and end the transfer on a stop request or a stall. FailureText then turns the flags
 * they set and libcurl's code into one message.
 */
#include "platform/http/WebClient.h"

#include "platform/http/AsciiText.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace {
using Clock = std::chrono::steady_clock;
using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using MimeForm = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
    explicit Transfer(const THttpOptions &options) : options(options) {}

    // A reference, so the options must outlive the transfer; Perform's caller keeps them alive for
    // the whole call.
    const THttpOptions &options;
    std::string body;
    bool tooLarge = false;
    bool timedOut = false;
    bool stopped = false;
    curl_off_t lastDown = -1;
    curl_off_t lastUp = -1;
    Clock::time_point lastActivity = Clock::now();
};

// Returning a count different from the bytes offered makes libcurl abort the transfer with a write
// error; tooLarge lets FailureText report the limit instead of that code.
size_t KeepBody(char *data, size_t size, size_t count, void *user) {
    auto *transfer = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    if (transfer->body.size() + bytes > TWebClient::MaxReplyBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->body.append(data, bytes);
    transfer->lastActivity = Clock::now();
    return bytes;
}

// Called about once a second even while nothing moves: the place to notice a stop request
// and a stalled peer.
int WatchTransfer(void *user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    // A nonzero return aborts the transfer; stopped is checked before the stall test, so a cancel
    // is never reported as a time-out.
    auto *transfer = static_cast<Transfer *>(user);
    if (transfer->options.stop.stop_requested()) {
        transfer->stopped = true;
        return 1;
    }
    const auto now = Clock::now();
    // Any movement in either direction resets the inactivity clock; so does received data in
    // KeepBody.
    if (downloaded != transfer->lastDown || uploaded != transfer->lastUp) {
        transfer->lastDown = downloaded;
        transfer->lastUp = uploaded;
        transfer->lastActivity = now;
    } else if (now - transfer->lastActivity > transfer->options.inactivityLimit) {
        transfer->timedOut = true;
        return 1;
    }
    return 0;
}

// std::call_once runs curl_global_init exactly once, even when several threads make their first
// request at the same moment.
CurlHandle NewHandle() {
    // Safe from any thread with this libcurl (7.84 and later); done once before the first use.
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw EHttpError(QStringLiteral("Cannot create an HTTP request"));
    return curl;
}

// An empty "Expect:" line removes that header from libcurl's requests; the caller's extra headers
// follow it.
HeaderList Headers(const THttpOptions &options) {
    HeaderList list(nullptr, &curl_slist_free_all);
    // Send bodies at once instead of waiting for a "100 Continue" some servers never send.
    std::vector<std::string> lines{"Expect:"};
    lines.insert(lines.end(), options.extraHeaders.begin(), options.extraHeaders.end());
    for (const std::string &line : lines) {
        // curl_slist_append returns null on failure and leaves the list as it was, so the
        // unique_ptr still frees it; on success the returned head takes the old one's place
        // without freeing it.
        curl_slist *longer = curl_slist_append(list.get(), line.c_str());
        if (!longer) throw EHttpError(QStringLiteral("Out of memory for HTTP headers"));
        list.release();
        list.reset(longer);
    }
    return list;
}

// Compares the first six characters case-insensitively; shorter texts are never https.
bool IsHttps(std::string_view url) { return url.size() >= 6 && EqualsIgnoreCase(url.substr(0, 6), "https:"); }

// The address without its query, which may carry a session.
QString WithoutQuery(std::string_view url) { return QString::fromUtf8(url.substr(0, url.find('?'))); }

// The checks run in order of precedence: a cancel first, then a refused https-to-http redirect,
// then time-outs, then the size limit, then libcurl's own detail text.
QString FailureText(CURL *curl, CURLcode code, const Transfer &transfer, const std::string &url, const char *detail) {
    if (transfer.stopped) return QStringLiteral("Request cancelled");
    const char *reached = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &reached);
    // A redirect outside CURLOPT_REDIR_PROTOCOLS_STR ends as CURLE_UNSUPPORTED_PROTOCOL; the
    // effective URL shows where it was heading.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && IsHttps(url) && reached && !IsHttps(reached))
        return QStringLiteral("Refused to follow a redirect from https to the unencrypted %1")
            .arg(WithoutQuery(reached));
    if (transfer.timedOut || code == CURLE_OPERATION_TIMEDOUT)
        return QStringLiteral("Read timed out after %1 ms").arg(transfer.options.inactivityLimit.count());
    if (transfer.tooLarge) return QStringLiteral("Reply larger than %1 bytes").arg(TWebClient::MaxReplyBytes);
    // The error buffer is preferred when libcurl wrote into it, since it is more specific than the
    // generic text for the code.
    return QString::fromUtf8(*detail ? detail : curl_easy_strerror(code));
}

// The headers, the Transfer and the error buffer are locals here, so each must stay alive until
// curl_easy_perform returns, which it does before this function ends.
std::string Perform(CURL *curl, const THttpOptions &options, const std::string &url) {
    Transfer transfer(options);
    char detail[CURL_ERROR_SIZE] = {};
    const HeaderList headers = Headers(options);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // NOSIGNAL keeps libcurl from using signals for time-outs, which a multithreaded program
    // needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // What began encrypted never continues in the clear: a redirect from https to http fails.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, IsHttps(url) ? "https" : "http,https");
    // A platform whose certificate comes from the school's own authority is trusted when
    // SSL_CERT_FILE names that authority's certificates, as OpenSSL's tools and curl do.
    if (const char *trusted = std::getenv("SSL_CERT_FILE"); trusted && *trusted)
        curl_easy_setopt(curl, CURLOPT_CAINFO, trusted);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    if (options.cookieEngine) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    if (options.forceHttp11) curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tellwick/" STUDIOCAST_VERSION);
    // The same limit bounds the connect, in milliseconds.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.inactivityLimit.count()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &KeepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &WatchTransfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);

    const CURLcode code = curl_easy_perform(curl);
    // Only a transfer that completed reaches the status check; every libcurl failure has already
    // thrown here.
    if (code != CURLE_OK) throw EHttpError(FailureText(curl, code, transfer, url, detail));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Any status outside 200–299 is thrown as "HTTP" followed by the number, and the body is
    // dropped.
    if (status < 200 || status > 299) throw EHttpError(QStringLiteral("HTTP %1").arg(status));
    return std::move(transfer.body);
}
}  // namespace

TWebClient::TWebClient(THttpOptions options) : m_options(std::move(options)) {}

std::string TWebClient::Get(const std::string &url) {
    const CurlHandle curl = NewHandle();
    return Perform(curl.get(), m_options, url);
}

// Sends body as the raw request body, with the size set before the copy so that libcurl copies
// exactly that many bytes.
std::string TWebClient::PostForm(const std::string &url, const std::string &body) {
    const CurlHandle curl = NewHandle();
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_COPYPOSTFIELDS, body.c_str());
    return Perform(curl.get(), m_options, url);
}

// Sends one file as a single multipart field; libcurl reads the file during the transfer.
std::string TWebClient::PostFile(const std::string &url, const std::string &fieldName, const std::string &filePath,
                                 const std::string &contentType) {
    const CurlHandle curl = NewHandle();
    // form lives until the return, so it stays valid for the whole of Perform, and its destructor
    // frees the part with it.
    const MimeForm form(curl_mime_init(curl.get()), &curl_mime_free);
    curl_mimepart *part = form ? curl_mime_addpart(form.get()) : nullptr;
    if (!part) throw EHttpError(QStringLiteral("Cannot build a multipart form"));
    curl_mime_name(part, fieldName.c_str());
    if (curl_mime_filedata(part, filePath.c_str()) != CURLE_OK)
        throw EHttpError(QStringLiteral("Cannot read %1").arg(QString::fromStdString(filePath)));
    curl_mime_type(part, contentType.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, form.get());
    return Perform(curl.get(), m_options, url);
}
