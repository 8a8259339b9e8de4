// The Debian package, made by CPack from this build tree: its files in their places, its
// dependencies, its menu entry, and the installed program finding its companion programs and
// data files when unpacked under a scratch root.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace
{
// Install locations without a leading slash, matching m_listed's keys once dpkg-deb's "./" is
// dropped. The folder parts are build-time string literals joined at compile time.
const QString kCompanionDir = QStringLiteral("usr/" KARDELA_INSTALL_COMPANIONDIR "/");
const QString kDataDir = QStringLiteral("usr/" KARDELA_INSTALL_DATADIR "/");

// exitCode stays -1 when the program cannot start, outlives the timeout or crashes.
struct Run {
    int exitCode = -1;
    QString output; // standard output and error together
};

// Two minutes by default; initTestCase gives cpack ten.
Run run(const QString &program, const QStringList &arguments, int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    // A program that cannot start returns its name and Qt's error text as output, so the failure
    // message says what could not run.
    if (!process.waitForStarted()) {
        result.output = program + QStringLiteral(": ") + process.errorString();
        return result;
    }
    if (process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // Returns the text "<missing>" when the file cannot be opened. dataFilesAreTheSources rejects
    // that text on the source side, so two absent files never compare equal.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

class TestPackage : public QObject
{
    Q_OBJECT

private:
    // Holds cpack's output folder and the unpacked root, and is removed with the test object.
    QTemporaryDir m_work;
    QString m_deb;
    QString m_root;                  // the package unpacked, ending with '/'
    // Filled once in initTestCase. The root entry "./" is kept under the empty key.
    QMap<QString, QString> m_listed; // path without the leading "./" -> mode string of dpkg-deb -c

    // The field value as dpkg-deb -f prints it, trimmed. Continuation lines of multi-line fields
    // keep their leading space.
    QString control(const QString &field) const
    {
        return run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, field}).output.trimmed();
    }

    // Reads key=value lines only inside the [Desktop Entry] group; any other header ends it. A key
    // is the text before the first '=' and the value is everything after, so "Exec=a=b" maps Exec
    // to "a=b". A repeated key keeps its last value, and an absent file gives an empty map.
    QMap<QString, QString> desktopEntry() const
    {
        QMap<QString, QString> entry;
        const QStringList lines =
            QString::fromUtf8(readFile(m_root + QStringLiteral("usr/share/applications/kardela.desktop")))
                .split(QLatin1Char('\n'));
        bool inEntry = false;
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1Char('[')))
                inEntry = line == QLatin1String("[Desktop Entry]");
            else if (inEntry && line.contains(QLatin1Char('=')))
                entry.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
        }
        return entry;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        // Uses the CPack configuration the build tree wrote, with the DEB generator, into a
        // scratch out folder, allowing 600000 ms (ten minutes).
        const QString config = QStringLiteral(KARDELA_BUILD_DIR "/CPackConfig.cmake");
        QVERIFY2(QFile::exists(config), qPrintable(config));
        const Run cpack = run(QStringLiteral(KARDELA_CPACK),
                              {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                               config, QStringLiteral("-B"), m_work.filePath(QStringLiteral("out"))},
                              600000);
        QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.output));
        const QStringList debs = QDir(m_work.filePath(QStringLiteral("out")))
                                     .entryList({QStringLiteral("kardela_*.deb")}, QDir::Files);
        // Exactly one matching package must come out; otherwise the cpack log is the failure
        // message.
        QVERIFY2(debs.size() == 1, qPrintable(cpack.output));
        m_deb = m_work.filePath(QStringLiteral("out/") + debs.first());

        const Run contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_deb});
        QVERIFY2(contents.exitCode == 0, qPrintable(contents.output));
        // "-rwxr-xr-x root/root 123 2026-01-01 00:00 ./usr/bin/kardela"
        for (const QString &line : contents.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // The fields are mode, owner, size, date, time and path, so parts[5] is the path. The
            // stored value joins mode and owner, e.g. "-rwxr-xr-x root/root".
            const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (parts.size() >= 6 && parts[5].startsWith(QLatin1String("./")))
                m_listed.insert(parts[5].mid(2), parts[0] + QLatin1Char(' ') + parts[1]);
        }

        // The program reports the real path of its folder.
        m_root = QFileInfo(m_work.path()).canonicalFilePath() + QStringLiteral("/root/");
        // Because m_root is canonical, the expected lines built from it later match without
        // resolving a linked temporary folder.
        const Run extract = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root});
        QVERIFY2(extract.exitCode == 0, qPrintable(extract.output));
        // What else lies in /usr/bin: ImageMagick's convert, and an "ocr" of some other package.
        for (const char *decoy : {"convert", "ocr"}) {
            // Each decoy is an executable script that exits 1, placed in the unpacked usr/bin. If
            // the program took these for its companions, the --check-install paths would no longer
            // match the companion folder.
            QFile file(m_root + QStringLiteral("usr/bin/") + QLatin1String(decoy));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\nexit 1\n");
            file.close();
            // Adds the owner execute bit to the mode the file was created with.
            QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
        }
    }

    void filesInTheirPlaces_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        // Each row is a path relative to the unpacked root plus whether it must be executable.
        QTest::newRow("program") << QStringLiteral("usr/bin/kardela") << true;
        QTest::newRow("index tool") << QStringLiteral("usr/bin/kardela-index") << true;
        QTest::newRow("archive tool") << QStringLiteral("usr/bin/kardela-archive") << true;
        QTest::newRow("ocr") << kCompanionDir + QStringLiteral("ocr") << true;
        QTest::newRow("convert") << kCompanionDir + QStringLiteral("convert") << true;
        QTest::newRow("defaults") << kDataDir + QStringLiteral("kardela-defaults.ini") << false;
        QTest::newRow("agreement") << kDataDir + QStringLiteral("sozlesme.txt") << false;
        QTest::newRow("schema") << kDataDir + QStringLiteral("schema.sql") << false;
        QTest::newRow("menu entry") << QStringLiteral("usr/share/applications/kardela.desktop") << false;
        QTest::newRow("scalable icon")
            << QStringLiteral("usr/share/icons/hicolor/scalable/apps/kardela.svg") << false;
        // One row per bitmap icon size, named after the size.
        for (const char *size : {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"})
            QTest::newRow(size)
                << QStringLiteral("usr/share/icons/hicolor/%1/apps/kardela.png").arg(QLatin1String(size))
                << false;
    }
    void filesInTheirPlaces()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        // On failure the message lists every path the package holds.
        QVERIFY2(m_listed.contains(path), qPrintable(QStringList(m_listed.keys()).join(QLatin1Char('\n'))));
        const QString mode = m_listed.value(path);
        // Owner and group must both be root.
        QVERIFY2(mode.endsWith(QLatin1String(" root/root")), qPrintable(mode));
        // The first ten characters are the type and permission bits: executables must be
        // -rwxr-xr-x, everything else -rw-r--r--.
        QCOMPARE(mode.left(10), executable ? QStringLiteral("-rwxr-xr-x") : QStringLiteral("-rw-r--r--"));
    }

    // Every listed path must lie under usr/ or be the empty root key, and none may carry a tst_ or
    // bench_ name.
    void nothingFromTheBuildTree()
    {
        // Tests and benchmarks stay out; the package holds only the installed layout.
        for (const QString &path : m_listed.keys())
            QVERIFY2(!path.contains(QLatin1String("tst_")) && !path.contains(QLatin1String("bench_")) &&
                         (path.startsWith(QLatin1String("usr/")) || path.isEmpty()),
                     qPrintable(path));
    }

    void dataFilesAreTheSources_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("source");
        QTest::newRow("defaults") << kDataDir + QStringLiteral("kardela-defaults.ini")
                                  << QStringLiteral("app/kardela-defaults.ini");
        QTest::newRow("agreement") << kDataDir + QStringLiteral("sozlesme.txt")
                                   << QStringLiteral("admin/sozlesme.txt");
        QTest::newRow("schema") << kDataDir + QStringLiteral("schema.sql") << QStringLiteral("db/schema.sql");
    }
    void dataFilesAreTheSources()
    {
        QFETCH(QString, installed);
        QFETCH(QString, source);
        // The installed copy must be byte for byte the file in the source tree.
        const QByteArray expected = readFile(QStringLiteral(KARDELA_SOURCE_DIR "/") + source);
        QVERIFY(expected != "<missing>");
        QVERIFY(readFile(m_root + installed) == expected);
    }

    void controlFields_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("Package") << "Package"
                                 << "^kardela$";
        // Escaping the version text makes its dots match only dots, and the pattern is anchored at
        // both ends.
        QTest::newRow("Version") << "Version"
                                 << QStringLiteral("^%1$").arg(
                                        QRegularExpression::escape(QStringLiteral(KARDELA_VERSION_TEXT)));
        // A name, a space, then an address in angle brackets with one @ and no spaces.
        QTest::newRow("Maintainer") << "Maintainer"
                                    << "^.+ <[^@ ]+@[^@ ]+>$";
        QTest::newRow("Section") << "Section"
                                 << "^utils$";
        // "." does not cross a newline, so the synopsis must start with the fixed phrase and at
        // least one continuation line beginning with a space must follow.
        QTest::newRow("Description") << "Description"
                                     << "^document archive client .*\\n .+";
    }
    void controlFields()
    {
        QFETCH(QString, field);
        QFETCH(QString, pattern);
        const QString value = control(field);
        QVERIFY2(QRegularExpression(pattern).match(value).hasMatch(),
                 qPrintable(field + QStringLiteral(": ") + value));
    }

    void architectureIsTheMachines()
    {
        // The Architecture field must equal what dpkg reports for this machine.
        const Run arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
        QCOMPARE(arch.exitCode, 0);
        QCOMPARE(control(QStringLiteral("Architecture")), arch.output.trimmed());
    }

    // The libraries the programs link (found by dpkg-shlibdeps) and what they load at run time.
    void dependsNamesWhatIsNeeded_data()
    {
        QTest::addColumn<QString>("package");
        for (const char *name :
             {"libqt6sql6-mysql", "tesseract-ocr-tur", "tesseract-ocr-eng", "qt6-translations-l10n",
              "fonts-dejavu-core", "libc6", "libqt6widgets6", "libqt6sql6", "libqt6printsupport6",
              "libtesseract5", "libpoppler-qt6-3", "libsodium23", "libsane1", "libtiff6", "libcurl4"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void dependsNamesWhatIsNeeded()
    {
        QFETCH(QString, package);
        QStringList names;
        // Depends is split into comma groups and each group into '|' alternatives. Each name is
        // cut at its first space and at ':', dropping version constraints and architecture
        // qualifiers; "a (>= 2), b | c:any" gives a, b and c. A package named only as an
        // alternative still counts.
        for (const QString &alternatives : control(QStringLiteral("Depends")).split(QLatin1Char(',')))
            for (const QString &item : alternatives.split(QLatin1Char('|')))
                names << item.trimmed().section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0);
        QVERIFY2(names.contains(package), qPrintable(names.join(QStringLiteral(", "))));
    }

    void menuEntryIsValid()
    {
        const QString file = m_root + QStringLiteral("usr/share/applications/kardela.desktop");
        const Run validate = run(QStringLiteral("desktop-file-validate"), {file});
        // The validator must pass and print nothing, so warnings fail the test as well as errors.
        QVERIFY2(validate.exitCode == 0 && validate.output.trimmed().isEmpty(), qPrintable(validate.output));
        const QMap<QString, QString> entry = desktopEntry();
        // Values are compared exactly as the file holds them; Categories keeps its trailing
        // semicolon.
        QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("Kardela"));
        QCOMPARE(entry.value(QStringLiteral("Icon")), QStringLiteral("kardela"));
        QCOMPARE(entry.value(QStringLiteral("Categories")), QStringLiteral("Office;"));
        QCOMPARE(entry.value(QStringLiteral("Terminal")), QStringLiteral("false"));
        QVERIFY(!entry.value(QStringLiteral("Comment")).isEmpty());
        // Exec names the installed program.
        QCOMPARE(entry.value(QStringLiteral("Exec")), QStringLiteral("/usr/bin/kardela"));
    }

    void installedProgramStarts()
    {
        // Runs the unpacked program with merged output, so any warning printed before the version
        // line breaks the exact comparison.
        const Run version = run(m_root + QStringLiteral("usr/bin/kardela"), {QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.output, QStringLiteral("Kardela %1\n").arg(QStringLiteral(KARDELA_VERSION_TEXT)));
    }

    void installedProgramFindsItsFiles_data()
    {
        QTest::addColumn<QString>("line");
        // Data functions run after initTestCase, so m_root is already set here. Each row is one
        // whole line --check-install must print: a name, a colon and a space, then the path under
        // the unpacked root.
        QTest::newRow("ocr") << QStringLiteral("ocr: ") + m_root + kCompanionDir + QStringLiteral("ocr");
        QTest::newRow("convert") << QStringLiteral("convert: ") + m_root + kCompanionDir +
                                        QStringLiteral("convert");
        QTest::newRow("defaults") << QStringLiteral("kardela-defaults.ini: ") + m_root + kDataDir +
                                         QStringLiteral("kardela-defaults.ini");
        QTest::newRow("agreement") << QStringLiteral("sozlesme.txt: ") + m_root + kDataDir +
                                          QStringLiteral("sozlesme.txt");
        // The driver row only expects the QMYSQL line to report it available.
        QTest::newRow("driver") << QStringLiteral("QMYSQL: available");
    }
    void installedProgramFindsItsFiles()
    {
        QFETCH(QString, line);
        const Run check =
            run(m_root + QStringLiteral("usr/bin/kardela"), {QStringLiteral("--check-install")});
        QVERIFY2(check.exitCode == 0, qPrintable(check.output));
        // The expected line passes through QDir::cleanPath before the whole-line match; the driver
        // row has no separators to change.
        QVERIFY2(check.output.split(QLatin1Char('\n')).contains(QDir::cleanPath(line)),
                 qPrintable(check.output));
    }

    // Stripped copies still run: each answers a bad command line with its usage, not a crash.
    void companionProgramsRun_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        // The companions get no arguments and must exit with 2; the two tools get --help and must
        // exit 0.
        QTest::newRow("ocr") << kCompanionDir + QStringLiteral("ocr") << QStringList{} << 2;
        QTest::newRow("convert") << kCompanionDir + QStringLiteral("convert") << QStringList{} << 2;
        QTest::newRow("kardela-index")
            << QStringLiteral("usr/bin/kardela-index") << QStringList{QStringLiteral("--help")} << 0;
        QTest::newRow("kardela-archive")
            << QStringLiteral("usr/bin/kardela-archive") << QStringList{QStringLiteral("--help")} << 0;
    }
    void companionProgramsRun()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        // Run from the unpacked root, so the packaged binaries are the ones tested.
        const Run result = run(m_root + program, arguments);
        QVERIFY2(result.exitCode == exitCode, qPrintable(result.output));
    }

    void aptResolvesTheDependencies()
    {
        // Without package lists apt cannot resolve anything, so the test is skipped instead of
        // failed.
        if (QDir(QStringLiteral("/var/lib/apt/lists"))
                .entryList({QStringLiteral("*_Packages*")}, QDir::Files)
                .isEmpty())
            QSKIP("apt has no package lists (run apt-get update)");
        const Run simulate =
            run(QStringLiteral("apt-get"), {QStringLiteral("install"), QStringLiteral("--simulate"),
                                            QStringLiteral("--no-install-recommends"), m_deb});
        QVERIFY2(simulate.exitCode == 0, qPrintable(simulate.output));
        // MultilineOption makes ^ match at each line start, so some line of the simulated plan
        // must begin with the package's Inst entry.
        QVERIFY2(simulate.output.contains(QRegularExpression(QStringLiteral("^Inst kardela "),
                                                             QRegularExpression::MultilineOption)),
                 qPrintable(simulate.output));
    }
};

// Only a core application object is created.
QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
