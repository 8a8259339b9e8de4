// The installation script db/schema.sql on a real MariaDB server: tables, views, defaults,
// Turkish text, soft deletion through the views, initial content and a second load.

#include "Database.h"
#include "TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlRecord>
#include <sodium.h>

namespace
{

// Reads the installation script from the source tree, whose path is fixed at build time through
// KARDELA_SOURCE_DIR. It returns an empty string when the file cannot be opened, so each caller
// must cope with that. secondLoadKeepsRows checks for it directly, and the primary-key data rows
// catch it with their more-than-twenty check.
QString schemaText()
{
    QFile f(QStringLiteral(KARDELA_SOURCE_DIR "/db/schema.sql"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Runs the statements in order; returns the key assigned by the last insert.
int runAll(const QStringList &statements)
{
    // The statements run in sequence on one connection, so a later statement can use
    // last_insert_id() from an earlier one. For example, a company insert can be followed by a
    // document insert with kimden=last_insert_id().
    for (const QString &statement : statements)
        Db::exec(statement);
    // last_insert_id() is kept per connection and is not changed by a statement that generates no
    // key. After a list ending in an update, it still reports the last key generated earlier on
    // this connection.
    return Db::scalar(QStringLiteral("select last_insert_id()")).toInt();
}

// Lists the column names of a table or view in the current database, in no guaranteed order. An
// empty list means nothing by that name exists, and tablesAndViews reports that as missing.
QStringList columnsOf(const QString &table)
{
    QStringList names;
    QSqlQuery q = Db::exec(QStringLiteral("select column_name from information_schema.columns "
                                          "where table_schema=database() and table_name=:t"),
                           {{QStringLiteral(":t"), table}});
    while (q.next())
        names << q.value(0).toString();
    return names;
}

// These are t_kullanici columns that must default to a non-null zero. For the seeded account,
// initialAccount expects the yonetici and hak_ ones to be 1 and otoocr to be 0; the two eposta
// columns are checked only for their default.
const QStringList kUserNumbers{QStringLiteral("yonetici"),
                               QStringLiteral("otoocr"),
                               QStringLiteral("hak_evrak_ekle"),
                               QStringLiteral("hak_evrak_degistir"),
                               QStringLiteral("hak_evrak_goruntule"),
                               QStringLiteral("hak_evrak_sil"),
                               QStringLiteral("hak_kisi_ekle"),
                               QStringLiteral("hak_kisi_degistir"),
                               QStringLiteral("hak_kisi_goruntule"),
                               QStringLiteral("hak_kisi_sil"),
                               QStringLiteral("eposta_ssl"),
                               QStringLiteral("eposta_port")};

// Six Turkish letters in both cases. In a latin5 column each one takes a single byte, so the
// stored length equals the character count.
const QString kTurkish = QStringLiteral("ÇĞİÖŞÜçğıöşü");

} // namespace

class TestSchema : public QObject
{
    Q_OBJECT

private:
    // A single server serves every test function. Its storageFolder() is the folder the seeded
    // account is expected to carry in dizin.
    TestServer m_server;
    // Seeded tables keep their initial rows; rows above the seeded keys are removed per test.
    QList<std::pair<QString, QString>> m_seeded{{QStringLiteral("t_tip"), QStringLiteral("tid")},
                                                {QStringLiteral("t_kategori"), QStringLiteral("kid")},
                                                {QStringLiteral("t_dolap"), QStringLiteral("dolapid")},
                                                {QStringLiteral("t_dosya"), QStringLiteral("dosyaid")},
                                                {QStringLiteral("t_etiket"), QStringLiteral("etiketid")},
                                                {QStringLiteral("t_kullanici"), QStringLiteral("kid")}};
    // Holds the highest key of each seeded table as the script left it, recorded once before any
    // test adds rows. coalesce gives 0 for an empty table, so init would then delete every row of
    // that table.
    QHash<QString, int> m_seedMax;

private slots:
    // The order matters: libsodium must be initialised before initialAccount verifies a hash, the
    // server must run before connecting, and the maxima must be read before any test inserts.
    void initTestCase()
    {
        QVERIFY2(sodium_init() >= 0, "libsodium");
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(connectTo(m_server));
        failOnDbError([&] {
            // Identifiers cannot be bound as parameters, so the key and table names are spliced
            // into the SQL text with arg().
            for (const auto &[table, key] : m_seeded)
                m_seedMax[table] =
                    Db::scalar(QStringLiteral("select coalesce(max(%1),0) from %2").arg(key, table)).toInt();
        });
    }

    // Qt Test calls this before every test function and before every data row. It cannot undo
    // updates to seeded rows, because those rows stay at or below the recorded maxima; that is why
    // the last two tests restore their changes themselves.
    void init()
    {
        failOnDbError([&] {
            // None of these tables is seeded, so every row is removed. Tests can then count rows
            // in them, for example group_concat over all of v_kayit, and see only their own.
            for (const char *table : {"t_evrak", "t_belge", "t_ilgili", "t_dokuman", "t_kisi", "t_firma",
                                      "t_kayit", "t_hata", "t_eposta", "t_bildirim"})
                Db::exec(QStringLiteral("delete from ") + QLatin1String(table));
            // Worked example: if t_tip had seeded keys 1..N, the row added by
            // insertsLeavingColumnsOut gets N+1, and this delete removes it before the next test
            // runs.
            for (const auto &[table, key] : m_seeded)
                Db::exec(QStringLiteral("delete from %1 where %2>:max").arg(table, key),
                         {{QStringLiteral(":max"), m_seedMax.value(table)}});
        });
    }

    void databaseIsTurkish()
    {
        // The schema name is written out rather than taken from database(). The default collation
        // of the schema is what tables created without their own collation inherit.
        failOnDbError([&] {
            QCOMPARE(
                Db::scalar(QStringLiteral("select default_collation_name from information_schema.schemata "
                                          "where schema_name='kardela2'"))
                    .toString(),
                QStringLiteral("latin5_turkish_ci"));
        });
    }

    // Each row gives a table or view name and the columns it must have. Extra columns in the
    // database are allowed, because only presence is checked.
    void tablesAndViews_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("columns");
        // The column list is one space-separated string. SkipEmptyParts keeps a doubled space from
        // yielding an empty column name.
        const auto row = [](const char *name, const char *columns) {
            QTest::newRow(name) << QString::fromLatin1(name)
                                << QString::fromLatin1(columns).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        };
        row("t_evrak",
            "eid baslik evrakno tipid katid kimden ezaman vade dolapid dosyaid raf sira notlar kid "
            "kzaman icerik govde sil");
        row("t_belge", "bid eid sira ocr");
        row("t_ilgili", "iid eid kid inot");
        row("t_dokuman", "dokuman_id evrak_id dokuman ad yol kid tip did");
        row("t_kisi",
            "kid adsoyad firmaid telefon1 dahili1 telefon2 dahili2 gsm1 gsm2 eposta eposta2 notlar sil");
        row("t_firma", "fid firma ulkeid sehir telefon faks eposta web adres notlar sil");
        row("t_ulke", "uid ulke");
        row("t_tip", "tid tip sil");
        row("t_kategori", "kid kategori sil");
        row("t_dolap", "dolapid dolap sil");
        row("t_dosya", "dosyaid dosya sil");
        row("t_etiket", "etiketid etiket sil");
        row("t_kullanici",
            "kid kullanici parola adsoyad eposta yonetici dizin otoocr hak_evrak_ekle "
            "hak_evrak_degistir hak_evrak_goruntule hak_evrak_sil hak_kisi_ekle hak_kisi_degistir "
            "hak_kisi_goruntule hak_kisi_sil eposta_hostname eposta_username eposta_password "
            "eposta_port eposta_ssl eposta_ssloptions eposta_authtype eposta_konu eposta_govde sil");
        row("t_kayit", "evrakid kullaniciid islemid tarih");
        row("t_hata", "hid kid hata zaman");
        row("t_eposta", "pid kid eid tip durum ek tarih");
        row("t_bildirim", "bid kid kime eid notlar");
        row("t_islem", "islemid islem");
        row("t_islemonay", "anahtar zaman");
        row("v_evrak",
            "eid baslik evrakno no kimden firma kategori tip ezaman vade dolap dosya raf sira notlar "
            "adsoyad kzaman icerik govde sil");
        row("v_kisi",
            "kid adsoyad firma ulke sehir telefon1 dahili1 telefon2 dahili2 gsm1 gsm2 eposta eposta2 "
            "notlar sil");
        row("v_firma", "fid firma telefon faks ulke sehir adres eposta web notlar sil");
        row("v_ilgili",
            "iid eid kid adsoyad eposta eposta2 telefon1 dahili1 telefon2 dahili2 gsm1 gsm2 notlar "
            "firma inot");
        row("v_eposta",
            "pid kid eid tarih tip durum ek baslik evrakno ezaman kzaman enotlar raf sira kategori "
            "etip dosya dolap firma vade govde icerik adsoyad");
        row("v_bildirim", "bid kid kime eid notlar adsoyad baslik");
        row("v_hata", "hid kid hata zaman kullanici adsoyad");
        row("v_kayit", "tarih adsoyad kullanici baslik islem");
    }

    void tablesAndViews()
    {
        // A failing QVERIFY or QCOMPARE returns from this lambda, not from the test function, so
        // the checks after it are skipped.
        failOnDbError([&] {
            QFETCH(QString, name);
            QFETCH(QStringList, columns);
            const QStringList present = columnsOf(name);
            QVERIFY2(!present.isEmpty(), qPrintable(name + QStringLiteral(" is missing")));
            for (const QString &column : columns)
                QVERIFY2(present.contains(column),
                         qPrintable(name + QLatin1Char('.') + column + QStringLiteral(" missing")));
            // A "select *" must run: a view over a broken reference fails only when read.
            Db::exec(QStringLiteral("select * from %1 limit 1").arg(name));

            // Only base tables, named with the t_ prefix, are checked for storage engine and
            // collation. Views have no storage of their own.
            if (!name.startsWith(QLatin1String("t_")))
                return;
            QSqlQuery t =
                Db::exec(QStringLiteral("select engine, table_collation from information_schema.tables "
                                        "where table_schema=database() and table_name=:t"),
                         {{QStringLiteral(":t"), name}});
            QVERIFY(t.next());
            QCOMPARE(t.value(0).toString(), QStringLiteral("InnoDB"));
            QCOMPARE(t.value(1).toString(), QStringLiteral("latin5_turkish_ci"));
            // Columns whose character_set_name is null are not text (numbers, dates), so this
            // counts only text columns whose collation differs from the table's Turkish one.
            QCOMPARE(Db::scalar(
                         QStringLiteral("select count(*) from information_schema.columns where "
                                        "table_schema=database() and table_name=:t and character_set_name is "
                                        "not null and collation_name<>'latin5_turkish_ci'"),
                         {{QStringLiteral(":t"), name}})
                         .toInt(),
                     0);
        });
    }

    // A replicated (Galera) database copies only InnoDB rows and needs a primary key on every
    // table to apply row changes on the other nodes. Every table the script creates is checked,
    // and so is every base table in the database, in case one is made some other way.
    void everyTableHasPrimaryKey_data()
    {
        QTest::addColumn<QString>("table");
        // Matches CREATE TABLE with an optional IF NOT EXISTS and optional backquotes, ignoring
        // case. For example, "CREATE TABLE IF NOT EXISTS `t_belge`" captures t_belge.
        const QRegularExpression create(
            QStringLiteral("create\\s+table\\s+(?:if\\s+not\\s+exists\\s+)?`?(\\w+)`?"),
            QRegularExpression::CaseInsensitiveOption);
        QStringList tables;
        for (auto it = create.globalMatch(schemaText()); it.hasNext();) {
            const QString table = it.next().captured(1);
            // A table named twice in the script yields only one data row, and QTest row names must
            // be distinct anyway.
            if (!tables.contains(table))
                tables << table;
        }
        // Guards against an unreadable script, where schemaText() is empty, or a change in its
        // syntax. Either would leave too few rows, and the test would then pass with nothing
        // checked.
        QVERIFY2(tables.size() > 20, "the tables of db/schema.sql were not found");
        for (const QString &table : std::as_const(tables))
            QTest::newRow(qPrintable(table)) << table;
    }

    void everyTableHasPrimaryKey()
    {
        failOnDbError([&] {
            QFETCH(QString, table);
            // Exactly one InnoDB base table must carry the name. A view, another engine or a
            // missing table gives 0.
            QCOMPARE(Db::scalar(QStringLiteral("select count(*) from information_schema.tables where "
                                               "table_schema=database() and table_name=:t and "
                                               "table_type='BASE TABLE' and engine='InnoDB'"),
                                {{QStringLiteral(":t"), table}})
                         .toInt(),
                     1);
            QCOMPARE(
                Db::scalar(QStringLiteral("select count(*) from information_schema.table_constraints where "
                                          "table_schema=database() and table_name=:t and "
                                          "constraint_type='PRIMARY KEY'"),
                           {{QStringLiteral(":t"), table}})
                    .toInt(),
                1);
        });
    }

    // Unlike the data-driven test above, this one asks the database itself, so it also catches
    // base tables that no CREATE TABLE in the script names.
    void noTableWithoutPrimaryKey()
    {
        failOnDbError([&] {
            QSqlQuery q = Db::exec(QStringLiteral(
                "select t.table_name from information_schema.tables t where t.table_schema=database() and "
                "t.table_type='BASE TABLE' and not exists (select 1 from "
                "information_schema.table_constraints c "
                "where c.table_schema=t.table_schema and c.table_name=t.table_name and "
                "c.constraint_type='PRIMARY KEY') order by t.table_name"));
            QStringList missing;
            while (q.next())
                missing << q.value(0).toString();
            QVERIFY2(missing.isEmpty(),
                     qPrintable(QStringLiteral("no primary key: ") + missing.join(QLatin1String(", "))));
            // Without this count, an empty database would give an empty list and pass.
            QVERIFY(Db::scalar(QStringLiteral("select count(*) from information_schema.tables where "
                                              "table_schema=database() and table_type='BASE TABLE'"))
                        .toInt() > 20);
        });
    }

    // Strict mode: the inserts the program makes name only some columns.
    void insertsLeavingColumnsOut_data()
    {
        // Each row gives an insert that names only some columns. Where the table has a sil column,
        // a query reading it for the new key is also given.
        QTest::addColumn<QString>("insert");
        QTest::addColumn<QString>("silOfNewRow");
        const auto row = [](const char *name, const char *insert, const char *sil = "") {
            QTest::newRow(name) << QString::fromUtf8(insert) << QString::fromLatin1(sil);
        };
        row("t_evrak", "insert into t_evrak(baslik) values('Deneme')",
            "select sil from t_evrak where eid=:id");
        row("t_kisi", "insert into t_kisi(adsoyad) values('Deneme')", "select sil from t_kisi where kid=:id");
        row("t_firma", "insert into t_firma(firma) values('Deneme')",
            "select sil from t_firma where fid=:id");
        row("t_tip", "insert into t_tip(tip) values('Deneme')", "select sil from t_tip where tid=:id");
        row("t_kategori", "insert into t_kategori(kategori) values('Deneme')",
            "select sil from t_kategori where kid=:id");
        row("t_dolap", "insert into t_dolap(dolap) values('Deneme')",
            "select sil from t_dolap where dolapid=:id");
        row("t_dosya", "insert into t_dosya(dosya) values('Deneme')",
            "select sil from t_dosya where dosyaid=:id");
        row("t_etiket", "insert into t_etiket(etiket) values('Deneme')",
            "select sil from t_etiket where etiketid=:id");
        row("t_kullanici", "insert into t_kullanici(kullanici) values('deneme')",
            "select sil from t_kullanici where kid=:id");
        // Document 5 does not exist, since init has emptied t_evrak. The row only has to be
        // accepted and given a key.
        row("t_belge", "insert into t_belge(eid) values(5)");
        row("t_ilgili", "insert into t_ilgili(eid,kid) values(5,2)");
        row("t_dokuman attachment", "insert into t_dokuman(evrak_id,dokuman) values(5,'ek.pdf')");
        row("t_dokuman library", "insert into t_dokuman(ad,yol,kid,tip) values('a.doc','/ev/',1,'Word')");
        row("t_kayit", "insert into t_kayit(evrakid,kullaniciid,islemid,tarih) values(5,1,6,now())");
        // kid 0 stands for an error raised before anyone signed in; viewsShowEveryRow shows that
        // it names no user.
        row("t_hata", "insert into t_hata(kid,hata,zaman) values(0,'x',now())");
        row("t_eposta",
            "insert into t_eposta(kid,eid,tip,durum,tarih) values(1,5,'Bildirim','Beklemede',curdate())");
        row("t_bildirim", "insert into t_bildirim(kid,kime,eid,notlar) values(1,'2',5,'bak')");
    }

    void insertsLeavingColumnsOut()
    {
        failOnDbError([&] {
            QFETCH(QString, insert);
            QFETCH(QString, silOfNewRow);
            // runAll returns last_insert_id(), so a positive id shows the table assigned an
            // auto-increment key to the new row.
            const int id = runAll({insert});
            QVERIFY(id > 0);
            if (silOfNewRow.isEmpty())
                return;
            const QVariant sil = Db::scalar(silOfNewRow, {{QStringLiteral(":id"), id}});
            // sil must come back as a stored 0, not null. v_evrak and the other views compare sil
            // as a number, and soft deletion relies on that.
            QVERIFY(!sil.isNull());
            QCOMPARE(sil.toInt(), 0);
        });
    }

    // The sign-in reads each of these as a number; an empty value would fail it.
    void userNumbersDefaultToZero_data()
    {
        // One data row for each numeric user column, so a failure names the column.
        QTest::addColumn<QString>("column");
        for (const QString &c : kUserNumbers)
            QTest::newRow(qPrintable(c)) << c;
    }

    void userNumbersDefaultToZero()
    {
        failOnDbError([&] {
            QFETCH(QString, column);
            // init has removed the previous row's 'yeni' user, so each data row inserts into a
            // table holding only the seeded accounts.
            const int id = runAll({QStringLiteral("insert into t_kullanici(kullanici) values('yeni')")});
            const QVariant value =
                Db::scalar(QStringLiteral("select %1 from t_kullanici where kid=:id").arg(column),
                           {{QStringLiteral(":id"), id}});
            QVERIFY(!value.isNull());
            QCOMPARE(value.toInt(), 0);
            // Besides defaulting to 0, the column must be declared NOT NULL, so a later insert or
            // update cannot leave it empty either.
            QCOMPARE(
                Db::scalar(
                    QStringLiteral("select is_nullable from information_schema.columns where "
                                   "table_schema=database() and table_name='t_kullanici' and column_name=:c"),
                    {{QStringLiteral(":c"), column}})
                    .toString(),
                QStringLiteral("NO"));
        });
    }

    // Rows of a document being entered carry a negative key before the document row exists.
    void temporaryKeys_data()
    {
        QTest::addColumn<QString>("insert");
        QTest::addColumn<QString>("read");
        QTest::addColumn<int>("key");
        // Each entry gives a table, an insert with the key bound as :k, and a query reading that
        // key back by the row's own generated key.
        const struct {
            const char *table, *insert, *read;
        } tables[] = {
            {"t_belge", "insert into t_belge(eid,sira) values(:k,1)",
             "select eid from t_belge where bid=:id"},
            {"t_ilgili", "insert into t_ilgili(eid,kid) values(:k,1)",
             "select eid from t_ilgili where iid=:id"},
            {"t_dokuman", "insert into t_dokuman(evrak_id,dokuman) values(:k,'a.pdf')",
             "select evrak_id from t_dokuman where dokuman_id=:id"},
            {"t_kayit", "insert into t_kayit(evrakid,kullaniciid,islemid,tarih) values(:k,1,4,now())",
             "select evrakid from t_kayit where kayitid=:id"},
        };
        for (const auto &t : tables)
            for (int key : {-10000, -1})
                QTest::addRow("%s %d", t.table, key)
                    << QString::fromLatin1(t.insert) << QString::fromLatin1(t.read) << key;
    }

    void temporaryKeys()
    {
        failOnDbError([&] {
            QFETCH(QString, insert);
            QFETCH(QString, read);
            QFETCH(int, key);
            // The negative key is bound as a parameter, so the column's own type decides whether
            // it is kept.
            Db::exec(insert, {{QStringLiteral(":k"), key}});
            const int id = Db::scalar(QStringLiteral("select last_insert_id()")).toInt();
            QCOMPARE(Db::scalar(read, {{QStringLiteral(":id"), id}}).toInt(), key);
        });
    }

    void turkishTextRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        // The place names test dotted İ and dotless ı in both cases. The quotes check that binding
        // carries ' and " through unchanged.
        QTest::newRow("letters") << kTurkish;
        QTest::newRow("place names") << QStringLiteral("İstanbul, Iğdır, Şişli, Çankırı, Gümüşhane, Ödemiş");
        QTest::newRow("quotes") << QStringLiteral("Ayşe'nin \"özel\" notu");
    }

    void turkishTextRoundTrip()
    {
        failOnDbError([&] {
            QFETCH(QString, text);
            // Writes into the table but reads back through v_evrak, so the view must also show a
            // new row with its default sil.
            Db::exec(QStringLiteral("insert into t_evrak(baslik,notlar) values(:b,:n)"),
                     {{QStringLiteral(":b"), text}, {QStringLiteral(":n"), text}});
            const int id = Db::scalar(QStringLiteral("select last_insert_id()")).toInt();
            QSqlQuery q =
                Db::exec(QStringLiteral("select baslik, notlar, length(baslik) from v_evrak where eid=:id"),
                         {{QStringLiteral(":id"), id}});
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toString(), text);
            QCOMPARE(q.value(1).toString(), text);
            // One byte a letter: stored in the Turkish code page, not as UTF-8 or as '?'.
            QCOMPARE(q.value(2).toInt(), text.size());
        });
    }

    void turkishLike_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("matches");
        QTest::newRow("İ is upper i") << QStringLiteral("İSTANBUL") << QStringLiteral("%istanbul%") << true;
        QTest::newRow("i is lower İ") << QStringLiteral("istanbul") << QStringLiteral("İSTANBUL") << true;
        QTest::newRow("I is upper ı") << QStringLiteral("IĞDIR") << QStringLiteral("%ığdır%") << true;
        QTest::newRow("I is not upper i")
            << QStringLiteral("ISPARTA") << QStringLiteral("%isparta%") << false;
        QTest::newRow("ı is not lower İ") << QStringLiteral("ılgaz") << QStringLiteral("İLGAZ") << false;
        QTest::newRow("ş ç fold") << QStringLiteral("şişli çarşı") << QStringLiteral("%ŞİŞLİ ÇARŞI%") << true;
        QTest::newRow("ğ ö ü fold") << QStringLiteral("Göğüs Ünlü") << QStringLiteral("GÖĞÜS ünlü") << true;
        QTest::newRow("ş is not s") << QStringLiteral("şeker") << QStringLiteral("seker") << false;
        QTest::newRow("ç is not c") << QStringLiteral("çam") << QStringLiteral("cam") << false;
    }

    void turkishLike()
    {
        failOnDbError([&] {
            QFETCH(QString, stored);
            QFETCH(QString, pattern);
            QFETCH(bool, matches);
            Db::exec(QStringLiteral("insert into t_kisi(adsoyad) values(:a)"),
                     {{QStringLiteral(":a"), stored}});
            const int id = Db::scalar(QStringLiteral("select last_insert_id()")).toInt();
            // The count is limited to the new person's key, so it can only be 0 or 1, and other
            // rows cannot affect it.
            const int found =
                Db::scalar(QStringLiteral("select count(*) from v_kisi where kid=:id and adsoyad like :p"),
                           {{QStringLiteral(":id"), id}, {QStringLiteral(":p"), pattern}})
                    .toInt();
            QCOMPARE(found, matches ? 1 : 0);
        });
    }

    // Views keep rows whose optional references are missing and name the ones that exist.
    void viewsShowEveryRow_data()
    {
        // Each row gives setup statements, a query binding :id to the key of the last insert, and
        // the single string it must return.
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char *name, QStringList setup, const char *read, const QString &expected) {
            QTest::newRow(name) << setup << QString::fromLatin1(read) << expected;
        };
        // concat returns null if any part is null, so coalesce turns each missing reference into
        // '-'. An inner join that dropped the row would return null instead of "Yalın|---".
        row("document without references", {QStringLiteral("insert into t_evrak(baslik) values('Yalın')")},
            "select concat(baslik,'|',coalesce(firma,'-'),coalesce(tip,'-'),coalesce(adsoyad,'-')) from "
            "v_evrak "
            "where eid=:id",
            QStringLiteral("Yalın|---"));
        // kimden takes the new company's key. Type 2, category 3, cabinet 1, folder 4 and user 1
        // are seeded rows whose names appear in the expected string. `no` is quoted as a keyword
        // and must repeat evrakno. concat_ws skips nulls, so a missing name would shorten the
        // string.
        row("document with every reference",
            {QStringLiteral("insert into t_firma(firma) values('Deniz Ltd')"),
             QStringLiteral("insert into t_evrak(baslik,evrakno,kimden,tipid,katid,dolapid,dosyaid,kid,sil) "
                            "values('Tam','E-7',last_insert_id(),2,3,1,4,1,0)")},
            "select concat_ws('|',firma,tip,kategori,dolap,dosya,adsoyad,evrakno,`no`) from v_evrak where "
            "eid=:id",
            QStringLiteral("Deniz Ltd|Giden Evrak|İnsan Kaynakları|Arşiv Dolabı 1|Personel Dosyaları|"
                           "Kardela Yöneticisi|E-7|E-7"));
        row("error before sign-in",
            {QStringLiteral("insert into t_hata(kid,hata,zaman) values(0,'Giriş öncesi',now())")},
            "select concat(hata,'|',coalesce(adsoyad,'-')) from v_hata where hid=:id",
            QStringLiteral("Giriş öncesi|-"));
        // The read selects by the temporary key -4321 and ignores :id. The user and activity names
        // resolve, while the document title stays null.
        row("activity on a temporary key",
            {QStringLiteral(
                "insert into t_kayit(evrakid,kullaniciid,islemid,tarih) values(-4321,1,4,now())")},
            "select concat(islem,'|',adsoyad,'|',kullanici,'|',coalesce(baslik,'-')) from v_kayit "
            "where evrakid=-4321",
            QStringLiteral("Sayfa Dosyaya Kaydedildi|Kardela Yöneticisi|kardela|-"));
        // init has emptied t_kayit, so the view holds only these four rows, ordered by islemid 1,
        // 3, 4 and 6.
        row("activity names",
            {QStringLiteral("insert into t_kayit(evrakid,kullaniciid,islemid,tarih) values(1,1,1,now()),"
                            "(1,1,3,now()),(1,1,4,now()),(1,1,6,now())")},
            "select group_concat(islem order by islemid separator '|') from v_kayit",
            QStringLiteral("Kayıt Silindi|Kayıt Değiştirildi|Sayfa Dosyaya Kaydedildi|Yeni Kayıt"));
        // The key chain runs from the new user to the document's kid, then from the document's eid
        // to the queue row's eid. The document belongs to 'kayitci', yet the expected name is the
        // seeded account's, which queued the row with kid 1. tipid 1 resolves to "Gelen Evrak".
        row("queue row names the queuing user",
            {QStringLiteral("insert into t_kullanici(kullanici,adsoyad) values('kayitci','Kayıtçı')"),
             QStringLiteral("insert into t_evrak(baslik,kid,tipid) values('Vadeli',last_insert_id(),1)"),
             QStringLiteral("insert into t_eposta(kid,eid,tip,durum,ek,tarih) "
                            "values(1,last_insert_id(),'Vade Uyarisi','Beklemede',1,curdate())")},
            "select concat_ws('|',adsoyad,baslik,etip,durum) from v_eposta where pid=:id",
            QStringLiteral("Kardela Yöneticisi|Vadeli|Gelen Evrak|Beklemede"));
        // eid -55 matches no document, so baslik is null and shows as '-', while the queue row
        // itself is still listed.
        row("queue row of an unsaved document",
            {QStringLiteral("insert into t_eposta(kid,eid,tip,durum,tarih) "
                            "values(1,-55,'Bildirim','Beklemede',curdate())")},
            "select concat(tip,'|',coalesce(baslik,'-')) from v_eposta where pid=:id",
            QStringLiteral("Bildirim|-"));
        row("notification",
            {QStringLiteral("insert into t_evrak(baslik) values('Duyuru')"),
             QStringLiteral(
                 "insert into t_bildirim(kid,kime,eid,notlar) values(1,'7',last_insert_id(),'bakınız')")},
            "select concat_ws('|',kime,notlar,adsoyad,baslik) from v_bildirim where bid=:id",
            QStringLiteral("7|bakınız|Kardela Yöneticisi|Duyuru"));
        // The person is linked with a temporary document key of -9 and has no company. runAll
        // returns the t_ilgili key, which is bound as :id.
        row("person without company",
            {QStringLiteral("insert into t_kisi(adsoyad,eposta) values('Serbest Kişi','s@k.com')"),
             QStringLiteral("insert into t_ilgili(eid,kid,inot) values(-9,last_insert_id(),'bilgi için')")},
            "select concat(adsoyad,'|',eposta,'|',inot,'|',coalesce(firma,'-')) from v_ilgili where iid=:id",
            QStringLiteral("Serbest Kişi|s@k.com|bilgi için|-"));
        // ulkeid 964 must resolve to Türkiye, as countries() also checks. The read uses the person
        // key returned by the second insert.
        row("person of a company in Türkiye",
            {QStringLiteral("insert into t_firma(firma,ulkeid,sehir) values('Ova AŞ',964,'Konya')"),
             QStringLiteral("insert into t_kisi(adsoyad,firmaid) values('Ali Veli',last_insert_id())")},
            "select concat_ws('|',adsoyad,firma,ulke,sehir) from v_kisi where kid=:id",
            QStringLiteral("Ali Veli|Ova AŞ|Türkiye|Konya"));
        row("company without country", {QStringLiteral("insert into t_firma(firma) values('Ülkesiz')")},
            "select concat(firma,'|',coalesce(ulke,'-')) from v_firma where fid=:id",
            QStringLiteral("Ülkesiz|-"));
    }

    void viewsShowEveryRow()
    {
        failOnDbError([&] {
            QFETCH(QStringList, setup);
            QFETCH(QString, read);
            QFETCH(QString, expected);
            const int id = runAll(setup);
            // Every row reads through :id, bound to the key of the setup's last insert.
            QCOMPARE(Db::scalar(read, {{QStringLiteral(":id"), id}}).toString(), expected);
        });
    }

    // The list windows delete by setting sil on their own row of the view.
    void softDeleteThroughView_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("key");
        // A 'Kalan' row inserted first must stay undeleted. The row to delete is always inserted
        // last, so runAll returns its key.
        const QString sibling = QStringLiteral("insert into t_evrak(baslik) values('Kalan')");
        QTest::newRow("v_evrak bare")
            << QStringList{sibling, QStringLiteral("insert into t_evrak(baslik) values('Giden')")}
            << QStringLiteral("v_evrak") << QStringLiteral("t_evrak") << QStringLiteral("eid");
        // The same deletion, but on a document whose references all resolve, so the update goes
        // through a view row that joins other tables.
        QTest::newRow("v_evrak with references")
            << QStringList{sibling, QStringLiteral("insert into t_firma(firma) values('F')"),
                           QStringLiteral(
                               "insert into t_evrak(baslik,kimden,tipid,katid,dolapid,dosyaid,kid) "
                               "values('Giden',last_insert_id(),1,1,1,1,1)")}
            << QStringLiteral("v_evrak") << QStringLiteral("t_evrak") << QStringLiteral("eid");
        QTest::newRow("v_kisi") << QStringList{QStringLiteral("insert into t_kisi(adsoyad) values('Kalan')"),
                                               QStringLiteral(
                                                   "insert into t_firma(firma,ulkeid) values('F',964)"),
                                               QStringLiteral("insert into t_kisi(adsoyad,firmaid) "
                                                              "values('Giden',last_insert_id())")}
                                << QStringLiteral("v_kisi") << QStringLiteral("t_kisi")
                                << QStringLiteral("kid");
        QTest::newRow("v_firma") << QStringList{QStringLiteral("insert into t_firma(firma) values('Kalan')"),
                                                QStringLiteral(
                                                    "insert into t_firma(firma,ulkeid) values('Giden',964)")}
                                 << QStringLiteral("v_firma") << QStringLiteral("t_firma")
                                 << QStringLiteral("fid");
    }

    void softDeleteThroughView()
    {
        failOnDbError([&] {
            QFETCH(QStringList, setup);
            QFETCH(QString, view);
            QFETCH(QString, table);
            QFETCH(QString, key);
            const int id = runAll(setup);
            const Binds byId{{QStringLiteral(":id"), id}};
            // The update is issued against the view, not the table, and must report exactly one
            // affected row.
            QCOMPARE(Db::exec(QStringLiteral("update %1 set sil=1 where %2=:id").arg(view, key), byId)
                         .numRowsAffected(),
                     1);
            QCOMPARE(
                Db::scalar(QStringLiteral("select sil from %1 where %2=:id").arg(table, key), byId).toInt(),
                1);
            // With one row deleted and one kept, these counts show that the view's where clause
            // reached only the intended row and not its sibling.
            QCOMPARE(sqlCount(table, QStringLiteral("sil=1")), 1);
            QCOMPARE(sqlCount(table, QStringLiteral("sil=0")), 1);
        });
    }

    void countries()
    {
        failOnDbError([&] {
            // uid 964 is the key the fixtures above use for Türkiye.
            QCOMPARE(Db::scalar(QStringLiteral("select ulke from t_ulke where uid=964")).toString(),
                     QStringLiteral("Türkiye"));
            // A lower bound only, so countries may be added to the script without changing the
            // test.
            QVERIFY(sqlCount(QStringLiteral("t_ulke")) >= 193);
            for (const QString &name :
                 {QStringLiteral("Almanya"), QStringLiteral("Amerika Birleşik Devletleri"),
                  QStringLiteral("Azerbaycan"), QStringLiteral("Güney Kore"),
                  QStringLiteral("Yeşil Burun Adaları")})
                QVERIFY2(Db::scalar(QStringLiteral("select count(*) from t_ulke where ulke=:u"),
                                    {{QStringLiteral(":u"), name}})
                                 .toInt() == 1,
                         qPrintable(name));
            // A letter the code page lacks would have been stored as '?'.
            QCOMPARE(sqlCount(QStringLiteral("t_ulke"),
                              QStringLiteral("ulke like '%?%' or ulke is null or ulke=''")),
                     0);
            // Equal counts mean no country name occurs twice.
            QCOMPARE(Db::scalar(QStringLiteral("select count(distinct ulke) from t_ulke")).toInt(),
                     sqlCount(QStringLiteral("t_ulke")));
        });
    }

    void initialAccount()
    {
        failOnDbError([&] {
            // Only the seeded 'kardela' account that is not deleted is read. The final !q.next()
            // requires it to be the only such row.
            QSqlQuery q =
                Db::exec(QStringLiteral("select * from t_kullanici where kullanici='kardela' and sil=0"));
            QVERIFY(q.next());
            const QSqlRecord r = q.record();
            QCOMPARE(r.value(QStringLiteral("adsoyad")).toString(), QStringLiteral("Kardela Yöneticisi"));
            // The test server, like the run command, gives the account a private folder.
            QCOMPARE(r.value(QStringLiteral("dizin")).toString(), m_server.storageFolder());
            // Picks yonetici and the hak_ columns, all of which must be 1. otoocr is checked
            // separately, and the eposta ones are skipped.
            for (const QString &c : kUserNumbers) {
                if (!c.startsWith(QLatin1String("hak_")) && c != QLatin1String("yonetici"))
                    continue;
                QVERIFY2(r.value(c).toInt() == 1, qPrintable(c));
            }
            QCOMPARE(r.value(QStringLiteral("otoocr")).toInt(), 0);
            // An Argon2id hash string is plain ASCII, so converting to Latin-1 loses nothing.
            const QByteArray stored = r.value(QStringLiteral("parola")).toString().toLatin1();
            QVERIFY2(stored.startsWith("$argon2id$"), stored.constData());
            // crypto_pwhash_str_verify returns 0 only when the password matches the stored hash. 7
            // is the length of the password given. Changing the case of one letter must fail.
            QCOMPARE(crypto_pwhash_str_verify(stored.constData(), "tovemar", 7), 0);
            QVERIFY(crypto_pwhash_str_verify(stored.constData(), "tovemaR", 7) != 0);
            QVERIFY(!q.next());
        });
    }

    // The schema names no storage folder: a shared, world-writable one such as /tmp would
    // take every user's page images. The first sign-in asks for one.
    void initialAccountHasNoStorageFolder()
    {
        failOnDbError([&] {
            // init never touches kid 1, because it is at or below the seeded maximum. This guard
            // puts back the folder that initialAccount expects, and it also runs when a check
            // returns early from the lambda.
            auto restore = qScopeGuard([&] {
                Db::exec(QStringLiteral("update t_kullanici set dizin=:d where kid=1"),
                         {{QStringLiteral(":d"), m_server.storageFolder()}});
            });
            const QString hash = Db::scalar(QStringLiteral("select parola from t_kullanici where kid=1")).toString();
            // With the seeded account gone, loading the script again makes it insert that row
            // anew. The other rows are left in place.
            Db::exec(QStringLiteral("delete from t_kullanici where kid=1"));
            bool ok = false;
            m_server.sql(schemaText(), &ok);
            QVERIFY2(ok, qPrintable(m_server.error()));
            QCOMPARE(Db::scalar(QStringLiteral("select coalesce(dizin,'') from t_kullanici where kid=1")).toString(),
                     QString());
            // The reloaded account must have the same stored string as before, so the script
            // inserts a fixed hash rather than hashing anew on each load.
            QCOMPARE(Db::scalar(QStringLiteral("select parola from t_kullanici where kid=1")).toString(), hash);
        });
    }

    void secondLoadKeepsRows()
    {
        failOnDbError([&] {
            // Shaped like an Argon2id string but only compared as text. It shows that a reload
            // leaves a changed password alone.
            const QString ownHash = QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$ZGVuZW1lZGVuZW1l$"
                                                   "kendi-sifresi-degisti");
            const QString seedHash =
                Db::scalar(QStringLiteral("select parola from t_kullanici where kid=1")).toString();
            // init cannot undo updates to seeded rows, so the admin password and the name of type
            // 1 are put back here. A database error is turned into a warning so that it does not
            // escape the guard.
            auto restore = qScopeGuard([&] {
                try {
                    Db::exec(QStringLiteral("update t_kullanici set parola=:p where kid=1"),
                             {{QStringLiteral(":p"), seedHash}});
                    Db::exec(QStringLiteral("update t_tip set tip='Gelen Evrak' where tid=1"));
                } catch (const DbError &e) {
                    qWarning("seed rows not restored: %s", qPrintable(e.message()));
                }
            });
            // The document key is kept for reading it back after the reload. The return value of
            // the second list is not used, since that list ends with an update.
            const int eid = runAll({QStringLiteral("insert into t_evrak(baslik) values('Kalıcı Evrak')")});
            runAll({QStringLiteral("insert into t_belge(eid,ocr) values(-77,'sayfa')"),
                    QStringLiteral("insert into t_kisi(adsoyad) values('Kalıcı Kişi')"),
                    QStringLiteral("insert into t_kullanici(kullanici) values('ikinci')"),
                    QStringLiteral("insert into t_etiket(etiket) values('Yeni Etiket')"),
                    QStringLiteral("update t_tip set tip='Gelen Yazı' where tid=1")});
            Db::exec(QStringLiteral("update t_kullanici set parola=:p where kid=1"),
                     {{QStringLiteral(":p"), ownHash}});
            // The counts are taken after the additions. Equal counts after the reload mean the
            // script neither dropped rows nor inserted its seed rows a second time.
            const int countries = sqlCount(QStringLiteral("t_ulke"));
            const int users = sqlCount(QStringLiteral("t_kullanici"));
            const int types = sqlCount(QStringLiteral("t_tip"));

            const QString schema = schemaText();
            QVERIFY(!schema.isEmpty());
            bool ok = false;
            // Loads the whole script again through the test server. ok reports whether it
            // succeeded, and the server's error text explains a failure.
            m_server.sql(schema, &ok);
            QVERIFY2(ok, qPrintable(m_server.error()));

            QCOMPARE(Db::scalar(QStringLiteral("select baslik from v_evrak where eid=:id"),
                                {{QStringLiteral(":id"), eid}})
                         .toString(),
                     QStringLiteral("Kalıcı Evrak"));
            QCOMPARE(sqlCount(QStringLiteral("t_belge"), QStringLiteral("eid=-77")), 1);
            QCOMPARE(sqlCount(QStringLiteral("v_kisi"), QStringLiteral("adsoyad='Kalıcı Kişi'")), 1);
            QCOMPARE(sqlCount(QStringLiteral("t_etiket"), QStringLiteral("etiket='Yeni Etiket'")), 1);
            QCOMPARE(sqlCount(QStringLiteral("t_kullanici")), users);
            QCOMPARE(sqlCount(QStringLiteral("t_ulke")), countries);
            QCOMPARE(sqlCount(QStringLiteral("t_tip")), types);
            // The seeded type keeps the name given above rather than the script's original, so a
            // reload does not overwrite changed seed rows.
            QCOMPARE(Db::scalar(QStringLiteral("select tip from t_tip where tid=1")).toString(),
                     QStringLiteral("Gelen Yazı"));
            QCOMPARE(Db::scalar(QStringLiteral("select parola from t_kullanici where kid=1")).toString(),
                     ownHash);
        });
    }
};

// Creates a main() with a non-GUI application object. The moc include is needed because Q_OBJECT
// is declared in this source file.
QTEST_GUILESS_MAIN(TestSchema)
#include "tst_schema.moc"
