#pragma once
// Where the error log reports to whoever shows errors: the main window subscribes, so the
// routines of the low layers depend on nothing above them.

#include <QObject>
#include <QString>

class ErrorNotifier : public QObject
{
    Q_OBJECT
public:
    static ErrorNotifier &instance();

signals:
    // An error went to the error log (the error pane blinks).
    void errorRecorded();
    // Writing the error record itself failed; `text` is the record that was lost, `shown` what
    // to tell the user about it in plain Turkish.
    void recordFailed(const QString &text, const QString &shown);
};
