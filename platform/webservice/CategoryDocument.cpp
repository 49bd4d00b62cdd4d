/*
 * Turns the platform's category JSON into shared lists of subjects and grades. The readers below
 * throw EDocumentError with a path such as Grade.gradeSection[1].grades[0] that names the faulty
 * member. DecodeCategoryDocument catches every exception and returns nullopt with that text, so no
 * partial lists escape.
 */
#include "platform/webservice/CategoryDocument.h"

#include "platform/webservice/WebReplies.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <stdexcept>

namespace {

using nlohmann::json;

class EDocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws when the value is not an object or lacks the member; `where` is the path of the object
// itself.
const json &Member(const json &object, const char *name, const std::string &where) {
    if (!object.is_object()) throw EDocumentError(where + " is not an object");
    const auto it = object.find(name);
    if (it == object.end()) throw EDocumentError(where + " has no member " + name);
    return *it;
}

const json &ArrayMember(const json &object, const char *name, const std::string &where) {
    const json &value = Member(object, name, where);
    if (!value.is_array()) throw EDocumentError(where + "." + name + " is not an array");
    return value;
}

// Strings are taken as they are and numbers in their JSON spelling, so a name given as 12 reads as
// "12"; anything else throws.
QString TextMember(const json &object, const char *name, const std::string &where) {
    const json &value = Member(object, name, where);
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number()) return QString::fromStdString(value.dump());
    throw EDocumentError(where + "." + name + " is not a text");
}

// Identifiers come as numbers or as numeric texts.
qint32 IdMember(const json &object, const std::string &where) {
    // Integers must fit in 32 bits, and texts must be wholly decimal and non-empty: "42" gives 42,
    // while "42a", "", a text beyond the 32-bit range and a floating-point number all throw.
    const json &value = Member(object, "id", where);
    if (value.is_number_integer()) {
        const auto id = value.get<int64_t>();
        if (id >= INT32_MIN && id <= INT32_MAX) return qint32(id);
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        qint32 id = 0;
        const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), id);
        if (code == std::errc() && end == text.data() + text.size() && !text.empty()) return id;
    }
    throw EDocumentError(where + ".id is not a 32-bit integer: " + value.dump());
}

template <typename Entry>
QList<Entry> ReadSections(const json &document, const char *group, const char *sections, const char *entries) {
    QList<Entry> list;
    // The group must be a member of the document and hold an array of sections; each section needs
    // a name and an array of entries.
    const json &sectionList = ArrayMember(Member(document, group, "document"), sections, group);
    for (size_t s = 0; s < sectionList.size(); ++s) {
        const std::string sectionWhere = std::string(group) + "." + sections + "[" + std::to_string(s) + "]";
        const json &section = sectionList[s];
        const QString sectionName = TextMember(section, "name", sectionWhere);
        const json &entryList = ArrayMember(section, entries, sectionWhere);
        for (size_t e = 0; e < entryList.size(); ++e) {
            const std::string where = sectionWhere + "." + entries + "[" + std::to_string(e) + "]";
            Entry entry;
            // Each entry carries its section's name, so the flat list keeps the stage grouping.
            entry.SectionName = sectionName;
            entry.Name = TextMember(entryList[e], "name", where);
            entry.Id = IdMember(entryList[e], where);
            list.append(entry);
        }
    }
    return list;
}

}  // namespace

std::optional<TAllParam> DecodeCategoryDocument(const QString &text, QString *error) {
    std::string parseError;
    // A parse failure comes back as text rather than as an exception and is reported with the same
    // prefix.
    const std::optional<json> parsed = ParseReplyJson(text.toStdString(), TJsonExtent::Whole, &parseError);
    if (!parsed) {
        if (error) *error = QStringLiteral("分类数据无法解析：") + QString::fromStdString(parseError);
        return std::nullopt;
    }
    // Any throw from the readers ends here, so a document missing either group gives nullopt
    // rather than a single list.
    try {
        const json &document = *parsed;
        TAllParam result;
        // Subjects first, as the platform's document lists them.
        result.Categories = std::make_shared<const QList<TCategory>>(
            ReadSections<TCategory>(document, "Category", "categorySection", "categories"));
        result.Grades =
            std::make_shared<const QList<TGrade>>(ReadSections<TGrade>(document, "Grade", "gradeSection", "grades"));
        return result;
    } catch (const std::exception &failure) {
        if (error) *error = QStringLiteral("分类数据无法解析：") + QString::fromUtf8(failure.what());
        return std::nullopt;
    }
}
