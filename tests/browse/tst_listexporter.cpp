// The list exporter against real readers: xlrd for .xls, Python's html.parser for .html, and a
// column cutter for .txt that trusts only the caption positions of each level.

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "KardelaError.h"
#include "ListExporter.h"

Q_DECLARE_METATYPE(ExportFormat)

namespace
{

using Grid = QList<QStringList>;

// Each format's extension serves both as its data row name and as the suffix the exported path is
// checked against.
QString formatName(ExportFormat f)
{
    return ListExporter::extension(f);
}

// The three formats every data-driven test below runs through, in the order their rows are added.
const QList<ExportFormat> AllFormats = {ExportFormat::Excel, ExportFormat::Html, ExportFormat::Text};

// Debian's interpreter carries python3-xlrd; a python3 earlier on PATH may not.
QString python()
{
    return QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

QJsonObject runReader(const QString &script, const QString &file)
{
    QProcess p;
    // The script comes from the source tree and gets the exported file as its only argument; it
    // must print one JSON object on standard output.
    p.start(python(), {QStringLiteral(KARDELA_SOURCE_DIR "/tests/browse/") + script, file});
    // Waits up to 600000 ms. A timeout, a crash or a non-zero exit gives an empty object, and
    // every caller reads that as a failed read-back.
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(script), p.readAllStandardError().constData());
        return {};
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput(), &error);
    // A parse error only warns. In that case doc holds no object, so the empty object returned
    // marks the read as failed all the same.
    if (error.error != QJsonParseError::NoError)
        qWarning("%s printed no JSON: %s", qPrintable(script), qPrintable(error.errorString()));
    return doc.object();
}

QString numberText(double v)
{
    // Shortest round-trip form, so a whole number reads back without a fraction: 12.0 gives "12"
    // and 1234.5 gives "1234.5", matching the number: entries of the expected grids.
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

void dropTrailingEmpties(Grid &grid)
{
    // Only trailing empty cells are removed, so a row that was all empty stays as an empty row and
    // row counts are kept: {"a", "", ""} becomes {"a"}, while {"", "b"} is left as it is.
    for (QStringList &row : grid)
        while (!row.isEmpty() && row.last().isEmpty())
            row.removeLast();
}

// What a file holds, read back through the format's reader. For .xls, values as "type:value" in
// xlsTyped and plain values in cells; per-sheet grids in sheets.
struct ReadBack {
    // Set only once the reader has answered; an empty answer leaves it false and every other field
    // empty.
    bool ok = false;
    Grid cells;
    Grid xlsTyped;
    QList<Grid> sheets;
    QStringList sheetNames;
    QList<QList<bool>> bold;    // .xls, first sheet
    QList<QStringList> formats; // .xls, first sheet: number format of each cell
    QList<int> widths;          // .xls, first sheet: column widths in 1/256 character
    QString log;                // .xls: xlrd's complaints
    QJsonObject html;           // .html: the reader's whole answer
};

ReadBack readXls(const QString &path)
{
    ReadBack rb;
    const QJsonObject book = runReader(QStringLiteral("xls_to_json.py"), path);
    // The script gave no answer, so rb stays not ok.
    if (book.isEmpty())
        return rb;
    rb.log = book.value("log").toString();
    const QJsonArray sheets = book.value("sheets").toArray();
    for (qsizetype s = 0; s < sheets.size(); ++s) {
        const QJsonObject sheet = sheets.at(s).toObject();
        rb.sheetNames.append(sheet.value("name").toString());
        Grid values;
        for (const QJsonValue &rowValue : sheet.value("rows").toArray()) {
            QStringList row, typed, formats;
            QList<bool> bold;
            // Each cell arrives as a four-element array of type, value, bold flag and number
            // format. Numbers go through numberText, so a float 12.0 compares as "12".
            for (const QJsonValue &cellValue : rowValue.toArray()) {
                const QJsonArray cell = cellValue.toArray();
                const QString type = cell.at(0).toString();
                const QString value =
                    type == "number" ? numberText(cell.at(1).toDouble()) : cell.at(1).toString();
                row.append(value);
                typed.append(type + ':' + value);
                bold.append(cell.at(2).toBool());
                formats.append(cell.at(3).toString());
            }
            values.append(row);
            // Types, boldness and formats are kept for the first sheet only; further sheets
            // contribute just their plain values.
            if (s == 0) {
                rb.xlsTyped.append(typed);
                rb.bold.append(bold);
                rb.formats.append(formats);
            }
        }
        // Trimming happens after the typed rows were copied, so xlsTyped keeps its "empty:"
        // entries while the plain grid loses its trailing blanks.
        dropTrailingEmpties(values);
        rb.sheets.append(values);
        // Column widths are likewise read from the first sheet only.
        if (s == 0)
            for (const QJsonValue &w : sheet.value("widths").toArray())
                rb.widths.append(w.toInt());
    }
    // value(0) gives an empty grid when the workbook has no sheets, so cells is set in every case.
    rb.cells = rb.sheets.value(0);
    rb.ok = true;
    return rb;
}

// Nested detail tables come back as rows under their master row, behind one empty cell.
void flattenHtml(const QJsonObject &table, Grid &grid, int indent)
{
    // A row that holds a nested table adds none of its own text cells. The nested rows take its
    // place, each led by one more empty cell than the rows of this level.
    for (const QJsonValue &rowValue : table.value("rows").toArray()) {
        // The indent empty strings stand for the levels above, so one level of nesting gives the
        // single leading empty cell the expected detail rows start with.
        QStringList row(indent, QString());
        bool nested = false;
        for (const QJsonValue &cellValue : rowValue.toObject().value("cells").toArray()) {
            const QJsonObject cell = cellValue.toObject();
            if (cell.contains("table")) {
                flattenHtml(cell.value("table").toObject(), grid, indent + 1);
                nested = true;
            } else {
                row.append(cell.value("text").toString());
            }
        }
        if (!nested)
            grid.append(row);
    }
}

ReadBack readHtml(const QString &path)
{
    ReadBack rb;
    // The whole answer is kept so the tests can check the doctype, charset, table count and parse
    // errors as well as the cells.
    rb.html = runReader(QStringLiteral("html_to_json.py"), path);
    if (rb.html.isEmpty())
        return rb;
    flattenHtml(rb.html.value("table").toObject(), rb.cells, 0);
    dropTrailingEmpties(rb.cells);
    rb.ok = true;
    return rb;
}

// Cuts each line at the positions where the captions of its level start. Each column must end
// exactly two blanks before the next one in its widest cell, and at least two in every other.
ReadBack readText(const QString &path, const QStringList &captions, const QStringList &detailCaptions)
{
    ReadBack rb;
    QFile f(path);
    // A file that cannot be opened leaves rb not ok.
    if (!f.open(QIODevice::ReadOnly))
        return rb;
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    // A final newline would otherwise leave one empty line, which would become an empty row.
    if (lines.last().isEmpty())
        lines.removeLast();
    // Finds each caption in turn, searching only past the end of the previous one. For example,
    // "Evrak  Sayı" gives the starts {0, 7}.
    auto startsOf = [](const QString &line, const QStringList &caps, qsizetype from) {
        QList<qsizetype> starts;
        for (const QString &c : caps) {
            from = line.indexOf(c, from);
            starts.append(from);
            from += c.size();
        }
        return starts;
    };
    // Holds, per level and column, the fewest trailing blanks any non-empty cell had before the
    // next column. The last column of a line is never measured.
    QMap<QPair<bool, qsizetype>, qsizetype> narrowestGap; // (detail level, column) -> blanks
    auto cut = [&](const QString &line, const QList<qsizetype> &starts, bool detail) {
        QStringList row;
        for (qsizetype k = 0; k < starts.size(); ++k) {
            // The last column runs to the end of the line; every other column ends where the next
            // caption begins.
            const qsizetype end = k + 1 < starts.size() ? starts.at(k + 1) : line.size();
            QString cell = line.mid(starts.at(k), end - starts.at(k));
            const qsizetype length = cell.size();
            while (cell.endsWith(' '))
                cell.chop(1);
            // Only cells that are followed by another column, fit within the line and hold text
            // count toward the gap. A column from 10 to 16 holding "12    " has length 6 and
            // trimmed size 2, which gives a gap of 4.
            if (k + 1 < starts.size() && end <= line.size() && !cell.isEmpty()) {
                const QPair<bool, qsizetype> key(detail, k);
                // value(key, length) seeds a first sighting with the cell's full width, so the
                // first gap measured always wins the qMin.
                narrowestGap[key] = qMin(narrowestGap.value(key, length), length - cell.size());
            }
            row.append(cell);
        }
        return row;
    };
    // Master column starts come from the first line, which is the master caption line.
    const QList<qsizetype> master = startsOf(lines.value(0), captions, 0);
    QList<qsizetype> detail;
    bool inDetail = false;
    for (const QString &line : lines) {
        // A leading blank marks a detail line; master lines start at column 0.
        const bool indented = line.startsWith(' ');
        // The first indented line after a master line is taken as the detail caption line. It
        // fixes the cut positions for every detail line up to the next master line.
        if (indented && !inDetail && !detailCaptions.isEmpty()) {
            detail = startsOf(line, detailCaptions, 0);
            // Indented by one column: the detail starts where the master's second column does.
            if (detail.value(0) != master.value(1))
                rb.log +=
                    QStringLiteral("detail starts at %1, not under the second column\n").arg(detail.value(0));
        }
        // Records the state of this line so the next indented line knows whether a detail block
        // has already begun.
        inDetail = indented;
        QStringList row = indented ? cut(line, detail, true) : cut(line, master, false);
        // Detail rows get a leading empty cell so they line up with the expected grids shared by
        // all formats.
        if (indented)
            row.prepend(QString());
        rb.cells.append(row);
    }
    // The narrowest gap of each column must be exactly 2. A larger minimum means the column is
    // padded beyond its widest cell, and a smaller one means cells run too close. Any other value
    // goes into the log, which the tests require to be empty.
    for (auto it = narrowestGap.cbegin(); it != narrowestGap.cend(); ++it)
        if (it.value() != 2)
            rb.log += QStringLiteral("column %1%2 is followed by %3 blanks at the least\n")
                          .arg(it.key().second)
                          .arg(it.key().first ? " of the detail" : "")
                          .arg(it.value());
    dropTrailingEmpties(rb.cells);
    rb.ok = true;
    return rb;
}

ReadBack readBack(ExportFormat format, const QString &path, const QStringList &captions = {},
                  const QStringList &detailCaptions = {})
{
    // Captions matter only to the text reader; the other readers get their cell boundaries from
    // the file's own structure.
    switch (format) {
    case ExportFormat::Excel:
        return readXls(path);
    case ExportFormat::Html:
        return readHtml(path);
    case ExportFormat::Text:
        return readText(path, captions, detailCaptions);
    }
    // Reached only for a value outside the enum; the default ReadBack is not ok.
    return {};
}

void compareGrids(const Grid &actual, const Grid &expected)
{
    // Rows are compared first, up to the shorter grid, and each mismatch is logged with its row
    // number so the failing row can be found in a long list. The sizes are compared last.
    for (qsizetype r = 0; r < qMin(actual.size(), expected.size()); ++r) {
        if (actual.at(r) != expected.at(r))
            qWarning("row %lld differs", qlonglong(r));
        QCOMPARE(actual.at(r), expected.at(r));
    }
    QCOMPARE(actual.size(), expected.size());
}

// Shows dates the way the list windows do while the edit role keeps the QDate.
class DateDisplayProxy : public QIdentityProxyModel
{
public:
    // Only DisplayRole is rewritten, so QDate(2025, 3, 12) shows as "12.03.2025". EditRole and
    // every other role pass through unchanged and still carry the QDate or QDateTime.
    QVariant data(const QModelIndex &index, int role) const override
    {
        const QVariant v = QIdentityProxyModel::data(index, role);
        if (role != Qt::DisplayRole)
            return v;
        if (v.typeId() == QMetaType::QDate)
            return v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
        if (v.typeId() == QMetaType::QDateTime)
            return v.toDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        return v;
    }
};

// A list as a window shows it: source rows, date display, sort and filter, a hidden column
// ("Gizli") and a moved one ("Not", shown second).
struct ListView {
    // Columns are in source order. The view hides Hidden and shows Note second, so captions()
    // lists the visual order instead.
    enum Column { Title, Count, Amount, Date, Stamp, Done, Hidden, Note, ColumnCount };

    // Data flows from source through display and proxy to view; the exporter is handed proxy and
    // the view's header.
    QStandardItemModel source;
    DateDisplayProxy display;
    QSortFilterProxyModel proxy;
    QTableView view;

    ListView()
    {
        source.setColumnCount(ColumnCount);
        source.setHorizontalHeaderLabels(
            {"Başlık", "Adet", "Tutar", "Tarih", "Kayıt Zamanı", "Onay", "Gizli", "Not"});
        // Across the five rows are an empty stamp, a pre-1900 date, a multi-line note, markup
        // characters, Turkish letters and a leap day.
        addRow("Eski tarih", 1, 2.5, QDate(1899, 12, 31), QDateTime(), false, "satır 1\nsatır 2");
        addRow("Şikâyet dilekçesi", 12, 1234.5, QDate(2025, 3, 12),
               QDateTime(QDate(2025, 3, 12), QTime(14, 30, 5)), true, "İlk \"not\"");
        addRow("Silinecek", 99, 1, QDate(2020, 1, 1), QDateTime(QDate(2020, 1, 1), QTime(8, 0)), true,
               "filtrede");
        addRow("<b>Kalın</b> & 'tırnak'", 3, -0.25, QDate(1999, 12, 31),
               QDateTime(QDate(2000, 1, 1), QTime(0, 0)), false, "");
        addRow("ÇĞİÖŞÜçğıöşü", 7, 0.0, QDate(2024, 2, 29), QDateTime(QDate(2024, 2, 29), QTime(23, 59)), true,
               "a < b && c > d");
        display.setSourceModel(&source);
        proxy.setSourceModel(&display);
        proxy.setFilterKeyColumn(Title);
        // The negative lookahead drops every row whose title starts with "Silinecek", so only four
        // of the five rows remain.
        proxy.setFilterRegularExpression(QStringLiteral("^(?!Silinecek)"));
        // Sorting by count in descending order puts the remaining counts in the order 12, 7, 3, 1,
        // which is the row order of expected().
        proxy.sort(Count, Qt::DescendingOrder);
        view.setModel(&proxy);
        // Hiding and moving are header state only and the model keeps its order. The export must
        // therefore follow the header to leave out "Gizli" and put "Not" second.
        view.horizontalHeader()->hideSection(Hidden);
        // Before the move Note sits at visual index 7. After it, the visual order is Title, Note,
        // Count, Amount, Date, Stamp, Done, Hidden.
        view.horizontalHeader()->moveSection(view.horizontalHeader()->visualIndex(Note), 1);
    }

    void addRow(const QString &title, int count, double amount, QDate date, QDateTime stamp, bool done,
                const QString &note)
    {
        QList<QStandardItem *> items;
        items << new QStandardItem(title);
        // Values go in under EditRole so they keep their type. For a QStandardItem, DisplayRole
        // reads the same variant.
        auto *countItem = new QStandardItem;
        countItem->setData(count, Qt::EditRole);
        auto *amountItem = new QStandardItem;
        amountItem->setData(amount, Qt::EditRole);
        auto *dateItem = new QStandardItem;
        dateItem->setData(date, Qt::EditRole);
        auto *stampItem = new QStandardItem;
        // An invalid stamp sets no data at all, so the cell reads back as empty: "empty:" in .xls
        // and "" in the other formats.
        if (stamp.isValid())
            stampItem->setData(stamp, Qt::EditRole);
        auto *doneItem = new QStandardItem;
        // The done flag lives only in the check state; the expected grids read it back as the
        // number 1 or 0.
        doneItem->setCheckable(true);
        doneItem->setCheckState(done ? Qt::Checked : Qt::Unchecked);
        items << countItem << amountItem << dateItem << stampItem << doneItem
              << new QStandardItem("gizli-" + title) << new QStandardItem(note);
        source.appendRow(items);
    }

    static QStringList captions()
    {
        // The visible captions in visual order, without "Gizli". The text reader cuts lines at
        // these positions.
        return {"Başlık", "Not", "Adet", "Tutar", "Tarih", "Kayıt Zamanı", "Onay"};
    }

    // Per shown cell: display text, then the .xls cell as type and value.
    static QList<QList<QStringList>> expected()
    {
        // Number texts use the separators of the Turkish default locale, so 1234.5 shows as
        // "1.234,5", while the .xls entries keep the plain value. Caption cells are typed as text.
        QList<QList<QStringList>> rows;
        QList<QStringList> header;
        for (const QString &c : captions())
            header.append({c, "text:" + c});
        rows.append(header);
        rows.append(QList<QStringList>{{"Şikâyet dilekçesi", "text:Şikâyet dilekçesi"},
                                       {"İlk \"not\"", "text:İlk \"not\""},
                                       {"12", "number:12"},
                                       {"1.234,5", "number:1234.5"},
                                       {"12.03.2025", "date:2025-03-12T00:00:00"},
                                       {"12.03.2025 14:30:05", "date:2025-03-12T14:30:05"},
                                       {"1", "number:1"}});
        rows.append(QList<QStringList>{{"ÇĞİÖŞÜçğıöşü", "text:ÇĞİÖŞÜçğıöşü"},
                                       {"a < b && c > d", "text:a < b && c > d"},
                                       {"7", "number:7"},
                                       {"0", "number:0"},
                                       {"29.02.2024", "date:2024-02-29T00:00:00"},
                                       {"29.02.2024 23:59:00", "date:2024-02-29T23:59:00"},
                                       {"1", "number:1"}});
        rows.append(QList<QStringList>{{"<b>Kalın</b> & 'tırnak'", "text:<b>Kalın</b> & 'tırnak'"},
                                       {"", "empty:"},
                                       {"3", "number:3"},
                                       {"-0,25", "number:-0.25"},
                                       {"31.12.1999", "date:1999-12-31T00:00:00"},
                                       {"01.01.2000 00:00:00", "date:2000-01-01T00:00:00"},
                                       {"0", "number:0"}});
        // Excel has no dates before 1900: the date stays the text the list shows.
        rows.append(QList<QStringList>{{"Eski tarih", "text:Eski tarih"},
                                       {"satır 1\nsatır 2", "text:satır 1\nsatır 2"},
                                       {"1", "number:1"},
                                       {"2,5", "number:2.5"},
                                       {"31.12.1899", "text:31.12.1899"},
                                       {"", "empty:"},
                                       {"0", "number:0"}});
        return rows;
    }
};

// Rows arrive in portions, as from a SQL query model.
class PagedModel : public QAbstractTableModel
{
public:
    // Only 10 of the 35 rows are visible at first, and each fetchMore adds up to 10 more (10, 20,
    // 30, 35). An exporter that stops at the first rowCount() therefore writes 10 rows instead of
    // 35.
    static constexpr int Total = 35;
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_loaded; }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("Satır %1").arg(index.row() + 1))
                                       : QVariant();
    }
    QVariant headerData(int, Qt::Orientation, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("Ad")) : QVariant();
    }
    bool canFetchMore(const QModelIndex &parent) const override
    {
        // Turns false once all 35 rows are loaded; a valid parent never has more rows.
        return !parent.isValid() && m_loaded < Total;
    }
    void fetchMore(const QModelIndex &) override
    {
        // qMin keeps the last portion to 5 rows, so rowCount never goes past Total.
        const int more = qMin(10, Total - m_loaded);
        beginInsertRows({}, m_loaded, m_loaded + more - 1);
        m_loaded += more;
        endInsertRows();
    }

private:
    int m_loaded = 10;
};

std::unique_ptr<QStandardItemModel> oneColumn(const QString &caption, const QList<QVariant> &values)
{
    // The model starts with zero rows and one column. Each value goes in under EditRole so its
    // type reaches the exporter.
    auto model = std::make_unique<QStandardItemModel>(0, 1);
    model->setHorizontalHeaderLabels({caption});
    for (const QVariant &v : values) {
        auto *item = new QStandardItem;
        item->setData(v, Qt::EditRole);
        model->appendRow(item);
    }
    return model;
}

QStringList listing(const QString &dir)
{
    // Hidden entries are listed too, so a dot-named file left behind by an export shows up in the
    // comparisons.
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

class TestListExporter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exportsWhatTheViewShows_data();
    void exportsWhatTheViewShows();
    void writesDetailRowsUnderTheirMaster_data();
    void writesDetailRowsUnderTheirMaster();
    void writesAnEmptyList_data();
    void writesAnEmptyList();
    void forcesTheExtension_data();
    void forcesTheExtension();
    void overwritesWithoutAsking_data();
    void overwritesWithoutAsking();
    void reportsUnwritableTargets_data();
    void reportsUnwritableTargets();
    void passesDetailSourceErrorsThrough_data();
    void passesDetailSourceErrorsThrough();
    void fetchesRowsNotLoadedYet_data();
    void fetchesRowsNotLoadedYet();
    void continuesOnFurtherSheets();
    void keepsLongAndManyStrings_data();
    void keepsLongAndManyStrings();

private:
    QTemporaryDir m_dir;
};

void TestListExporter::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The Turkish default locale gives the comma decimal point and dot grouping seen in the
    // expected texts.
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    QProcess p;
    // Fails early with a hint when the interpreter cannot import xlrd, rather than letting every
    // .xls read-back fail later.
    p.start(python(), {"-c", "import xlrd"});
    QVERIFY2(p.waitForFinished(60000) && p.exitCode() == 0,
             "python3 with xlrd is needed (Debian: python3-xlrd)");
}

void TestListExporter::exportsWhatTheViewShows_data()
{
    QTest::addColumn<ExportFormat>("format");
    for (ExportFormat f : AllFormats)
        QTest::newRow(qPrintable(formatName(f))) << f;
}

void TestListExporter::exportsWhatTheViewShows()
{
    QFETCH(ExportFormat, format);
    ListView list;
    // Passing the view's header makes the export follow the hidden and moved sections rather than
    // the model's column order.
    ListExporter exporter(&list.proxy, list.view.horizontalHeader());
    const ExportResult result = exporter.exportTo(m_dir.filePath("liste"), format);
    QVERIFY2(result.ok(), qPrintable(result.error));
    // "liste" has no extension, so the forced one must be appended.
    QCOMPARE(result.path, m_dir.filePath("liste." + formatName(format)));

    const ReadBack rb = readBack(format, result.path, ListView::captions());
    QVERIFY(rb.ok);
    QVERIFY2(rb.log.isEmpty(), qPrintable(rb.log));
    Grid expected;
    Grid expectedTyped;
    for (const QList<QStringList> &row : ListView::expected()) {
        QStringList texts, typed;
        for (const QStringList &cell : row) {
            QString text = cell.at(0);
            // In .txt each row is a single line, so a cell's newline is expected as a blank.
            if (format == ExportFormat::Text)
                text.replace('\n', ' ');
            texts.append(text);
            typed.append(cell.at(1));
        }
        expected.append(texts);
        expectedTyped.append(typed);
    }

    switch (format) {
    case ExportFormat::Excel: {
        compareGrids(rb.xlsTyped, expectedTyped);
        QCOMPARE(rb.sheetNames, QStringList{"Sayfa1"});
        // Only the caption row, row 0, is bold.
        for (qsizetype r = 0; r < rb.bold.size(); ++r)
            for (bool b : rb.bold.at(r))
                QCOMPARE(b, r == 0);
        // Row 1, columns 4 and 5 are Tarih and Kayıt Zamanı in visual order; the day-first format
        // matches the list display.
        QCOMPARE(rb.formats.at(1).at(4), QStringLiteral("dd.mm.yyyy"));
        // The moment as the lists show it, to the second.
        QCOMPARE(rb.formats.at(1).at(5), QStringLiteral("dd.mm.yyyy hh:mm:ss"));
        // Wide enough that Excel shows the dates rather than "#####".
        QVERIFY(rb.widths.at(4) >= 11 * 256);
        // Widths are counted in 1/256 of a character, so this asks for at least 20 characters to
        // hold the 19 of "dd.mm.yyyy hh:mm:ss".
        QVERIFY(rb.widths.at(5) >= 20 * 256);
        break;
    }
    case ExportFormat::Html: {
        compareGrids(rb.cells, expected);
        QCOMPARE(rb.html.value("errors").toArray(), QJsonArray());
        // The reader reports the text of the doctype declaration; lower-casing accepts either
        // letter case of it.
        QCOMPARE(rb.html.value("doctype").toString().toLower(), QStringLiteral("doctype html"));
        QCOMPARE(rb.html.value("charset").toString(), QStringLiteral("utf-8"));
        QCOMPARE(rb.html.value("tables").toInt(), 1);
        const QJsonArray rows = rb.html.value("table").toObject().value("rows").toArray();
        // The caption row is marked as a head row and is built from th cells; the data rows are
        // not marked.
        QVERIFY(rows.at(0).toObject().value("head").toBool());
        QVERIFY(!rows.at(1).toObject().value("head").toBool());
        QCOMPARE(rows.at(0).toObject().value("cells").toArray().at(0).toObject().value("tag").toString(),
                 "th");
        break;
    }
    case ExportFormat::Text:
        compareGrids(rb.cells, expected);
        break;
    }
}

void TestListExporter::writesDetailRowsUnderTheirMaster_data()
{
    exportsWhatTheViewShows_data();
}

void TestListExporter::writesDetailRowsUnderTheirMaster()
{
    QFETCH(ExportFormat, format);
    QStandardItemModel master(0, 2);
    master.setHorizontalHeaderLabels({"Evrak", "Sayı"});
    const std::pair<const char *, int> masterRows[] = {{"Dilekçe", 1}, {"Fatura", 2}, {"Tutanak", 3}};
    for (const auto &[title, n] : masterRows) {
        auto *count = new QStandardItem;
        count->setData(n, Qt::EditRole);
        master.appendRow({new QStandardItem(title), count});
    }
    // One model re-filled for each master row, as a window's detail data set is.
    QStandardItemModel shared(0, 3);
    shared.setHorizontalHeaderLabels({"Kişi", "Görev", "Telefon"});

    ListExporter exporter(&master);
    QStringList asked;
    // Called once per master row. The titles are recorded so the order and count of the calls can
    // be checked.
    exporter.setDetailSource([&](const QModelIndex &masterRow) {
        const QString title = masterRow.data().toString();
        asked.append(title);
        // Clearing on every call means a borrowed model holds only the current master's rows.
        // Fatura's detail appears in the grid only if it is written before Tutanak's call empties
        // shared.
        shared.removeRows(0, shared.rowCount());
        if (title == "Dilekçe") {
            auto own = std::make_unique<QStandardItemModel>(0, 3);
            own->setHorizontalHeaderLabels({"Kişi", "Görev", "Telefon"});
            own->appendRow(
                {new QStandardItem("Ayşe Yılmaz"), new QStandardItem("Müdür"), new QStandardItem("111")});
            own->appendRow(
                {new QStandardItem("Şükrü Öz"), new QStandardItem("Memur"), new QStandardItem("222")});
            // {1, 0} picks Görev and then Kişi, leaving Telefon out; the owned model is handed
            // over along with the detail.
            return ExportDetail::owned(std::move(own), {1, 0});
        }
        if (title == "Fatura")
            shared.appendRow(
                {new QStandardItem("Gül Ak"), new QStandardItem("Şef"), new QStandardItem("333")});
        // For Tutanak shared is empty, and the expected grid shows no detail captions under it, so
        // an empty detail adds no rows.
        return ExportDetail::borrowed(&shared, {1, 0});
    });
    const ExportResult result = exporter.exportTo(m_dir.filePath("detay"), format);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(asked, (QStringList{"Dilekçe", "Fatura", "Tutanak"}));

    // The detail captions are given in the chosen column order, because the text reader cuts
    // detail lines at them.
    const ReadBack rb = readBack(format, result.path, {"Evrak", "Sayı"}, {"Görev", "Kişi"});
    QVERIFY(rb.ok);
    QVERIFY2(rb.log.isEmpty(), qPrintable(rb.log));
    compareGrids(rb.cells, {{"Evrak", "Sayı"},
                            {"Dilekçe", "1"},
                            {"", "Görev", "Kişi"},
                            {"", "Müdür", "Ayşe Yılmaz"},
                            {"", "Memur", "Şükrü Öz"},
                            {"Fatura", "2"},
                            {"", "Görev", "Kişi"},
                            {"", "Şef", "Gül Ak"},
                            {"Tutanak", "3"}});
    if (format == ExportFormat::Excel) {
        QVERIFY(rb.bold.at(2).at(1) && rb.bold.at(2).at(2)); // detail captions
        // Row 3 is the first detail data row and is not bold.
        QVERIFY(!rb.bold.at(3).at(1));
    }
    if (format == ExportFormat::Html)
        QCOMPARE(rb.html.value("errors").toArray(), QJsonArray());
}

void TestListExporter::writesAnEmptyList_data()
{
    exportsWhatTheViewShows_data();
}

void TestListExporter::writesAnEmptyList()
{
    QFETCH(ExportFormat, format);
    QStandardItemModel model(0, 2);
    model.setHorizontalHeaderLabels({"Ad", "Soyad"});
    // A model with captions but no rows still produces a file holding its caption row.
    const ExportResult result = ListExporter(&model).exportTo(m_dir.filePath("bos"), format);
    QVERIFY2(result.ok(), qPrintable(result.error));
    const ReadBack rb = readBack(format, result.path, {"Ad", "Soyad"});
    QVERIFY(rb.ok);
    QVERIFY2(rb.log.isEmpty(), qPrintable(rb.log));
    compareGrids(rb.cells, {{"Ad", "Soyad"}});
}

void TestListExporter::forcesTheExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<ExportFormat>("format");
    QTest::addColumn<QString>("expected");
    // Only the part after the last dot of the file name counts as an extension. A dot in a folder
    // name is kept, while a trailing dot, another extension or a differently cased one is
    // replaced.
    QTest::newRow("none appended") << "rapor" << ExportFormat::Excel << "rapor.xls";
    QTest::newRow("other replaced") << "rapor.txt" << ExportFormat::Excel << "rapor.xls";
    QTest::newRow("right kept") << "rapor.html" << ExportFormat::Html << "rapor.html";
    QTest::newRow("last dot only") << "aylık.rapor.xls" << ExportFormat::Text << "aylık.rapor.txt";
    QTest::newRow("trailing dot") << "rapor." << ExportFormat::Html << "rapor.html";
    QTest::newRow("capitals replaced") << "Rapor.XLS" << ExportFormat::Excel << "Rapor.xls";
    QTest::newRow("dot in folder only")
        << "/tmp/yedek.2024/rapor" << ExportFormat::Text << "/tmp/yedek.2024/rapor.txt";
    // A path that ends in a separator has no file name to force, and gives an empty result.
    QTest::newRow("no name") << "/tmp/klasor/" << ExportFormat::Text << "";
}

void TestListExporter::forcesTheExtension()
{
    QFETCH(QString, name);
    QFETCH(ExportFormat, format);
    QFETCH(QString, expected);
    QCOMPARE(ListExporter::forcedFileName(name, format), expected);
}

void TestListExporter::overwritesWithoutAsking_data()
{
    exportsWhatTheViewShows_data();
}

void TestListExporter::overwritesWithoutAsking()
{
    QFETCH(ExportFormat, format);
    const QString dir = m_dir.filePath("ustune-" + formatName(format));
    QVERIFY(QDir().mkpath(dir));
    // A file of another format under the typed name stays as it was.
    const QString other = dir + (format == ExportFormat::Text ? "/rapor.xls" : "/rapor.txt");
    {
        QFile f(other);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("dokunma");
    }
    auto first = oneColumn("Ad", {"birinci", "ikinci", "üçüncü"});
    // Exporting to the other file's name writes rapor.<format> instead because the extension is
    // forced; the other file must stay untouched.
    const ExportResult r1 = ListExporter(first.get()).exportTo(other, format);
    QVERIFY2(r1.ok(), qPrintable(r1.error));
    QCOMPARE(r1.path, dir + "/rapor." + formatName(format));

    auto second = oneColumn("Ad", {"yeni"});
    // The second export, with one row, replaces the three-row file without asking.
    const ExportResult r2 = ListExporter(second.get()).exportTo(dir + "/rapor", format);
    QVERIFY2(r2.ok(), qPrintable(r2.error));
    QCOMPARE(r2.path, r1.path);

    const ReadBack rb = readBack(format, r2.path, {"Ad"});
    QVERIFY(rb.ok);
    compareGrids(rb.cells, {{"Ad"}, {"yeni"}});
    QFile f(other);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("dokunma"));
    QCOMPARE(listing(dir).size(), 2); // no leftover temporary files
}

void TestListExporter::reportsUnwritableTargets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<ExportFormat>("format");
    // Created at data time, so it is already in the listing taken before each export.
    const QString plainFile = m_dir.filePath("duz-dosya");
    QFile f(plainFile);
    if (f.open(QIODevice::WriteOnly))
        f.write("x");
    // Folders carrying each format's extension, so that "klasor" with the forced extension names a
    // folder.
    QDir().mkpath(m_dir.filePath("klasor.xls"));
    QDir().mkpath(m_dir.filePath("klasor.html"));
    QDir().mkpath(m_dir.filePath("klasor.txt"));
    for (ExportFormat format : AllFormats) {
        const QByteArray n = formatName(format).toLatin1();
        QTest::newRow("missing folder " + n) << m_dir.filePath("yok/rapor") << format;
        QTest::newRow("folder is a file " + n) << plainFile + "/rapor" << format;
        QTest::newRow("name is a folder " + n) << m_dir.filePath("klasor") << format;
        // A trailing separator leaves no file name.
        QTest::newRow("no file name " + n) << m_dir.path() + "/" << format;
    }
}

void TestListExporter::reportsUnwritableTargets()
{
    QFETCH(QString, name);
    QFETCH(ExportFormat, format);
    // The listings before and after must match, so a failed export must leave no partial or
    // temporary file.
    const QStringList before = listing(m_dir.path());
    auto model = oneColumn("Ad", {"bir"});
    const ExportResult result = ListExporter(model.get()).exportTo(name, format);
    QVERIFY(!result.ok());
    QVERIFY(!result.error.isEmpty());
    QVERIFY(result.path.isEmpty());
    QCOMPARE(listing(m_dir.path()), before);
}

void TestListExporter::passesDetailSourceErrorsThrough_data()
{
    exportsWhatTheViewShows_data();
}

// A failing detail query reaches the caller as it was thrown, and the old file stays.
void TestListExporter::passesDetailSourceErrorsThrough()
{
    QFETCH(ExportFormat, format);
    const QString dir = m_dir.filePath("hata-" + formatName(format));
    QVERIFY(QDir().mkpath(dir));
    const QString target = dir + "/rapor." + formatName(format);
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("eski");
    }
    auto model = oneColumn("Ad", {"bir", "iki"});
    ListExporter exporter(model.get());
    // Row 0 returns an empty detail; row 1, the second master row, throws.
    exporter.setDetailSource([](const QModelIndex &master) -> ExportDetail {
        if (master.row() == 1)
            throw KardelaError(QStringLiteral("sorgu başarısız"));
        return {};
    });
    // The KardelaError comes out of exportTo. The old content and the folder's single entry show
    // that nothing was replaced or left behind.
    QVERIFY_THROWS_EXCEPTION(KardelaError, exporter.exportTo(target, format));
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("eski"));
    QCOMPARE(listing(dir), QStringList{"rapor." + formatName(format)});
}

void TestListExporter::fetchesRowsNotLoadedYet_data()
{
    exportsWhatTheViewShows_data();
}

void TestListExporter::fetchesRowsNotLoadedYet()
{
    QFETCH(ExportFormat, format);
    PagedModel model;
    QSortFilterProxyModel proxy;
    // The proxy reports only the rows its source has loaded, so the export has to fetch more rows
    // through it.
    proxy.setSourceModel(&model);
    const ExportResult result = ListExporter(&proxy).exportTo(m_dir.filePath("parca"), format);
    QVERIFY2(result.ok(), qPrintable(result.error));
    const ReadBack rb = readBack(format, result.path, {"Ad"});
    QVERIFY(rb.ok);
    // The caption row plus all 35 rows; the last row read back shows that the final portion of 5
    // arrived.
    QCOMPARE(rb.cells.size(), 1 + PagedModel::Total);
    QCOMPARE(rb.cells.last(), QStringList{QStringLiteral("Satır %1").arg(PagedModel::Total)});
}

void TestListExporter::continuesOnFurtherSheets()
{
    // More rows than one .xls sheet holds, which is 65536 rows including the caption.
    constexpr int Rows = 70000;
    QStandardItemModel model(Rows, 2);
    model.setHorizontalHeaderLabels({"No", "Ad"});
    for (int r = 0; r < Rows; ++r) {
        model.setData(model.index(r, 0), r + 1, Qt::EditRole);
        model.setData(model.index(r, 1), QStringLiteral("Kayıt %1").arg(r + 1));
    }
    const ExportResult result = ListExporter(&model).exportTo(m_dir.filePath("buyuk"), ExportFormat::Excel);
    QVERIFY2(result.ok(), qPrintable(result.error));

    const ReadBack rb = readXls(result.path);
    QVERIFY(rb.ok);
    QVERIFY2(rb.log.isEmpty(), qPrintable(rb.log));
    QCOMPARE(rb.sheetNames, (QStringList{"Sayfa1", "Sayfa2"}));
    // Sheet one is full, with the caption and 65535 data rows. Sheet two repeats the caption and
    // takes the remaining 70000 − 65535 = 4465 rows, 4466 in all.
    QCOMPARE(rb.sheets.at(0).size(), 65536);
    QCOMPARE(rb.sheets.at(1).size(), 1 + Rows - 65535);
    int next = 1;
    for (const Grid &sheet : rb.sheets) {
        QCOMPARE(sheet.at(0), (QStringList{"No", "Ad"}));
        // next runs across sheets, so the numbering must continue at 65536 on the second sheet
        // with no row lost or repeated.
        for (qsizetype r = 1; r < sheet.size(); ++r, ++next) {
            // QCOMPARE is reached only on a mismatch, so passing rows skip it and a failure still
            // reports the row.
            if (sheet.at(r) != QStringList({QString::number(next), QStringLiteral("Kayıt %1").arg(next)}))
                QCOMPARE(sheet.at(r),
                         QStringList({QString::number(next), QStringLiteral("Kayıt %1").arg(next)}));
        }
    }
    // Every one of the 70000 rows was read exactly once.
    QCOMPARE(next, Rows + 1);
}

void TestListExporter::keepsLongAndManyStrings_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("expected");

    // Lengths and letter widths vary so that strings and their headers meet record ends everywhere.
    QStringList many;
    // Mixes letters at or below U+00FF with letters above it, such as ğ and €.
    const QString letters = QStringLiteral("aÇçĞğİıÖöŞşÜü€z");
    for (int i = 0; i < 6000; ++i) {
        QString s;
        // Every third string swaps letters above U+00FF for 'x', so it fits one byte per character
        // while the others do not.
        const bool onlyLatin1 = i % 3 == 0;
        // Lengths run from 1 to 53 letters before the index digits. For example, i = 3 gives 1 +
        // 21 = 22 letters, all from the one-byte set, followed by "3".
        for (int k = 0; k < 1 + (i * 7) % 53; ++k) {
            const QChar c = letters.at((i + k) % letters.size());
            s += onlyLatin1 && c.unicode() > 0xFF ? QChar('x') : c;
        }
        // The appended index makes every string distinct.
        many.append(s + QString::number(i));
    }
    QTest::newRow("many short strings") << many << many;

    // 20000 ğ and 9003 characters ending in "son", both above the one-byte range.
    const QStringList wide = {QString(20000, QChar(0x011F)), QString(9000, QChar(0x0130)) + "son"};
    QTest::newRow("long wide strings") << wide << wide;
    const QStringList latin1 = {QString(20000, QChar(0x00E7)), QString(8221, 'a')};
    QTest::newRow("long one-byte strings") << latin1 << latin1;

    QTest::newRow("cut to Excel's cell limit")
        << QStringList{QString(40000, 'k')} << QStringList{QString(32767, 'k')};
    // 32766 'a' plus an emoji of two UTF-16 units makes 32768 units. Cutting at 32767 would split
    // the pair, so the whole emoji goes and 32766 units remain.
    QTest::newRow("cut keeps a surrogate pair whole")
        << QStringList{QString(32766, 'a') + QString::fromUtf8("😀")} << QStringList{QString(32766, 'a')};

    // Five hundred copies of one text, each of which must read back.
    const QStringList repeated(500, QStringLiteral("Gelen Evrak"));
    QTest::newRow("repeated string") << repeated << repeated;

    // About 9 MB of text: more FAT sectors than the compound file header can list.
    QStringList big;
    // ş lies above U+00FF, so none of these 450 strings fits one byte per character.
    for (int i = 0; i < 450; ++i)
        big.append(QString(10000, QChar(0x015F)) + QString::number(i));
    QTest::newRow("workbook past the header's FAT list") << big << big;
}

void TestListExporter::keepsLongAndManyStrings()
{
    QFETCH(QStringList, texts);
    QFETCH(QStringList, expected);
    QList<QVariant> values;
    for (const QString &t : texts)
        values.append(t);
    auto model = oneColumn("Metin", values);
    const ExportResult result =
        ListExporter(model.get()).exportTo(m_dir.filePath("metin"), ExportFormat::Excel);
    QVERIFY2(result.ok(), qPrintable(result.error));
    const ReadBack rb = readXls(result.path);
    QVERIFY(rb.ok);
    QVERIFY2(rb.log.isEmpty(), qPrintable(rb.log));
    // One caption row plus one row per expected string.
    QCOMPARE(rb.cells.size(), 1 + expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        if (rb.cells.at(i + 1).value(0) != expected.at(i))
            QFAIL(qPrintable(QStringLiteral("string %1 differs (%2 characters read, %3 expected)")
                                 .arg(i)
                                 .arg(rb.cells.at(i + 1).value(0).size())
                                 .arg(expected.at(i).size())));
}

QTEST_MAIN(TestListExporter)
#include "tst_listexporter.moc"
