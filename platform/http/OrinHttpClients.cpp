/*
 * Uploads one local file to the platform as a series of multipart POSTs over one kept-alive
 * plain-http connection, each request placing its slice through query parameters. UploadFile
 * checks the address and the file, connects, then walks ChunkAt from index 0 to ChunkCount, and
 * each chunk goes through PostChunkRetrying, PostChunk, SendChunkData and ReadReply.
 * m_requestCounter decides when PostChunk opens a fresh connection: past 50 requests, or when a
 * caller stores 55 to force one. Cancel, Resume and the getters may run on other threads; socket
 * replacement, waits, the error text and the outcome are each guarded by their own mutex.
 */
#include "platform/http/OrinHttpClients.h"

#include "platform/http/HttpReplyReader.h"
#include "platform/http/UrlEncode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace OrinHttpClients {

namespace {

// Each pread and send in SendChunkData moves at most this many bytes, so one 1 MiB chunk takes 128
// steps.
constexpr size_t TransferBufferSize = 8192;
// Upper bound for both the host and the path of an upload address, in bytes.
constexpr size_t MaxUrlPart = 512;
// Counted in UTF-16 units, not bytes, by CleanUploadName.
constexpr size_t MaxCleanLength = 60;

// Cuts at 200 bytes, adds an ellipsis, turns CR and LF into blanks and wraps the result in double
// quotes, so a reply cannot split a log line or flood a message.
std::string Quoted(std::string text) {
    // Server texts end up in messages: keep them short and on one line.
    if (text.size() > 200) text = text.substr(0, 200) + "…";
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return "\"" + text + "\"";
}

}  // namespace

// A new std::random_device draw picks each of the 32 characters; the distribution's range 0 to 35
// matches the 36 entries of Alphabet, not counting its terminating NUL.
std::string RandomKey() {
    // "L" appears twice and "0" never: the platform's key alphabet.
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRLSTUVWXYZ123456789";
    std::random_device source;
    std::uniform_int_distribution<int> pick(0, 35);
    std::string key(32, ' ');
    for (char &c : key) c = Alphabet[pick(source)];
    return key;
}

std::string CleanUploadName(const std::string &filePath) {
    // Everything after the last "/", or the whole path when it has none.
    std::string name = filePath.substr(filePath.rfind('/') == std::string::npos ? 0 : filePath.rfind('/') + 1);
    // Lengths count UTF-16 units, as the platform's names do: 2 for a character beyond U+FFFF.
    size_t units = 0, cutAt = name.size();
    // The first pass only measures: units totals the name's width, and cutAt keeps the byte offset
    // of the first character that would take the total past 60.
    for (size_t at = 0; at < name.size();) {
        const auto lead = static_cast<unsigned char>(name[at]);
        // The lead byte gives the sequence length (below 0x80 one byte, below 0xE0 two, below 0xF0
        // three, otherwise four); only four-byte characters count as two units.
        const size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const size_t width = bytes == 4 ? 2 : 1;
        // The cutAt == name.size() test keeps the first such offset only, so later characters
        // cannot move it.
        if (units + width > MaxCleanLength && cutAt == name.size()) cutAt = at;
        units += width;
        at += bytes;
    }
    // Example: a 70-character ASCII name "…video.avi" keeps its first 60 bytes and gets ".avi"
    // appended, giving 64 characters; the extension comes from the untruncated name.
    if (units > MaxCleanLength) {
        const size_t dot = name.rfind('.');
        const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
        name = name.substr(0, cutAt) + extension;
    }
    std::string cleaned;
    cleaned.reserve(name.size());
    // The second pass works on bytes; ASCII blank, "'" and "\" can never be the inner bytes of a
    // UTF-8 sequence, so replacing them leaves characters whole.
    for (size_t at = 0; at < name.size(); ++at) {
        const char c = name[at];
        if (c == ' ' || c == '\'' || c == '\\') {
            cleaned += '_';
        } else if (name.compare(at, 3, "\xE3\x80\x80") == 0) {  // ideographic space
            cleaned += '_';
            // Together with the loop's ++at this skips all three bytes of the matched sequence.
            at += 2;
        } else {
            cleaned += c;
        }
    }
    return cleaned;
}

// The local time is taken through localtime_r, which, unlike localtime, shares no static buffer
// with other threads.
std::string UploadStamp(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    // Fifteen digits: month, day, two-digit year, hour, minute and second at two digits each, then
    // milliseconds at three, so 3 March at 14:05:09.042 gives "0303" then the year digits then
    // "140509042".
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d%03d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec, int(millis));
    return text;
}

bool SplitUploadUrl(const std::string &text, TUploadUrl &parts, std::string &error) {
    const size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0) {
        error = "not an upload address: " + Quoted(text);
        return false;
    }
    parts.scheme = text.substr(0, schemeEnd);
    std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (parts.scheme != "http") {
        error = "the uploader speaks plain http only, not " + parts.scheme + ": " + Quoted(text);
        return false;
    }
    const std::string rest = text.substr(schemeEnd + 3);
    // The host ends at the first ":", "/", "?" or "#", or at the end of the text.
    const size_t hostEnd = rest.find_first_of(":/?#");
    parts.host = rest.substr(0, hostEnd);
    parts.port = 80;
    if (hostEnd != std::string::npos && rest[hostEnd] == ':') {
        const size_t portEnd = rest.find_first_of("/?#", hostEnd + 1);
        const std::string digits =
            rest.substr(hostEnd + 1, portEnd == std::string::npos ? std::string::npos : portEnd - hostEnd - 1);
        long port = 0;
        // At most five digits keeps std::stol far from overflow before the range check rejects 0
        // and anything above 65535.
        const bool numeric = !digits.empty() && digits.size() <= 5 &&
                             std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (numeric) port = std::stol(digits);
        if (!numeric || port < 1 || port > 65535) {
            error = "bad port in upload address: " + Quoted(text);
            return false;
        }
        parts.port = uint16_t(port);
    }
    // The path is searched from the end of the host, so a "/" inside the port digits cannot be
    // taken for it.
    const size_t slash = rest.find('/', hostEnd == std::string::npos ? rest.size() : hostEnd);
    parts.path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (parts.host.empty() || parts.host.size() > MaxUrlPart || parts.path.size() > MaxUrlPart) {
        error = "upload address without host or with a part over 512 characters: " + Quoted(text);
        return false;
    }
    const auto unsafe = [](unsigned char c) { return c <= ' ' || c == 0x7F; };
    // This runs over the whole original text, scheme and port included, after the parts were
    // split.
    if (std::any_of(text.begin(), text.end(), unsafe)) {
        error = "upload address contains blanks or control characters: " + Quoted(text);
        return false;
    }
    return true;
}

// Example: 2.5 MiB gives 2 + 1 = 3 requests; exactly 2 MiB also gives 3, the last one empty;
// anything below 1 MiB, 0 included, gives 2.
int64_t ChunkCount(int64_t size) { return size < ChunkSize ? 2 : size / ChunkSize + 1; }

// For 2.5 MiB: index 0 is {-1, 0, 1 MiB}, index 1 {0, 1 MiB, 1 MiB}, index 2 {1, 2 MiB, 0.5 MiB};
// a file under 1 MiB is sent whole as state -1 and followed by an empty state 1 request at its
// end.
TChunk ChunkAt(int64_t size, int64_t index) {
    if (size < ChunkSize) return index == 0 ? TChunk{-1, 0, size} : TChunk{1, size, 0};
    const int64_t full = size / ChunkSize;
    if (index == full) return {1, full * ChunkSize, size % ChunkSize};
    return {index == 0 ? -1 : 0, index * ChunkSize, ChunkSize};
}

// fileNameParameter is inserted as given; UploadFile builds it from the key and the already
// UrlEncoded name.
std::string RequestTarget(const std::string &path, const TChunk &chunk, const std::string &fileNameParameter,
                          int64_t total) {
    return path + "?FileSize=" + std::to_string(chunk.length) + "&FileName=" + fileNameParameter +
           "&UploadState=" + std::to_string(chunk.state) + "&Pos=" + std::to_string(chunk.position) +
           "&FileFinalSize=" + std::to_string(total);
}

// The Content-Type boundary in RequestHead is "--------" plus the stamp, so this opening line,
// with ten dashes, is "--" followed by the boundary, as multipart framing requires.
std::string PartHeader(const std::string &stamp) {
    return "----------" + stamp +
           "\r\nContent-Disposition: form-data; name=\"file1\"; "
           "filename=\"C:\\Users\\Administrator\\Desktop\\xxxxxxxxxxxxxxx.avi\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n";
}

// "--" + boundary + "--" marks the end of the form; the leading CRLF ends the file data.
std::string ClosingLine(const std::string &stamp) { return "\r\n----------" + stamp + "--\r\n"; }

// contentLength must count exactly the part header, the data and the closing line, since the
// server frames the body by it.
std::string RequestHead(const std::string &target, const std::string &stamp, int64_t contentLength,
                        const std::string &hostHeader, const std::string &key) {
    return "POST " + target +
           " HTTP/1.1\r\nConnection: keep-alive\r\nContent-Type: multipart/form-data; boundary=--------" + stamp +
           "\r\nContent-Length: " + std::to_string(contentLength) + "\r\nHost: " + hostHeader +
           "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; MSIE 5.0)\r\nCookie: JSESSIONID=" + key +
           "; PrivateKey=" + PrivateKey + "\r\n\r\n";
}

// Copies the outcome under m_resultLock, so a caller never sees it half written by finish.
TUploadOutcome THttpClient::LastOutcome() const {
    std::lock_guard guard(m_resultLock);
    return m_outcome;
}

std::string THttpClient::SessionKey() const {
    std::lock_guard guard(m_resultLock);
    return m_key;
}

std::string THttpClient::LastError() const {
    std::lock_guard guard(m_errorLock);
    return m_lastError;
}

void THttpClient::SetLastError(std::string text) {
    std::lock_guard guard(m_errorLock);
    m_lastError = std::move(text);
}

// Storing 55 makes the next PostChunk see 56 > 50 and reconnect.
void THttpClient::Resume() {
    AbortFlag.store(0);
    m_requestCounter.store(55);
    { std::lock_guard guard(m_waitLock); }
    m_wake.notify_all();
}

// The flag is set before the notify, so both waits in PostChunkRetrying and Wait see it in their
// predicates.
void THttpClient::Cancel() {
    m_cancelled.store(true);
    { std::lock_guard guard(m_waitLock); }
    m_wake.notify_all();
    // m_socketLock keeps Reconnect from replacing or destroying the socket while it is being
    // interrupted.
    std::lock_guard guard(m_socketLock);
    if (m_socket) m_socket->Interrupt();
}

// The outcome, the retry count and the error text are reset first, so readers never see the
// previous upload's result once this call has begun.
std::string THttpClient::UploadFile(const std::string &address, const std::string &filePath) {
    {
        std::lock_guard guard(m_resultLock);
        m_outcome = {};
    }
    m_failedAttempts.store(0);
    SetLastError({});
    // Every return goes through finish: it closes the file, drops the socket and the buffer, and
    // records the status; only Done returns the success text, any other status returns the error,
    // which also becomes LastError.
    auto finish = [this](TUploadStatus status, std::string error) {
        if (m_fileFd >= 0) close(m_fileFd);
        m_fileFd = -1;
        {
            std::lock_guard guard(m_socketLock);
            m_socket.reset();
        }
        m_transferBuffer.reset();
        std::lock_guard guard(m_resultLock);
        m_outcome.status = status;
        m_outcome.error = std::move(error);
        if (status == TUploadStatus::Done) return "ErrorCode=0\r\nFileName=" + m_outcome.cleanedName;
        // SetLastError takes m_errorLock while m_resultLock is held; nothing takes them in the
        // opposite order, and any new code must keep that order.
        SetLastError(m_outcome.error);
        return m_outcome.error;
    };

    std::string error;
    if (!SplitUploadUrl(address, m_url, error)) return finish(TUploadStatus::Failed, error);
    // Opening a FIFO or a device can wait for ever (for a writer, for the device): anything but
    // a regular file is refused before it is opened, and O_NONBLOCK keeps the open from
    // waiting should the name be replaced in between. Reads of a regular file ignore it.
    struct stat info {};
    if (stat(filePath.c_str(), &info) != 0)
        return finish(TUploadStatus::Failed, "cannot read " + filePath + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return finish(TUploadStatus::Failed, "cannot read " + filePath + ": not a regular file");
    m_fileFd = open(filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fileFd < 0 || fstat(m_fileFd, &info) != 0 || !S_ISREG(info.st_mode))
        return finish(TUploadStatus::Failed,
                      "cannot read " + filePath + ": " + (m_fileFd < 0 ? std::strerror(errno) : "not a regular file"));
    // The size is fixed here; if the file grows later, the extra bytes are not sent, and if it
    // shrinks, SendChunkData fails.
    m_total = info.st_size;
    {
        std::lock_guard guard(m_resultLock);
        m_outcome.size = m_total;
    }

    // A stop left over from an earlier upload would otherwise make the first SendChunkData fail at
    // once.
    AbortFlag.store(0);
    m_hostHeader = m_url.host + ":" + std::to_string(m_url.port);
    // A Cancel during the connect makes this a Cancelled outcome rather than a failure.
    if (!Reconnect()) return finish(Cancelled() ? TUploadStatus::Cancelled : TUploadStatus::Failed, LastError());
    // Counting restarts on the new connection, so 50 requests go out on it before PostChunk
    // reconnects.
    m_requestCounter.store(0);
    {
        std::lock_guard guard(m_resultLock);
        m_key = RandomKey();
        m_outcome.cleanedName = CleanUploadName(filePath);
        // The key is created here, after the connection works; SessionKey returns the empty key
        // until then.
        m_fileNameParameter = m_key + UrlEncode(m_outcome.cleanedName);
    }
    m_transferBuffer = std::make_unique<char[]>(TransferBufferSize);

    // The chunks are sent strictly in order; a chunk is retried until it succeeds before the next
    // one starts.
    const int64_t requests = ChunkCount(m_total);
    for (int64_t index = 0; index < requests; ++index) {
        if (!PostChunkRetrying(ChunkAt(m_total, index))) {
            if (Cancelled()) return finish(TUploadStatus::Cancelled, "cancelled");
            return finish(TUploadStatus::Failed, LastError());
        }
    }
    return finish(TUploadStatus::Done, {});
}

// The new socket is installed before Connect, so Cancel can interrupt a connect that is still
// running; the old socket is destroyed inside the lock.
bool THttpClient::Reconnect() {
    auto fresh = std::make_unique<BlockSockets::TBlockSocket>();
    fresh->SetTimeout(m_timing.socketTimeoutMs);
    {
        std::lock_guard guard(m_socketLock);
        m_socket = std::move(fresh);
    }
    // A Cancel that came before the new socket existed could not interrupt it, so it is checked
    // here.
    if (Cancelled()) return false;
    if (!m_socket->Connect(m_url.host, m_url.port, m_timing.probeSeconds)) {
        SetLastError(m_socket->LastError());
        return false;
    }
    return true;
}

// Returns early only when Cancel is called; Resume also wakes it, but the predicate sends it back
// to waiting until the time is up.
void THttpClient::Wait(int milliseconds) {
    std::unique_lock guard(m_waitLock);
    m_wake.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return Cancelled(); });
}

// Resending after a failure starts the whole request again; the server places each chunk by its
// Pos parameter.
bool THttpClient::PostChunkRetrying(const TChunk &chunk) {
    int retries = 0;
    for (;;) {
        if (Cancelled()) return false;
        if (PostChunk(chunk)) return true;
        ++m_failedAttempts;
        // The end of the file was sent and not confirmed: the platform has not taken the
        // upload, and sending the end again cannot change that.
        if (chunk.state == 1 && m_requestSent && !Cancelled()) {
            SetLastError(LastError() + " (the end of the upload was not confirmed)");
            return false;
        }
        // With a limit of 3, the fourth failure of the same chunk ends the upload; 0 never ends it
        // this way.
        if (m_timing.maxRetriesPerChunk > 0 && ++retries > m_timing.maxRetriesPerChunk) {
            SetLastError(LastError() + " (gave up after " + std::to_string(m_timing.maxRetriesPerChunk) + " retries)");
            return false;
        }
        // While AbortFlag is nonzero this polls every stoppedPollMs, and Resume or Cancel wakes it
        // sooner.
        while (AbortFlag.load() != 0 && !Cancelled()) {
            std::unique_lock guard(m_waitLock);
            m_wake.wait_for(guard, std::chrono::milliseconds(m_timing.stoppedPollMs),
                            [this] { return Cancelled() || AbortFlag.load() == 0; });
        }
        // Each retry uses a new connection, since the old one may hold a half-sent request or an
        // unread reply.
        m_requestCounter.store(55);
        Wait(m_timing.retryPauseMs);
    }
}

// Sends the head, the part header, the file data and the closing line, then reads the reply; any
// failure leaves its reason in LastError.
bool THttpClient::PostChunk(const TChunk &chunk) {
    // Cleared first, so PostChunkRetrying sees true only when this very attempt sent everything.
    m_requestSent = false;
    // fetch_add returns the old value: after 50 requests on a connection, the 51st reconnects
    // first and counts from 0 again.
    if (m_requestCounter.fetch_add(1) + 1 > 50) {
        m_requestCounter.store(0);
        if (!Reconnect()) return false;
    }
    const std::string where = "the chunk at " + std::to_string(chunk.position);
    const std::string stamp = UploadStamp(std::chrono::system_clock::now());
    const std::string part = PartHeader(stamp);
    const std::string closing = ClosingLine(stamp);
    // Example for a 1 MiB chunk: Content-Length is 1048576 plus the lengths of part and closing,
    // which depend on the 15-digit stamp.
    const std::string head = RequestHead(RequestTarget(m_url.path, chunk, m_fileNameParameter, m_total), stamp,
                                         chunk.length + int64_t(part.size() + closing.size()), m_hostHeader, m_key);
    // Everything but the closing line is sent with "more": head, part header and data leave
    // in full segments instead of one small segment for each send.
    const auto send = [&](const std::string &bytes, bool more) {
        if (m_socket->SendBuffer(bytes.data(), bytes.size(), more) > 0) return true;
        SetLastError("sending " + where + " to " + m_hostHeader + " failed: " + m_socket->LastError());
        return false;
    };
    // The || chain stops at the first failing send, so no later part of a broken request goes out.
    if (!send(head, true) || !send(part, true) || !SendChunkData(chunk) || !send(closing, false)) return false;
    // Set only after the closing line left in full.
    m_requestSent = true;
    return ReadReply(chunk);
}

// Sends chunk.length bytes of the file from chunk.position on; an empty chunk sends nothing and
// returns true.
bool THttpClient::SendChunkData(const TChunk &chunk) {
    int64_t sent = 0;
    while (sent < chunk.length) {
        // The handler runs before every piece and may set AbortFlag, which the next test sees at
        // once.
        if (OnProgress) OnProgress(AbortFlag, chunk.position + sent, m_total);
        if (AbortFlag.load() != 0 || Cancelled()) {
            SetLastError(Cancelled() ? "cancelled" : "stopped");
            return false;
        }
        const size_t want = size_t(std::min<int64_t>(int64_t(TransferBufferSize), chunk.length - sent));
        // pread reads at an explicit offset, so a retry can resend a chunk without rewinding any
        // file position.
        const ssize_t got = pread(m_fileFd, m_transferBuffer.get(), want, off_t(chunk.position + sent));
        // A zero read means the file ended before the size recorded when it was opened.
        if (got <= 0) {
            SetLastError("cannot read the file at " + std::to_string(chunk.position + sent) + ": " +
                         (got < 0 ? std::strerror(errno) : "it has become shorter"));
            return false;
        }
        if (m_socket->SendBuffer(m_transferBuffer.get(), size_t(got), true) < 0) {
            SetLastError("sending the chunk at " + std::to_string(chunk.position) + " to " + m_hostHeader +
                         " failed: " + m_socket->LastError());
            return false;
        }
        sent += got;
    }
    return true;
}

// A reply succeeds only with a 2xx status and, for every chunk but the last, a body containing
// "success".
bool THttpClient::ReadReply(const TChunk &chunk) {
    const std::string where = "the chunk at " + std::to_string(chunk.position);
    THttpReplyReader reader;
    // A busy platform may take its time: up to `reads` socket time-outs in all.
    const int reads = std::max(1, chunk.state == 1 ? m_timing.finalReplyReads : m_timing.chunkReplyReads);
    // With the default timing, a chunk waits up to 100 × 10000 = 1,000,000 ms and the final
    // request 10 × 10000 = 100,000 ms.
    const auto limit = std::chrono::milliseconds(int64_t(reads) * m_timing.socketTimeoutMs);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (Cancelled()) {
            SetLastError("cancelled");
            return false;
        }
        const std::string text = m_socket->ReceiveText();
        if (text.empty()) {
            // A body that runs until the connection ends is complete only once the peer has
            // closed.
            if (m_socket->PeerClosed() && reader.FinishAtClose() == THttpReplyReader::TState::Complete) break;
            // An empty read from a live connection keeps waiting until the deadline.
            if (!m_socket->PeerClosed() && std::chrono::steady_clock::now() < deadline) continue;
            SetLastError(m_socket->PeerClosed() ? m_hostHeader + " closed the connection without answering " + where
                                                : "no answer from " + m_hostHeader + " to " + where + " within " +
                                                      std::to_string(limit.count()) + " ms");
            return false;
        }
        const auto state = reader.Feed(text);
        if (state == THttpReplyReader::TState::Failed) {
            SetLastError("unreadable answer from " + m_hostHeader + " to " + where + ": " + reader.Error());
            return false;
        }
        if (state == THttpReplyReader::TState::Complete) break;
        // Checked after each piece of data, so a server trickling bytes cannot hold the reader
        // beyond the limit.
        if (std::chrono::steady_clock::now() > deadline) {
            SetLastError("the answer to " + where + " did not end within " + std::to_string(limit.count()) + " ms");
            return false;
        }
    }
    // A server that closes, or sends more than one answer, gets a fresh connection next.
    if (reader.ConnectionClose() || !reader.Leftover().empty()) m_requestCounter.store(55);
    // Any status outside 200–299 fails the attempt, and the error shows the quoted body.
    if (reader.Status() < 200 || reader.Status() > 299) {
        SetLastError(m_hostHeader + " refused " + where + ": HTTP " + std::to_string(reader.Status()) + " " +
                     Quoted(reader.Body()));
        return false;
    }
    // The final request's body is not searched; a 2xx status is enough to confirm it.
    if (chunk.state != 1 && reader.Body().find("success") == std::string::npos) {
        SetLastError(m_hostHeader + " did not confirm " + where + ": " + Quoted(reader.Body()));
        return false;
    }
    return true;
}

}  // namespace OrinHttpClients
