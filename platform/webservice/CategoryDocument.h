#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// One grade or one subject the platform offers, under the school stage it lists it in.
struct TGrade {
    QString SectionName;
    qint32 Id = 0;
    QString Name;
};

struct TCategory {
    QString SectionName;
    qint32 Id = 0;
    QString Name;
};

// The decoded category document. The lists are shared: rows being described and the server
// address dialog's result refer to the same lists, which stay alive while anyone holds them.
struct TAllParam {
    std::shared_ptr<const QList<TGrade>> Grades;
    std::shared_ptr<const QList<TCategory>> Categories;
};

// Decodes the `data` text of the platform's category reply: subjects from
// Category.categorySection[].categories[], grades from Grade.gradeSection[].grades[], each in
// the document's order. nullopt (with the reason in `error`) when the text is not JSON or a
// member is missing or of the wrong kind: a half-read document never becomes empty lists.
std::optional<TAllParam> DecodeCategoryDocument(const QString &json, QString *error = nullptr);
