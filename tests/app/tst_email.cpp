/*
 * Table-driven check of IsValidEmail. Each row pairs an address with the verdict the function must
 * return, so a new case only needs a new row in the data function.
 */
#include "Logging.h"

#include <QTest>

class TestEmail : public QObject
{
    Q_OBJECT
private slots:
    void isValidEmail_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        // The accepted rows allow letters, digits, dots, underscores and hyphens in the local
        // part. They allow one or more dots in the domain.
        QTest::newRow("shortest") << "a@b.cd" << true;
        QTest::newRow("dot in local part") << "a.b@c.de" << true;
        QTest::newRow("three-part domain") << "a@b.c.d" << true;
        QTest::newRow("usual") << "ayse_yilmaz-1@ornek.com.tr" << true;
        QTest::newRow("one char after first dot") << "a@bc.d" << false;
        QTest::newRow("domain of three") << "a@b.c" << false;
        QTest::newRow("domain starts with dot") << "a@.bcd" << false;
        QTest::newRow("no dot in domain") << "a@bcde" << false;
        QTest::newRow("empty local part") << "@b.cd" << false;
        QTest::newRow("two dots") << "a..b@c.de" << false;
        QTest::newRow("two dots in domain") << "a@b..cd" << false;
        QTest::newRow("second at sign") << "a@b@c.de" << false;
        QTest::newRow("plus sign") << "a+b@c.de" << false;
        QTest::newRow("Turkish letter") << QStringLiteral("ş@c.de") << false;
        QTest::newRow("blank") << "a @c.de" << false;
        QTest::newRow("no at sign") << "abc.de" << false;
        QTest::newRow("empty") << "" << false;
    }
    void isValidEmail()
    {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        QCOMPARE(IsValidEmail(address), valid);
    }
};

QTEST_GUILESS_MAIN(TestEmail)
#include "tst_email.moc"
