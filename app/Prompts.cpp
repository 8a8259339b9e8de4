/*
 * Shows the program's message boxes, questions, text input and file dialogs, or hands each of them
 * to an answerer function when one is set. Every entry point checks g_answerer first and, when it
 * is set, builds a Prompt and returns the answerer's verdict without showing anything. Message
 * boxes take an empty caption as the program's caption, while the file dialogs use their title as
 * given.
 */
#include "Prompts.h"

#include "Globals.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QPushButton>

namespace {
// Empty until setAnswerer is called; while it holds a function, no dialog appears.
Prompts::Answerer g_answerer;

// Qt's own dialog, which speaks the program's language; a desktop's native one follows the
// machine's language settings instead.
constexpr QFileDialog::Options DialogOptions = QFileDialog::DontUseNativeDialog;

QString captionOr(const QString &caption) { return caption.isEmpty() ? Program.AppCaption : caption; }
} // namespace

namespace Prompts {

void setAnswerer(Answerer answerer) { g_answerer = std::move(answerer); }

void inform(QWidget *parent, const QString &text, Kind kind, const QString &caption)
{
    if (g_answerer) {
        // The answerer's return value is ignored here, because an information box has only one
        // answer.
        g_answerer({kind, captionOr(caption), text}, nullptr);
        return;
    }
    QMessageBox::Icon icon = QMessageBox::Information;
    if (kind == Kind::Warning)
        icon = QMessageBox::Warning;
    else if (kind == Kind::Error)
        icon = QMessageBox::Critical;
    QMessageBox box(icon, captionOr(caption), text, QMessageBox::Ok, parent);
    box.exec();
}

bool ask(QWidget *parent, const QString &text, const QString &caption, Icon icon)
{
    if (g_answerer)
        return g_answerer({Kind::Question, captionOr(caption), text, icon}, nullptr);
    QMessageBox box(icon == Icon::Information ? QMessageBox::Information : QMessageBox::Question, captionOr(caption),
                    text, QMessageBox::Yes | QMessageBox::No, parent);
    // The buttons' text is set by hand so that Yes and No read in Turkish whatever the system
    // language.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Evet"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Hayır"));
    return box.exec() == QMessageBox::Yes;
}

bool input(QWidget *parent, const QString &caption, const QString &label, QString *value)
{
    // The label travels as the prompt's text, and value carries the offered text in and the answer
    // out, so value must not be null.
    if (g_answerer)
        return g_answerer({Kind::Input, captionOr(caption), label}, value);
    bool ok = false;
    const QString text = QInputDialog::getText(parent, captionOr(caption), label, QLineEdit::Normal, *value, &ok);
    if (ok)
        *value = text;
    return ok;
}

namespace {
bool answered(Kind kind, const QString &title, const QString &filter, QString *value)
{
    return g_answerer({kind, title, filter}, value);
}
} // namespace

bool saveFile(QWidget *parent, const QString &title, const QString &filter, QString *value)
{
    // An empty answer from a test counts as cancelled, like a dialog closed without a choice.
    if (g_answerer)
        return answered(Kind::SaveFile, title, filter, value) && !value->isEmpty();
    QFileDialog dialog(parent, title, *value, filter);
    dialog.setOptions(DialogOptions);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The extension is forced afterwards and an existing file is replaced without a question.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // Offering the current name preselects it, and the dialog also opens where value points.
    if (!value->isEmpty())
        dialog.selectFile(*value);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    *value = dialog.selectedFiles().first();
    return !value->isEmpty();
}

bool openFile(QWidget *parent, const QString &title, const QString &filter, QString *value)
{
    if (g_answerer)
        return answered(Kind::OpenFile, title, filter, value) && !value->isEmpty();
    const QString name = QFileDialog::getOpenFileName(parent, title, *value, filter, nullptr, DialogOptions);
    if (name.isEmpty())
        return false;
    *value = name;
    return true;
}

bool openFiles(QWidget *parent, const QString &title, const QString &filter, QStringList *values)
{
    if (g_answerer) {
        // Several names travel through the answerer as one '\n'-joined string, and empty lines are
        // dropped when it is split back.
        QString joined = values->join(QLatin1Char('\n'));
        if (!answered(Kind::OpenFiles, title, filter, &joined) || joined.isEmpty())
            return false;
        *values = joined.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return true;
    }
    // Unlike the other dialogs, this one ignores the incoming list and opens in the default
    // folder.
    const QStringList names = QFileDialog::getOpenFileNames(parent, title, QString(), filter, nullptr, DialogOptions);
    if (names.isEmpty())
        return false;
    *values = names;
    return true;
}

bool chooseFolder(QWidget *parent, const QString &title, QString *value)
{
    if (g_answerer)
        return answered(Kind::Folder, title, QString(), value) && !value->isEmpty();
    // ShowDirsOnly hides files; it is combined with the shared non-native option.
    const QString dir = QFileDialog::getExistingDirectory(parent, title, *value, QFileDialog::ShowDirsOnly | DialogOptions);
    if (dir.isEmpty())
        return false;
    *value = dir;
    return true;
}

} // namespace Prompts
