/*
 * Builds a fixed-size dialog that shows the product logo, the caption, the maker, clickable web
 * and mail links, a phone number and the agreement text read from a data file, with a close
 * button. The constructor lays out everything. The header's accessors give other code the caption,
 * the two link labels and the agreement box.
 */
#include "frmHakkinda.h"

#include "Globals.h"
#include "Logging.h"
#include "ProductPicture.h"
#include "ProgramFiles.h"

#include <QDesktopServices>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Both the URL and the text are HTML-escaped before going into the anchor, so a character such as
// & or < is shown as itself rather than read as markup. A click opens the link with the desktop's
// handler for that kind of URL.
QLabel *linkLabel(const QString &text, const QString &url, QWidget *parent)
{
    auto *label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), text.toHtmlEscaped()),
                             parent);
    // Links react to the mouse only; they cannot be reached by keyboard and the text cannot be
    // selected.
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    label->setCursor(Qt::PointingHandCursor);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString &link) {
        QDesktopServices::openUrl(QUrl(link));
    });
    return label;
}
} // namespace

TfHakkinda::TfHakkinda(QWidget *parent) : QDialog(parent)
{
    // The dialog stays above other windows, and the context help button is removed from its title
    // bar.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(Program.ProductName + QStringLiteral(" Hakkında"));

    auto *outer = new QHBoxLayout(this);
    auto *logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("imgLogo"));
    logo->setPixmap(productPicture(150));
    logo->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    // Runs after the product picture is set, so whatever ApplyDealerLogo does to the label comes
    // after the default picture.
    ApplyDealerLogo(logo);
    outer->addWidget(logo);

    auto *right = new QVBoxLayout;
    auto *group = new QGroupBox(QStringLiteral("Hakkında"), this);
    group->setAlignment(Qt::AlignHCenter);
    auto *grid = new QGridLayout(group);
    m_caption = new QLabel(Program.AppCaption, group);
    m_caption->setObjectName(QStringLiteral("lblUrun"));
    QFont bold = m_caption->font();
    bold.setBold(true);
    m_caption->setFont(bold);
    grid->addWidget(m_caption, 0, 0, 1, 2);
    grid->addWidget(new QLabel(Program.MakerName, group), 1, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Web:"), group), 2, 0);
    m_web = linkLabel(Program.MakerWeb, Program.MakerWeb, group);
    grid->addWidget(m_web, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("E-Posta:"), group), 3, 0);
    // The mailto: prefix makes the desktop open a mail program addressed to the maker, while the
    // label shows the bare address.
    m_email = linkLabel(Program.MakerEmail, QStringLiteral("mailto:") + Program.MakerEmail, group);
    grid->addWidget(m_email, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Telefon:"), group), 4, 0);
    grid->addWidget(new QLabel(QStringLiteral("+90 212 555 0 207"), group), 4, 1);
    auto *picture = new QLabel(group);
    picture->setPixmap(productPicture(90));
    picture->setFrameShape(QFrame::Box);
    // Placed in column 2 across rows 0 to 4, the small picture stands beside all five text rows.
    grid->addWidget(picture, 0, 2, 5, 1);
    right->addWidget(group);

    m_agreement = new QPlainTextEdit(this);
    m_agreement->setObjectName(QStringLiteral("mmSozlesme"));
    m_agreement->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A missing or unreadable file leaves the agreement box empty, with no message.
    QFile file(ProgramFiles::dataFile(QStringLiteral("sozlesme.txt")));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text))
        m_agreement->setPlainText(QString::fromUtf8(file.readAll()));
    right->addWidget(m_agreement);

    auto *close = new QPushButton(QStringLiteral("Pencereyi Kapat"), this);
    close->setObjectName(QStringLiteral("btnKapat"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    right->addWidget(close, 0, Qt::AlignRight);
    outer->addLayout(right);
    // The size is fixed at 640×420, so a long agreement scrolls inside its box instead of
    // enlarging the dialog.
    setFixedSize(QSize(640, 420));
}
