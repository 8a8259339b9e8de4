#pragma once
// The foreign-character cases every editor that stores text is tried with: word processors'
// punctuation is stored in its plain form, a character the Turkish single-byte columns cannot
// hold is refused with a message naming it, and a text longer than its column is refused.

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <QTest>

struct ForeignText {
    const char *name;
    QString typed;
    QString stored;  // what the column holds afterwards; empty when refused
    QString message; // a part of the refusal's message; empty when stored
};

inline QList<ForeignText> foreignTexts(int columnLength = 255)
{
    return {
        {"typographic punctuation", QStringLiteral("O’Neil – “Özel” … A\u00A0B ‘x’ — y"),
         QStringLiteral("O'Neil - \"Özel\" ... A B 'x' - y"), QString()},
        {"turkish and western letters", QStringLiteral("Zoë Ağaçlı İşçi"), QStringLiteral("Zoë Ağaçlı İşçi"),
         QString()},
        {"euro sign", QStringLiteral("Fiyat 5 €"), QString(), QStringLiteral("\"€\" karakteri kaydedilemez")},
        {"cyrillic", QStringLiteral("Отчёт"), QString(), QStringLiteral("\"О\" karakteri kaydedilemez")},
        {"greek", QStringLiteral("Ωmega"), QString(), QStringLiteral("\"Ω\" karakteri kaydedilemez")},
        {"latin-1 letter the code page gave up", QStringLiteral("Ðoğan"), QString(),
         QStringLiteral("\"Ð\" karakteri kaydedilemez")},
        {"longer than the column", QString(columnLength + 1, QLatin1Char('x')), QString(),
         QStringLiteral("en fazla %1 karakter").arg(columnLength)},
    };
}

// Columns typed, stored and message, one row per case.
inline void addForeignTextRows(int columnLength = 255, bool withLength = true)
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("message");
    for (const ForeignText &t : foreignTexts(columnLength)) {
        if (!withLength && t.message.startsWith(QLatin1String("en fazla")))
            continue;
        QTest::newRow(t.name) << t.typed << t.stored << t.message;
    }
}

// Types `text` into a line or memo editor as a user would, over what it held.
inline void typeInto(QWidget *editor, const QString &text)
{
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        line->selectAll();
    else if (auto *memo = qobject_cast<QPlainTextEdit *>(editor))
        memo->selectAll();
    QTest::keyClick(editor, Qt::Key_Delete);
    // One key event per character, as a keyboard or an input method sends them (QTest's own
    // typing takes Latin-1 only).
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text.mid(i, width));
        QApplication::sendEvent(editor, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text.mid(i, width));
        QApplication::sendEvent(editor, &release);
        i += width - 1;
    }
}

// Each punctuation mark word processors put in, one row each, with the plain form it is stored as.
inline void addTypographicRows()
{
    QTest::addColumn<QString>("typographic");
    QTest::addColumn<QString>("plain");
    QTest::newRow("en dash") << QStringLiteral("\u2013") << QStringLiteral("-");
    QTest::newRow("em dash") << QStringLiteral("\u2014") << QStringLiteral("-");
    QTest::newRow("right single quote") << QStringLiteral("\u2019") << QStringLiteral("'");
    QTest::newRow("left single quote") << QStringLiteral("\u2018") << QStringLiteral("'");
    QTest::newRow("left double quote") << QStringLiteral("\u201C") << QStringLiteral("\"");
    QTest::newRow("right double quote") << QStringLiteral("\u201D") << QStringLiteral("\"");
    QTest::newRow("ellipsis") << QStringLiteral("\u2026") << QStringLiteral("...");
    QTest::newRow("non-breaking space") << QStringLiteral("\u00A0") << QStringLiteral(" ");
}

// Pastes `text` over what a line or memo editor holds, through the clipboard and Ctrl+V.
inline void pasteInto(QWidget *editor, const QString &text)
{
    QApplication::clipboard()->setText(text);
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        line->selectAll();
    else if (auto *memo = qobject_cast<QPlainTextEdit *>(editor))
        memo->selectAll();
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
}
