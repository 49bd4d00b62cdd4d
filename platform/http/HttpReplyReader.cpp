/*
 * Parses one HTTP/1.x reply incrementally. Feed appends bytes to m_pending and advances m_phase as
 * far as those bytes allow: the head, then a body given by length, by chunks or by the end of the
 * connection, then Done. The state is NeedMore until Complete or Failed. Fail records the error
 * and drops pending input. FinishAtClose is called when the connection ends and settles a body
 * read to close. m_limits bounds the head, the body and the number of 1xx replies.
 */
#include "platform/http/HttpReplyReader.h"

#include "platform/http/AsciiText.h"

#include <algorithm>
#include <charconv>

namespace {

// Longest chunk-size line accepted, extensions included.
constexpr size_t MaxChunkLine = 1024;

std::string_view TrimSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Matches whole comma-separated items, so "Keep-Alive, Upgrade" contains "upgrade" but not
// "grade".
bool HasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        if (EqualsIgnoreCase(TrimSpaces(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// All of the text must be digits: "12 " or "+5" fail, and a value too large for size_t fails
// through the error code.
bool ParseDecimal(std::string_view text, size_t &value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

THttpReplyReader::TState THttpReplyReader::Fail(std::string message) {
    m_error = std::move(message);
    m_pending.clear();
    m_state = TState::Failed;
    return m_state;
}

// Moves up to m_remaining bytes into the body. With 10 remaining and 4 pending, it takes 4, leaves
// 6 and returns false.
bool THttpReplyReader::TakeBodyBytes() {
    const size_t take = std::min(m_remaining, m_pending.size());
    m_body.append(m_pending, 0, take);
    m_pending.erase(0, take);
    m_remaining -= take;
    return m_remaining == 0;
}

// Returns false both when no CR LF has arrived and when the line is longer than maxLength; callers
// tell these apart by the size of m_pending.
bool THttpReplyReader::TakeLine(std::string &line, size_t maxLength) {
    const size_t end = m_pending.find("\r\n");
    if (end == std::string::npos) return false;
    if (end > maxLength) return false;
    line.assign(m_pending, 0, end);
    m_pending.erase(0, end + 2);
    return true;
}

THttpReplyReader::TState THttpReplyReader::ParseHead(std::string_view head) {
    // Status line: HTTP/1.x SP 3DIGIT [SP reason]
    const size_t lineEnd = head.find("\r\n");
    // The head always ends with the blank line Feed found, so lineEnd is always found.
    const std::string_view statusLine = head.substr(0, lineEnd);
    // Layout of "HTTP/1.1 200 OK": the version digit at 7, a space at 8, the code at 9 to 11, then
    // either the end or a space at 12.
    if (statusLine.size() < 12 || statusLine.substr(0, 7) != "HTTP/1." || statusLine[8] != ' ' ||
        (statusLine.size() > 12 && statusLine[12] != ' '))
        return Fail("not an HTTP reply");
    size_t code = 0;
    if (!ParseDecimal(statusLine.substr(9, 3), code) || code < 100) return Fail("bad status code in reply");
    m_status = int(code);
    // HTTP/1.0 closes by default; any other minor digit starts kept alive.
    const bool http10 = statusLine[7] == '0';

    bool haveLength = false, chunked = false;
    size_t length = 0;
    m_connectionClose = http10;
    std::string_view rest = head.substr(lineEnd + 2);
    while (!rest.empty()) {
        const size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        if (line.empty()) break;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return Fail("malformed header line in reply");
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = TrimSpaces(line.substr(colon + 1));
        if (EqualsIgnoreCase(name, "Content-Length")) {
            size_t parsed = 0;
            // A repeated Content-Length is accepted only with the same value.
            if (!ParseDecimal(value, parsed) || (haveLength && parsed != length))
                return Fail("bad Content-Length in reply");
            haveLength = true;
            length = parsed;
        } else if (EqualsIgnoreCase(name, "Transfer-Encoding")) {
            // Only the single value "chunked" is accepted, without regard to case.
            if (!EqualsIgnoreCase(value, "chunked")) return Fail("unsupported Transfer-Encoding in reply");
            chunked = true;
        } else if (EqualsIgnoreCase(name, "Connection")) {
            // If both tokens appear, close wins, because it is checked first.
            if (HasToken(value, "close")) m_connectionClose = true;
            else if (HasToken(value, "keep-alive")) m_connectionClose = false;
        }
    }

    if (m_status < 200) {
        // A 1xx head is dropped and the phase stays Head, so Feed's loop parses the next head from
        // the remaining bytes.
        if (++m_interimSeen > m_limits.maxInterim) return Fail("too many interim replies");
        return TState::NeedMore;  // the final reply follows
    }
    // A body left by an earlier head is discarded.
    m_body.clear();
    if (m_status == 204 || m_status == 304) {
        m_phase = TPhase::Done;
    } else if (chunked) {
        m_phase = TPhase::ChunkSize;
    } else if (haveLength) {
        if (length > m_limits.maxBody) return Fail("reply body of " + std::to_string(length) + " bytes is too large");
        m_remaining = length;
        m_phase = length == 0 ? TPhase::Done : TPhase::LengthBody;
    } else {
        // With neither header, the body runs until the peer closes.
        m_connectionClose = true;
        m_phase = TPhase::BodyToClose;
    }
    return TState::NeedMore;
}

THttpReplyReader::TState THttpReplyReader::Feed(std::string_view bytes) {
    if (m_state != TState::NeedMore) {
        // After completion, extra bytes collect in m_leftover up to maxHead in total; anything
        // beyond that, and all input after a failure, is dropped.
        if (m_state == TState::Complete && m_leftover.size() + bytes.size() <= m_limits.maxHead)
            m_leftover.append(bytes);
        return m_state;
    }
    m_pending.append(bytes);
    for (;;) {
        switch (m_phase) {
        case TPhase::Head: {
            const size_t end = m_pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                // While no blank line has arrived, the reader fails only once the pending bytes
                // exceed the head limit.
                if (m_pending.size() > m_limits.maxHead) return Fail("reply head too large");
                return m_state;
            }
            if (end + 4 > m_limits.maxHead) return Fail("reply head too large");
            const std::string head = m_pending.substr(0, end + 4);
            m_pending.erase(0, end + 4);
            // After an interim reply the phase is still Head, and the loop goes round again.
            if (ParseHead(head) == TState::Failed) return m_state;
            break;
        }
        case TPhase::LengthBody:
            if (!TakeBodyBytes()) return m_state;
            m_phase = TPhase::Done;
            break;
        case TPhase::ChunkSize: {
            std::string line;
            if (!TakeLine(line, MaxChunkLine)) {
                if (m_pending.size() > MaxChunkLine) return Fail("chunk size line too long");
                return m_state;
            }
            // Extensions after ';' are ignored and the size is hexadecimal: "1a;x=y" gives 26
            // bytes.
            const std::string_view digits = TrimSpaces(std::string_view(line).substr(0, line.find(';')));
            size_t size = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
                return Fail("bad chunk size in reply");
            // Written as a subtraction so the sum cannot overflow; m_body never exceeds maxBody
            // here, so the subtraction cannot wrap.
            if (size > m_limits.maxBody - m_body.size()) return Fail("chunked reply body too large");
            m_remaining = size;
            m_phase = size == 0 ? TPhase::Trailer : TPhase::ChunkData;
            break;
        }
        case TPhase::ChunkData:
            if (!TakeBodyBytes()) return m_state;
            m_phase = TPhase::ChunkDataEnd;
            break;
        case TPhase::ChunkDataEnd:
            // Waits until both closing bytes have arrived.
            if (m_pending.size() < 2) return m_state;
            if (m_pending.compare(0, 2, "\r\n") != 0) return Fail("chunk not followed by CR LF");
            m_pending.erase(0, 2);
            m_phase = TPhase::ChunkSize;
            break;
        case TPhase::Trailer: {
            std::string line;
            if (!TakeLine(line, m_limits.maxHead)) {
                if (m_pending.size() > m_limits.maxHead) return Fail("reply trailer too large");
                return m_state;
            }
            // Trailer lines are read and discarded until the empty line.
            if (line.empty()) m_phase = TPhase::Done;
            break;
        }
        case TPhase::BodyToClose:
            if (m_body.size() + m_pending.size() > m_limits.maxBody) return Fail("reply body too large");
            m_body.append(m_pending);
            m_pending.clear();
            // This phase never completes in Feed; only FinishAtClose ends it.
            return m_state;
        case TPhase::Done:
            // Bytes after the reply, such as the start of the next one, stay in m_leftover.
            m_leftover = std::move(m_pending);
            m_pending.clear();
            m_state = TState::Complete;
            return m_state;
        }
    }
}

THttpReplyReader::TState THttpReplyReader::FinishAtClose() {
    if (m_state != TState::NeedMore) return m_state;
    if (m_phase == TPhase::BodyToClose) {
        m_state = TState::Complete;
        return m_state;
    }
    // m_status is still 0 only if no head at all, not even an interim one, was parsed.
    return Fail(m_phase == TPhase::Head && m_pending.empty() && m_status == 0
                    ? "connection closed without a reply"
                    : "connection closed in the middle of the reply");
}
