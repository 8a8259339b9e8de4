#pragma once
// The companion programs ("ocr" and "convert", where ProgramFiles finds them), run without blocking
// the window: a tool that hangs can be cancelled, which kills it with everything it started.

#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <functional>

// Where the tools' error records go: LogError unless a test or caller sets another.
using ToolErrorRecorder =
    std::function<void(const QString &context, const QString &className, const QString &message)>;

// One run of one external program in its own process group, no standard input, no output kept
// except the tail of its error output for diagnostics.
class ExternalTool : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { Ended, FailedToStart, Cancelled };
    Q_ENUM(Outcome)

    explicit ExternalTool(QObject *parent = nullptr);
    ~ExternalTool() override;

    // The companion program `name` where ProgramFiles finds it.
    static QString programPath(const QString &name);

    // Starts the program; `ended` follows in every case, also when it cannot be started.
    void start(const QString &program, const QStringList &arguments, const QString &workingDirectory,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    // Kills the running program and every process it started; `ended` reports Cancelled.
    void cancel();
    bool isRunning() const { return m_running; }
    QString errorOutput() const { return QString::fromLocal8Bit(m_stderr); }
    // Of the last run that ended: its exit code, and whether it ended normally (not killed).
    int exitCode() const { return m_exitCode; }
    bool exitedNormally() const { return m_normalExit; }

signals:
    void ended(ExternalTool::Outcome outcome);

private:
    void finish(Outcome outcome);
    QProcess *m_process = nullptr;
    QByteArray m_stderr;
    bool m_running = false;
    bool m_cancelled = false;
    int m_exitCode = 0;
    bool m_normalExit = true;
};

// Recognises one page: writes it as "ocr_<name>.tif" into the data folder, runs
// `ocr "<tif>" "<base>"` and reads "<base>.txt" (stale output is removed first).
class OcrJob : public QObject
{
    Q_OBJECT
public:
    explicit OcrJob(QObject *parent = nullptr);
    void setErrorRecorder(ToolErrorRecorder recorder) { m_record = std::move(recorder); }

    static QString inputPath(const QString &name);  // AppDataDir + "ocr_" + name + ".tif"
    static QString outputBase(const QString &name); // AppDataDir + "ocr_" + name

    // `name` is the page's id as text, empty for a page not stored yet. The page is written for
    // the tool on a worker thread (grey levels, compressed), then the tool runs.
    void start(const QImage &page, const QString &name);
    void cancel();
    bool isRunning() const { return m_preparing || m_tool.isRunning(); }

signals:
    // The cleaned text of the tool's output (empty for a page without text).
    void recognized(const QString &text);
    // The tool could not be started or left no output; an error record was written.
    void failed();
    void cancelled();

private:
    void onToolEnded(ExternalTool::Outcome outcome);
    void onPrepared();
    ExternalTool m_tool;
    ToolErrorRecorder m_record;
    QString m_name;
    QFutureWatcher<QString> m_prepare; // the input file's error message, empty when written
    bool m_preparing = false;
    bool m_cancelled = false;
};

// The page files a PDF import produced, in page order.
struct PdfPages {
    QStringList files;
    bool truncated = false; // the PDF had more pages than are imported
    int pdfPageCount = 0;   // when truncated: the PDF's page count, as the converter said
    bool failed = false;    // the converter ended with an error; `files` are the pages before it
    QString error;          // the converter's own words, when failed
    QStringList notes;      // for the user: pages rendered at a lower resolution
};

Q_DECLARE_METATYPE(PdfPages)

// Renders a PDF into JPEG pages with
// `convert -quality 100 -density 200 -pages 101 "<pdf>" "<out>.jpg"`: one page as "pdf<key>.jpg",
// several as "pdf<key>-0.jpg", "pdf<key>-1.jpg", ...; pages past the import limit are not
// rendered at all. A converter that ends with an error is a failed import (PdfPages::failed).
class PdfImportJob : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxPages = 101;

    explicit PdfImportJob(QObject *parent = nullptr);
    void setErrorRecorder(ToolErrorRecorder recorder) { m_record = std::move(recorder); }

    static QString outputPath(int documentKey); // AppDataDir + "pdf" + key + ".jpg"
    static QString pagePath(int documentKey, int n);
    // The produced page files, at most MaxPages of them.
    static PdfPages listPages(int documentKey);
    // Removes page files of an earlier import for the same document.
    static void removeOldPages(int documentKey);
    // Told to the user when a PDF had more than MaxPages pages.
    static QString truncatedMessage();
    // What the converter's error output says about the run (stopped at the limit, pages
    // rendered at a lower resolution, the error that ended it).
    static void readConverterOutput(const QString &errorOutput, PdfPages *pages);

    void start(const QString &pdfPath, int documentKey);
    void cancel() { m_tool.cancel(); }
    bool isRunning() const { return m_tool.isRunning(); }

signals:
    // Pages rendered so far, while the converter runs.
    void progressChanged(int pagesRendered);
    void finished(const PdfPages &pages);
    void cancelled();

private:
    void onToolEnded(ExternalTool::Outcome outcome);
    void pollProgress();
    ExternalTool m_tool;
    ToolErrorRecorder m_record;
    QTimer m_poll;
    int m_key = 0;
    int m_rendered = 0;
};
