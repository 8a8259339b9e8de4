/*
 * Runs helper programs as child processes and wraps two jobs around them. ExternalTool runs one
 * process at a time in its own process group and keeps the tail of its error output. It emits
 * ended at most once per start, with Ended, FailedToStart or Cancelled. OcrJob writes the page as
 * a grey TIFF in the worker pool, runs the ocr program and reads back the text file named after
 * the same base. PdfImportJob clears a document key's old page images and runs the convert program
 * on a PDF. It polls for numbered page files to report progress and lists the pages when the
 * program ends.
 */
#include "ExternalTool.h"
#include "WorkPool.h"

#include "Globals.h"
#include "Logging.h"
#include "OcrText.h"
#include "PageImageIO.h"
#include "ProgramFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <signal.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTools, "kardela.tools")

namespace
{
// Only the last 16 * 1024 units of error output are kept; the readyRead handler trims from the
// front.
constexpr qsizetype MaxErrorOutput = 16 * 1024;

// Default recorder for both jobs: it forwards its three arguments to LogError unchanged.
ToolErrorRecorder defaultRecorder()
{
    return [](const QString &context, const QString &className, const QString &message) {
        LogError(context, className, message);
    };
}
} // namespace

ExternalTool::ExternalTool(QObject *parent) : QObject(parent) {}

ExternalTool::~ExternalTool()
{
    // Disconnected first so that killing the process here cannot call finish and emit ended from
    // an object being destroyed; the negative pid signals the whole process group set up in start.
    if (m_running && m_process) {
        m_process->disconnect(this);
        if (m_process->processId() > 0)
            ::kill(-pid_t(m_process->processId()), SIGKILL);
        m_process->kill();
        // Gives the child up to two seconds to end before the QProcess, owned by this object, is
        // destroyed with it.
        m_process->waitForFinished(2000);
    }
}

QString ExternalTool::programPath(const QString &name)
{
    return ProgramFiles::companionProgram(name);
}

void ExternalTool::start(const QString &program, const QStringList &arguments,
                         const QString &workingDirectory, const QProcessEnvironment &environment)
{
    // One run at a time; a start while running is caught only by this debug assertion.
    Q_ASSERT(!m_running);
    if (m_process) {
        // May be called from a slot of the previous run's signal: let that process go later.
        m_process->disconnect(this);
        m_process->deleteLater();
    }
    // Each run gets a fresh QProcess, and the fields below reset the previous run's results.
    m_process = new QProcess(this);
    m_stderr.clear();
    m_cancelled = false;
    m_exitCode = 0;
    m_normalExit = true;
    m_running = true;
    m_process->setProgram(program);
    m_process->setArguments(arguments); // no shell: names with quotes or spaces stay one argument
    m_process->setWorkingDirectory(workingDirectory);
    m_process->setProcessEnvironment(environment);
    // Input and standard output go to the null device, so only standard error is read back.
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // Its own process group, so that cancelling also ends the programs the tool started.
    m_process->setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(m_process, &QProcess::readyReadStandardError, this, [this] {
        m_stderr += m_process->readAllStandardError();
        // Example: after 20000 units of output, only the last 16384 remain, which keeps the final
        // lines that readConverterOutput scans.
        if (m_stderr.size() > MaxErrorOutput)
            m_stderr = m_stderr.right(MaxErrorOutput);
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a start failure ends the run here; after a crash, finished follows and ends the
        // run. A kill before the program starts still counts as a cancel.
        if (error == QProcess::FailedToStart)
            finish(m_cancelled ? Outcome::Cancelled : Outcome::FailedToStart);
    });
    connect(m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        m_exitCode = exitCode;
        m_normalExit = status == QProcess::NormalExit;
        if (exitCode != 0 || status != QProcess::NormalExit)
            qCDebug(lcTools) << m_process->program() << "ended with" << exitCode << status << errorOutput();
        // m_cancelled outranks the exit code, so a killed run reports Cancelled rather than Ended.
        finish(m_cancelled ? Outcome::Cancelled : Outcome::Ended);
    });
    m_process->start();
}

void ExternalTool::cancel()
{
    if (!m_running || !m_process)
        return;
    m_cancelled = true;
    const qint64 pid = m_process->processId();
    // The negative pid kills the whole group, including programs the tool itself started;
    // m_process->kill() still runs when no pid is known yet.
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    m_process->kill();
}

void ExternalTool::finish(Outcome outcome)
{
    // A second report for the same run is ignored, so ended is emitted at most once per start.
    if (!m_running)
        return;
    m_running = false;
    emit ended(outcome);
}

// ---------------------------------------------------------------------------------------------

OcrJob::OcrJob(QObject *parent) : QObject(parent), m_tool(), m_record(defaultRecorder())
{
    connect(&m_tool, &ExternalTool::ended, this, &OcrJob::onToolEnded);
    connect(&m_prepare, &QFutureWatcher<QString>::finished, this, &OcrJob::onPrepared);
}

QString OcrJob::inputPath(const QString &name)
{
    return outputBase(name) + QStringLiteral(".tif");
}

QString OcrJob::outputBase(const QString &name)
{
    // Input and output share the base AppDataDir + "ocr_" + name; the recognised text is read from
    // that base plus ".txt".
    return Program.AppDataDir + QStringLiteral("ocr_") + name;
}

void OcrJob::start(const QImage &page, const QString &name)
{
    m_name = name;
    m_cancelled = false;
    m_preparing = true;
    // A text left by an earlier run under the same name must never pass for this page's text.
    QFile::remove(outputBase(name) + QStringLiteral(".txt"));
    const QString path = inputPath(name);
    // Off the window's thread: a 1200 dpi colour page takes a second to convert and write.
    m_prepare.setFuture(QtConcurrent::run(WorkPool::instance(), [page, path]() -> QString {
        try {
            // The recogniser reads grey levels; a compressed file is a fraction of the raw page.
            const QImage input = page.depth() == 1 || page.format() == QImage::Format_Grayscale8
                                     ? page
                                     : page.convertToFormat(QImage::Format_Grayscale8);
            PageImageIO::writeTiff(input, path, PageImageIO::TiffCompression::Automatic);
            // The page's content is the user's own.
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            // An empty string means success; onPrepared treats any non-empty result as the failure
            // reason.
            return {};
        } catch (const PageImageError &e) {
            // Errors are returned as text rather than thrown out of the worker thread, so
            // onPrepared receives them through the future's result.
            return e.message().isEmpty() ? QStringLiteral("OCR girdisi yazılamadı.") : e.message();
        } catch (const std::exception &e) {
            return QString::fromLocal8Bit(e.what());
        }
    }));
}

void OcrJob::cancel()
{
    // While the TIFF is being written there is no process to kill, so the cancel is only noted and
    // acted on in onPrepared.
    if (m_preparing)
        m_cancelled = true;
    else
        m_tool.cancel();
}

void OcrJob::onPrepared()
{
    m_preparing = false;
    const QString error = m_prepare.result();
    // A cancel during preparation is reported as cancelled even when the preparation also failed.
    if (m_cancelled) {
        emit cancelled();
        return;
    }
    if (!error.isEmpty()) {
        m_record(QStringLiteral("OCR"), QStringLiteral("PageImageError"), error);
        emit failed();
        return;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The recogniser is several times slower with its own threads on these machines; pages are
    // recognised side by side instead.
    if (!env.contains(QStringLiteral("OMP_THREAD_LIMIT")))
        env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    // The tool gets the input TIFF and the output base as its two arguments and runs in the
    // program folder.
    m_tool.start(ExternalTool::programPath(QStringLiteral("ocr")), {inputPath(m_name), outputBase(m_name)},
                 Program.ProgramDir, env);
}

void OcrJob::onToolEnded(ExternalTool::Outcome outcome)
{
    if (outcome == ExternalTool::Outcome::Cancelled) {
        emit cancelled();
        return;
    }
    // A start failure is only recorded here; the missing text file, removed in start, then leads
    // to failed.
    if (outcome == ExternalTool::Outcome::FailedToStart)
        m_record(QStringLiteral("OCR"), QStringLiteral("TStartupInfo"),
                 QStringLiteral("OCR modülü çalıştırılamadı"));
    QString text;
    // Ended alone does not mean success: recognized is emitted only when the text file can be
    // read, whatever the exit code.
    if (!OcrText::readOutputFile(outputBase(m_name) + QStringLiteral(".txt"), &text)) {
        m_record(QStringLiteral("OCR"), QStringLiteral("TFileIO"),
                 QStringLiteral("OCR döküm dosyası bulunamadı."));
        emit failed();
        return;
    }
    emit recognized(text);
}

// ---------------------------------------------------------------------------------------------

PdfImportJob::PdfImportJob(QObject *parent) : QObject(parent), m_tool(), m_record(defaultRecorder())
{
    // Registers PdfPages as a meta type so that the finished signal can carry it across queued
    // connections.
    qRegisterMetaType<PdfPages>();
    connect(&m_tool, &ExternalTool::ended, this, &PdfImportJob::onToolEnded);
    // Every 250 ms while the converter runs, pollProgress looks for newly written page files.
    m_poll.setInterval(250);
    connect(&m_poll, &QTimer::timeout, this, &PdfImportJob::pollProgress);
}

QString PdfImportJob::outputPath(int documentKey)
{
    // Example: key 42 gives AppDataDir + "pdf42.jpg", the name handed to convert; listPages looks
    // for it first, then for pdf42-0.jpg, pdf42-1.jpg and so on.
    return Program.AppDataDir + QStringLiteral("pdf") + QString::number(documentKey) + QStringLiteral(".jpg");
}

QString PdfImportJob::pagePath(int documentKey, int n)
{
    return Program.AppDataDir + QStringLiteral("pdf") + QString::number(documentKey) + QLatin1Char('-') +
           QString::number(n) + QStringLiteral(".jpg");
}

PdfPages PdfImportJob::listPages(int documentKey)
{
    PdfPages pages;
    // When the unnumbered file exists, it is the only page listed.
    if (QFileInfo::exists(outputPath(documentKey))) {
        pages.files << outputPath(documentKey);
        return pages;
    }
    // Numbering stops at the first missing file. Reaching MaxPages marks the list truncated
    // without adding that file, so at most MaxPages files are listed.
    for (int n = 0; QFileInfo::exists(pagePath(documentKey, n)); ++n) {
        if (n == MaxPages) {
            pages.truncated = true;
            break;
        }
        pages.files << pagePath(documentKey, n);
    }
    return pages;
}

void PdfImportJob::removeOldPages(int documentKey)
{
    QFile::remove(outputPath(documentKey));
    // The glob alone would also match names such as "pdf4-copy.jpg" for key 4; the pattern keeps
    // only names whose number is all digits.
    const QRegularExpression pageName(QStringLiteral("^pdf%1-\\d+\\.jpg$").arg(documentKey));
    QDir dir(Program.AppDataDir);
    const QStringList candidates =
        dir.entryList({QStringLiteral("pdf%1-*.jpg").arg(documentKey)}, QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &name : candidates) {
        if (pageName.match(name).hasMatch())
            dir.remove(name);
    }
}

QString PdfImportJob::truncatedMessage()
{
    return QStringLiteral("PDF dosyasının yalnızca ilk %1 sayfası alındı; sonraki sayfalar alınmadı.")
        .arg(MaxPages);
}

void PdfImportJob::start(const QString &pdfPath, int documentKey)
{
    m_key = documentKey;
    m_rendered = 0;
    // Old pages are removed first so that listing and polling see only this run's files.
    removeOldPages(documentKey);
    m_tool.start(ExternalTool::programPath(QStringLiteral("convert")),
                 {QStringLiteral("-quality"), QStringLiteral("100"), QStringLiteral("-density"),
                  QStringLiteral("200"), QStringLiteral("-pages"), QString::number(MaxPages),
                  QFileInfo(pdfPath).absoluteFilePath(), outputPath(documentKey)},
                 Program.ProgramDir);
    // Polling starts only while the tool reports a run in progress.
    if (m_tool.isRunning())
        m_poll.start();
}

void PdfImportJob::pollProgress()
{
    // Counts on from the last known page, so each tick checks only new files. Example: with pages
    // 0 to 2 present and m_rendered at 1, n ends at 3 and progressChanged(3) is emitted.
    int n = m_rendered;
    while (QFileInfo::exists(pagePath(m_key, n)))
        ++n;
    if (n != m_rendered) {
        m_rendered = n;
        emit progressChanged(n);
    }
}

void PdfImportJob::onToolEnded(ExternalTool::Outcome outcome)
{
    m_poll.stop();
    // A cancelled import leaves no page files behind.
    if (outcome == ExternalTool::Outcome::Cancelled) {
        removeOldPages(m_key);
        emit cancelled();
        return;
    }
    if (outcome == ExternalTool::Outcome::FailedToStart)
        m_record(QStringLiteral("PDF"), QStringLiteral("TStartupInfo"),
                 QStringLiteral("PDF modülü çalıştırılamadı"));
    // Pages are listed after a start failure too, but the exit code and converter output are read
    // only for a run that ended.
    PdfPages pages = listPages(m_key);
    if (outcome == ExternalTool::Outcome::Ended) {
        readConverterOutput(m_tool.errorOutput(), &pages);
        // A nonzero or abnormal exit marks the result failed even when pages exist; the
        // converter's own last unmatched line, if any, is kept as the reason.
        if (m_tool.exitCode() != 0 || !m_tool.exitedNormally()) {
            pages.failed = true;
            if (pages.error.isEmpty())
                pages.error = m_tool.exitedNormally()
                                  ? QStringLiteral("PDF modülü %1 koduyla sonlandı.").arg(m_tool.exitCode())
                                  : QStringLiteral("PDF modülü beklenmedik biçimde sonlandı.");
            m_record(QStringLiteral("PDF"), QStringLiteral("TConvert"), pages.error);
        }
    }
    emit finished(pages);
}

void PdfImportJob::readConverterOutput(const QString &errorOutput, PdfPages *pages)
{
    static const QRegularExpression stopped(QStringLiteral("stopped after page (\\d+) of (\\d+)"));
    static const QRegularExpression lowered(
        QStringLiteral("page (\\d+) rendered at ([0-9.]+) dpi instead of ([0-9.]+) dpi"));
    // Example: "stopped after page 50 of 120" sets truncated and a pdfPageCount of 120.
    const QStringList lines = errorOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (const auto m = stopped.match(line); m.hasMatch()) {
            pages->truncated = true;
            pages->pdfPageCount = m.captured(2).toInt();
        } else if (const auto m = lowered.match(line); m.hasMatch()) {
            // Example: "page 3 rendered at 149.6 dpi instead of 200 dpi" gives a note for page 3
            // naming 200 and 150 dpi.
            pages->notes << QStringLiteral("PDF dosyasının %1. sayfası çok büyük; %2 dpi yerine %3 dpi "
                                           "çözünürlükle alındı.")
                                .arg(m.captured(1), m.captured(3), QString::number(qRound(m.captured(2).toDouble())));
        } else if (!line.trimmed().isEmpty()) {
            pages->error = line.trimmed(); // the last other line says why it stopped
        }
    }
}
