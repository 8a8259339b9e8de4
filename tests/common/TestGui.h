#pragma once
// Pieces for tests that drive the real windows: the test main, prompt answering, sign-in.

#include <QList>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "KardelaApplication.h"
#include "Prompts.h"
#include "TestServer.h"

class TfGovde;
class TfGiris;

// A test main on the program's own application object, with a private data folder per
// test program so that parallel test programs never share settings files.
#define KARDELA_TEST_MAIN(TestObject)                                                                             \
    int main(int argc, char **argv)                                                                               \
    {                                                                                                             \
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")               \
                                                                        : qgetenv("QT_QPA_PLATFORM"));           \
        QTemporaryDir dataHome;                                                                                   \
        qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());                                                  \
        KardelaApplication app(argc, argv);                                                                       \
        TestObject tc;                                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                \
        return QTest::qExec(&tc, argc, argv);                                                                     \
    }

// Records every prompt and answers questions with `answer`; inputs get `inputValue`.
class PromptRecorder
{
public:
    explicit PromptRecorder(bool answer = true, const QString &inputValue = QString());
    ~PromptRecorder();
    QList<Prompts::Prompt> prompts;
    bool answer = true;
    QString inputValue;
    QString lastText() const { return prompts.isEmpty() ? QString() : prompts.last().text; }
};

// Writes baglan.dat so that the login dialog connects to the test server.
void writeConnectionFile(const TestServer &server);

// Adds a user; returns its kid. Rights given as "yonetici,hak_evrak_goruntule,...".
int addUser(const QString &name, const QString &password, const QStringList &flags, int sil = 0);

// Signs in through the real login dialog with the given account; returns true on success.
bool signInAs(TfGovde &govde, TfGiris &giris, const QString &name, const QString &password);

// Saves a picture of the widget as <build>/screenshots/<name>.png for people to look at;
// returns the file's path, empty when it could not be written.
QString saveScreenshot(QWidget *widget, const QString &name);

// Runs `inspect` on the modal dialog that `open` shows, then closes that dialog; false when no
// modal dialog came up.
bool whileModal(const std::function<void()> &open, const std::function<void(QWidget *)> &inspect);
