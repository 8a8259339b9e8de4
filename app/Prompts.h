#pragma once
// Message boxes and input prompts of the program, in one place so tests can answer them.

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace Prompts {

enum class Kind { Information, Warning, Question, Error, Input, SaveFile, OpenFile, OpenFiles, Folder };
// The icon of a Yes/No question.
enum class Icon { Question, Information };

struct Prompt {
    Kind kind;
    QString caption;
    QString text;
    Icon icon = Icon::Question; // questions only
};

// Shows an information, warning or error box with an OK button.
void inform(QWidget *parent, const QString &text, Kind kind = Kind::Information,
            const QString &caption = QString());
// Yes/No question; true on Yes.
bool ask(QWidget *parent, const QString &text, const QString &caption = QString(), Icon icon = Icon::Question);
// Single-line input; false when cancelled.
bool input(QWidget *parent, const QString &caption, const QString &label, QString *value);

// File dialogs. `value` carries the name offered and receives the chosen one (several names
// joined by '\n' for openFiles); false when cancelled.
bool saveFile(QWidget *parent, const QString &title, const QString &filter, QString *value);
bool openFile(QWidget *parent, const QString &title, const QString &filter, QString *value);
bool openFiles(QWidget *parent, const QString &title, const QString &filter, QStringList *values);
bool chooseFolder(QWidget *parent, const QString &title, QString *value);

// Tests replace the boxes: the answerer gets each prompt and returns Yes (true) or No; for
// inputs it may change *value. Pass nullptr to show real boxes again.
using Answerer = std::function<bool(const Prompt &, QString *value)>;
void setAnswerer(Answerer answerer);

} // namespace Prompts
