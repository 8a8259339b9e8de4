#include "Prompts.h"

#include "Globals.h"

#include <QInputDialog>
#include <QPushButton>

namespace {
Prompts::Answerer g_answerer;

QString captionOr(const QString &caption) { return caption.isEmpty() ? Program.AppCaption : caption; }
} // namespace

namespace Prompts {

void setAnswerer(Answerer answerer) { g_answerer = std::move(answerer); }

void inform(QWidget *parent, const QString &text, Kind kind, const QString &caption)
{
    if (g_answerer) {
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

bool ask(QWidget *parent, const QString &text, const QString &caption)
{
    if (g_answerer)
        return g_answerer({Kind::Question, captionOr(caption), text}, nullptr);
    QMessageBox box(QMessageBox::Question, captionOr(caption), text, QMessageBox::Yes | QMessageBox::No, parent);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Evet"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Hayır"));
    return box.exec() == QMessageBox::Yes;
}

bool input(QWidget *parent, const QString &caption, const QString &label, QString *value)
{
    if (g_answerer)
        return g_answerer({Kind::Input, captionOr(caption), label}, value);
    bool ok = false;
    const QString text = QInputDialog::getText(parent, captionOr(caption), label, QLineEdit::Normal, *value, &ok);
    if (ok)
        *value = text;
    return ok;
}

} // namespace Prompts
