/*
 * Helpers for GUI tests that run the real application windows against a test server.
 * PromptRecorder stands in for the user's answers to prompts. writeConnectionFile writes the file
 * the login dialog reads, and addUser inserts accounts through the already open Db connection.
 * signInAs types into the login dialog's own fields. saveScreenshot and whileModal capture a
 * widget's picture and inspect a modal dialog while it blocks.
 */
#include "TestGui.h"

#include "Database.h"
#include "Globals.h"
#include "PasswordHash.h"
#include "SettingsFile.h"
#include "frmGiris.h"
#include "frmGovde.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QTimer>
#include <QPushButton>

PromptRecorder::PromptRecorder(bool answer_, const QString &inputValue_) : answer(answer_), inputValue(inputValue_)
{
    // The lambda captures this, so the recorder must outlive every prompt shown while it is
    // installed; the destructor removes the answerer again.
    Prompts::setAnswerer([this](const Prompts::Prompt &p, QString *value) {
        prompts << p;
        // Inputs and file dialogs get the prepared value.
        if (value && p.kind != Prompts::Kind::Information && p.kind != Prompts::Kind::Warning &&
            p.kind != Prompts::Kind::Error && p.kind != Prompts::Kind::Question)
            *value = inputValue;
        return answer;
    });
}

PromptRecorder::~PromptRecorder() { Prompts::setAnswerer(nullptr); }

void writeConnectionFile(const TestServer &server)
{
    SettingsFile f;
    f.setValue(QStringLiteral("sunucu"), server.host());
    f.setValue(QStringLiteral("port"), QString::number(server.port()));
    f.setValue(QStringLiteral("kullanici"), server.user());
    f.setValue(QStringLiteral("parola"), server.password());
    f.setValue(QStringLiteral("veritabani"), server.database());
    f.setValue(QStringLiteral("protokol"), QStringLiteral("mysql-5"));
    // The file goes under Program.AppDataDir, so that folder must already be set when this runs.
    f.save(Program.AppDataDir + QStringLiteral("baglan.dat"));
}

int addUser(const QString &name, const QString &password, const QStringList &flags, int sil)
{
    QString columns = QStringLiteral("kullanici,parola,adsoyad,dizin,sil");
    QString values = QStringLiteral(":kullanici,:parola,:adsoyad,:dizin,:sil");
    // Each flag is a column name set to 1: flags {yonetici} give columns
    // kullanici,parola,adsoyad,dizin,sil,yonetici and values
    // :kullanici,:parola,:adsoyad,:dizin,:sil,1. Flags go into the SQL text unbound, so they must
    // be real column names.
    for (const QString &flag : flags) {
        columns += QLatin1Char(',') + flag;
        values += QStringLiteral(",1");
    }
    Db::exec(QStringLiteral("insert into t_kullanici(%1) values(%2)").arg(columns, values),
             {{QStringLiteral(":kullanici"), name},
              {QStringLiteral(":parola"), PasswordHash::hash(password)},
              {QStringLiteral(":adsoyad"), name + QStringLiteral(" Deneme")},
              {QStringLiteral(":dizin"), QStringLiteral("/tmp/")},
              {QStringLiteral(":sil"), sil}});
    // last_insert_id() is per connection in MariaDB, so this reads the new row's key only as long
    // as Db::exec and Db::scalar run on the same connection.
    return Db::scalar(QStringLiteral("select last_insert_id()")).toInt();
}

bool signInAs(TfGovde &govde, TfGiris &giris, const QString &name, const QString &password)
{
    giris.userEdit()->setText(name);
    giris.passwordEdit()->setText(password);
    giris.signIn();
    // Success needs both the main window's signed-in state and a nonzero kid in CurrentUser.
    return govde.signedIn() && CurrentUser.kid != 0;
}

QString saveScreenshot(QWidget *widget, const QString &name)
{
    // mkpath(".") creates the screenshot folder itself when missing; if that fails, an empty path
    // is returned.
    const QDir dir(QStringLiteral(KARDELA_SCREENSHOT_DIR));
    if (!dir.mkpath(QStringLiteral(".")))
        return QString();
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    return widget->grab().save(path) ? path : QString();
}

bool whileModal(const std::function<void()> &open, const std::function<void(QWidget *)> &inspect)
{
    bool seen = false;
    // The dialog is found by polling every 10 ms because open() may block inside the dialog's own
    // event loop, where timers still fire.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // The timer stops before inspect runs, so a later tick cannot inspect the same dialog
        // again while it is still closing.
        poll.stop();
        seen = true;
        inspect(modal);
        // reject() ends a QDialog's exec loop so open() can return; other modal widgets are closed
        // instead.
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    });
    poll.start();
    open();
    // seen stays false when open() returned without a visible modal widget at any tick.
    poll.stop();
    return seen;
}
