/*
 * Checks DecodeCategoryDocument, which turns a JSON document with Grade.gradeSection and
 * Category.categorySection arrays into two flat lists whose entries carry a section name, a name
 * and a numeric id. Well-formed documents keep their order and duplicates, and empty sections give
 * empty lists. Every malformed shape, nesting past 64 levels included, makes the decoder return a
 * false result and write an error text that begins with a fixed prefix.
 */
#include "platform/webservice/CategoryDocument.h"

#include <gtest/gtest.h>

namespace {

// Flattens entries to "section/name#id" so one comparison covers order, section, name and id; the
// auto parameter lets it serve both lists.
QStringList Names(const auto &list) {
    QStringList names;
    for (const auto &entry : list)
        names << entry.SectionName + QLatin1Char('/') + entry.Name + QLatin1Char('#') + QString::number(entry.Id);
    return names;
}

TEST(CategoryDocument, ListsKeepTheDocumentsOrder) {
    const auto decoded = DecodeCategoryDocument(QStringLiteral(R"({
        "Grade": {"gradeSection": [{"name": "初中", "grades": [{"id": 7, "name": "七年级"}]},
                                   {"name": "小学", "grades": [{"id": "3", "name": "三年级"}, {"id": 3, "name": "三年级"}]}]},
        "Category": {"categorySection": [{"name": "小学", "categories": [{"id": 13, "name": "数学"}, {"id": 12, "name": "语文"}]},
                                         {"name": "初中", "categories": [{"id": 21, "name": "物理"}]}]}})"));
    ASSERT_TRUE(decoded);
    // Categories keep document order even though Category comes after Grade in the text.
    EXPECT_EQ(Names(*decoded->Categories), (QStringList{QStringLiteral("小学/数学#13"), QStringLiteral("小学/语文#12"),
                                                        QStringLiteral("初中/物理#21")}));
    // Neither sorted nor de-duplicated; ids given as text are read as numbers.
    EXPECT_EQ(Names(*decoded->Grades), (QStringList{QStringLiteral("初中/七年级#7"), QStringLiteral("小学/三年级#3"),
                                                    QStringLiteral("小学/三年级#3")}));
}

TEST(CategoryDocument, EmptySectionsGiveEmptyLists) {
    const auto decoded = DecodeCategoryDocument(QStringLiteral(
        R"({"Category": {"categorySection": []}, "Grade": {"gradeSection": [{"name": "x", "grades": []}]}})"));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->Categories->isEmpty());
    EXPECT_TRUE(decoded->Grades->isEmpty());
}

class BrokenDocument : public ::testing::TestWithParam<const char *> {};

TEST_P(BrokenDocument, IsRefusedWithAReason) {
    QString error;
    // The error text is written through the pointer argument.
    EXPECT_FALSE(DecodeCategoryDocument(QString::fromUtf8(GetParam()), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("分类数据无法解析："))) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    CategoryDocument, BrokenDocument,
    ::testing::Values(
        "", "not json", "[]", R"({"Category": {"categorySection": []}})",
        R"({"Grade": {"gradeSection": []}, "Category": {}})",
        R"({"Grade": {"gradeSection": []}, "Category": {"categorySection": {}}})",
        R"({"Grade": {"gradeSection": []}, "Category": {"categorySection": [{"categories": []}]}})",
        R"({"Grade": {"gradeSection": []}, "Category": {"categorySection": [{"name": "a", "categories": [{"name": "b"}]}]}})",
        R"({"Grade": {"gradeSection": []}, "Category": {"categorySection": [{"name": "a", "categories": [{"name": "b", "id": "12x"}]}]}})",
        R"({"Grade": {"gradeSection": []}, "Category": {"categorySection": [{"name": "a", "categories": [{"name": "b", "id": 99999999999}]}]}})",
        // Members of the wrong kinds, one level down and inside the entries.
        R"({"Category":[],"Grade":{"gradeSection":[]}})", R"({"Category":{"categorySection":[]},"Grade":[]})",
        R"({"Grade": {"gradeSection": []}, "Category": {"categorySection": [{"name": "a", "categories": [[]]}]}})",
        R"({"Grade": {"gradeSection": []}, "Category": {"categorySection": [{"name": {}, "categories": []}]}})",
        R"({"Grade": {"gradeSection": []}, "Category": {"categorySection": [{"name": "a", "categories": [{"name": "b", "id": [1]}]}]}})"));

// About 200 KB of nested arrays, where a name or an id belongs: refused before it is read.
TEST(CategoryDocument, DeepNestingIsRefusedWithAReason) {
    // 100000 opening and 100000 closing brackets, checked once as the whole document and once in
    // an id's place; both must stop at the 64-level limit with this exact text.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (
        const std::string &text :
        {deep,
         R"({"Grade": {"gradeSection": []}, "Category": {"categorySection": [{"name": "a", "categories": [{"name": "b", "id": )" +
             deep + "}]}]}}"}) {
        QString error;
        EXPECT_FALSE(DecodeCategoryDocument(QString::fromStdString(text), &error));
        EXPECT_EQ(error, QStringLiteral("分类数据无法解析：JSON nested deeper than 64 levels"));
    }
}

}  // namespace
