/*
 * Pulls the one file out of a multipart/form-data body. ParseSingleFilePart reads the boundary
 * from the Content-Type value with HeaderParameter. It requires the body to begin with the opening
 * delimiter and end with the closing one, and takes the bytes in between as the data. It then
 * walks the part's header lines for Content-Disposition and Content-Type. The data is a view into
 * the body, so the body must outlive the FilePart; errors come back as text.
 */
#include "Multipart.h"

#include <cctype>

namespace stub {

namespace {

// Returns a view of the input, not a copy.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The value of a parameter like name="x" or boundary=y inside a header value.
bool HeaderParameter(std::string_view header, std::string_view name, std::string &value) {
    // Starts after the first ';', so the leading media or disposition type is never taken for a
    // parameter; names match case-sensitively. For `form-data; name="avatar"; filename="a.png"`,
    // "name" yields avatar. The item "filename=..." does not match "name" because an item must
    // begin with the name. Quotes are stripped only when both ends carry one, and escapes are not
    // handled.
    size_t start = header.find(';');
    while (start != std::string_view::npos) {
        size_t end = header.find(';', start + 1);
        std::string_view item =
            TrimBlanks(header.substr(start + 1, end == header.npos ? header.npos : end - start - 1));
        if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=') {
            std::string_view raw = item.substr(name.size() + 1);
            if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
            value = std::string(raw);
            return true;
        }
        // When no ';' remains, end is npos and the loop stops after this item.
        start = end;
    }
    return false;
}

}  // namespace

std::string ParseSingleFilePart(std::string_view contentTypeHeader, std::string_view body, FilePart &part) {
    // The prefix match is exact: lowercase, with the ';' directly after the subtype.
    if (contentTypeHeader.substr(0, 20) != "multipart/form-data;") return "Content-Type is not multipart/form-data";
    std::string boundary;
    if (!HeaderParameter(contentTypeHeader, "boundary", boundary) || boundary.empty())
        return "multipart boundary missing";
    const std::string opening = "--" + boundary + "\r\n";
    // No preamble is allowed before the first delimiter.
    if (body.substr(0, opening.size()) != opening) return "body does not start with the boundary";
    std::string_view rest = body.substr(opening.size());
    const size_t headEnd = rest.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return "part headers not terminated";
    // The part headers keep the CR LF of their last line, so every line the loop below takes ends
    // in CR LF.
    std::string_view headers = rest.substr(0, headEnd + 2);
    rest.remove_prefix(headEnd + 4);

    std::string closing = "\r\n--" + boundary + "--\r\n";
    // For boundary "xyz", the body may end with "\r\n--xyz--\r\n" or with "\r\n--xyz--"; the
    // longer form is tried first.
    if (rest.size() >= closing.size() && rest.substr(rest.size() - closing.size()) == closing) {
        part.data = rest.substr(0, rest.size() - closing.size());
    } else {
        closing.resize(closing.size() - 2);  // the final CR LF is optional
        if (rest.size() < closing.size() || rest.substr(rest.size() - closing.size()) != closing)
            return "closing boundary missing";
        part.data = rest.substr(0, rest.size() - closing.size());
    }
    // Any further delimiter inside the data means the body held a second part.
    if (part.data.find("\r\n--" + boundary) != std::string_view::npos) return "more than one part";

    bool haveDisposition = false;
    while (!headers.empty()) {
        const size_t end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        // The remaining headers always end in CR LF, so end is found and the removal stays in
        // range.
        headers.remove_prefix(end + 2);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return "malformed part header";
        std::string name(line.substr(0, colon));
        // Header names compare case-insensitively; values keep their case.
        for (char &c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        const std::string_view value = TrimBlanks(line.substr(colon + 1));
        if (name == "content-disposition") {
            if (value.substr(0, 10) != "form-data;") return "part is not form-data";
            if (!HeaderParameter(value, "name", part.fieldName)) return "part has no field name";
            // A part without a filename parameter is treated as a plain field, not a file.
            if (!HeaderParameter(value, "filename", part.fileName)) return "part carries no file";
            haveDisposition = true;
        } else if (name == "content-type") {
            part.contentType = std::string(value);
        }
    }
    if (!haveDisposition) return "Content-Disposition missing";
    if (part.contentType.empty()) return "part Content-Type missing";
    return {};
}

}  // namespace stub
