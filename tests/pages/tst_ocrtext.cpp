/*
 * Checks OcrText's clean-up of recognised text and its reading of a recognition output file, using
 * Qt Test's data-driven rows. clean_data gives raw text and the expected result, and clean
 * compares OcrText::clean on each row. The readOutputFile tests write a file into a temporary
 * folder and expect either the cleaned text and true, or false with the caller's string left as it
 * was.
 */
#include "OcrText.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestOcrText : public QObject
{
    Q_OBJECT

private slots:
    // Taken together, the rows show the rule: characters in the range A to z, digits, blanks and
    // Turkish letters stay, and everything else is dropped. Lines are joined with CR LF, and the
    // ends are trimmed after filtering.
    void clean_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("expected");
        QTest::newRow("digits kept, punctuation and tab dropped")
            << QStringLiteral("Fatura No: 2023/105\tToplam: 1.500,00 TL")
            << QStringLiteral("Fatura No 2023105Toplam 150000 TL");
        QTest::newRow("Turkish letters kept, ends trimmed")
            << QStringLiteral("  Çağrı  ") << QStringLiteral("Çağrı");
        QTest::newRow("all Turkish letters")
            << QStringLiteral("ÇĞİÖŞÜ çğıöşü") << QStringLiteral("ÇĞİÖŞÜ çğıöşü");
        QTest::newRow("only blanks and breaks") << QStringLiteral("  \r\n \n\t  \r\n") << QString();
        QTest::newRow("empty") << QString() << QString();
        // A lone \r also ends a line, and the trailing \n leaves no empty last line because the
        // result is trimmed.
        QTest::newRow("lines joined with CR LF") << QStringLiteral("satır bir\nsatır iki\rüç\r\ndört\n")
                                                 << QStringLiteral("satır bir\r\nsatır iki\r\nüç\r\ndört");
        QTest::newRow("empty inner line kept") << QStringLiteral("a\n\nb") << QStringLiteral("a\r\n\r\nb");
        // {, | and ~ lie above z and are dropped, while the backslash falls inside the A to z
        // range and stays.
        QTest::newRow("range A to z includes brackets, caret, underscore, backquote")
            << QStringLiteral("[x]^_`{y}|~\\") << QStringLiteral("[x]^_`y\\");
        QTest::newRow("other accented letters dropped")
            << QStringLiteral("Kâğıt résumé") << QStringLiteral("Kğıt rsum");
        QTest::newRow("e-mail address")
            << QStringLiteral("e-posta: ali@ornek.com") << QStringLiteral("eposta aliornekcom");
        // The control characters are removed, and then the leading blank they leave is trimmed.
        QTest::newRow("leading control characters")
            << QStringLiteral("\x01\x02 abc\x7f") << QStringLiteral("abc");
        // The colons go first and the blanks around 105 are trimmed afterwards, so trimming must
        // also run after filtering.
        QTest::newRow("trimmed again after filtering")
            << QStringLiteral(":: 105 ::") << QStringLiteral("105");
        QTest::newRow("number with 0") << QStringLiteral("No 0010") << QStringLiteral("No 0010");
    }
    void clean()
    {
        QFETCH(QString, output);
        QFETCH(QString, expected);
        QCOMPARE(OcrText::clean(output), expected);
    }

    void readOutputFile_decodesUtf8()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ocr_.txt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("Şişli İlçesi 2023\nÇağrı: 10,0\n").toUtf8());
        f.close();
        QString text;
        QVERIFY(OcrText::readOutputFile(path, &text));
        // The comma and the final line break are gone, so readOutputFile gives back cleaned text
        // and not the raw UTF-8 bytes.
        QCOMPARE(text, QStringLiteral("Şişli İlçesi 2023\r\nÇağrı 100"));
    }

    void readOutputFile_missingFile()
    {
        QTemporaryDir dir;
        // The string is preset so that the test can see a failed read leave the out-parameter
        // untouched.
        QString text = QStringLiteral("unchanged");
        QVERIFY(!OcrText::readOutputFile(dir.filePath(QStringLiteral("none.txt")), &text));
        QCOMPARE(text, QStringLiteral("unchanged"));
    }
};

QTEST_GUILESS_MAIN(TestOcrText)
#include "tst_ocrtext.moc"
