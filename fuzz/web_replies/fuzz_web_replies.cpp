// The web service reply readers on arbitrary text: decoding, the error table, the JSON
// readers and the category document, which must give a defined result for anything.

#include "platform/webservice/CategoryDocument.h"
#include "platform/webservice/WebReplies.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);

    const auto decoded = DecodeReply(text);
    if (decoded && decoded->size() > text.size()) std::abort();

    const TAddVideoReply video = ReadAddVideoReply(text + ErrorCodeText(text));
    // Anything but a decodable JSON object leaves the failure values in place.
    if (!decoded && (video.errorCode != "55" || video.success != "false")) std::abort();

    const TCategoryAndGradeReply lists = ReadCategoryAndGradeReply(text);
    const TUserSystemReply check = ReadUserSystemReply(text);
    if ((lists.success || check.success) && !decoded) std::abort();

    // The document as the lists reply carries it, and the text itself as one.
    for (const std::string &document : {lists.data, text}) {
        QString error;
        const std::optional<TAllParam> param = DecodeCategoryDocument(QString::fromStdString(document), &error);
        if (param.has_value() == !error.isEmpty()) std::abort();
        if (param && (!param->Grades || !param->Categories)) std::abort();
    }
    return 0;
}
