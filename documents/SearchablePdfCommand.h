#pragma once
// "Aranabilir PDF olarak kaydet": asks for the file and writes a document's pages into one
// searchable PDF, with progress that can be cancelled.

#include <QList>
#include <QString>

class QWidget;

namespace SearchablePdf
{

inline constexpr auto CommandCaption = "Aranabilir PDF olarak kaydet";

// All stored pages of the document `documentKey` in page id order, or only those of `chosen`.
// Messages for the user go through Prompts; the stored files and the pages' text are only read.
void saveDocument(QWidget *parent, int documentKey, const QList<qint64> &chosen = {});

} // namespace SearchablePdf
