/*
 * Builds a dialog that runs one stored message through ClassMailHeaderReader and lists the result.
 * The path typed in m_source, or put there by the file chooser, is read only when the analysis is
 * started. Each run uses a new reader and replaces the rows, first the parsed values and then the
 * raw headers. A double-click shows the full text of a row in a message box. The only state kept
 * between these steps is the path box and the list itself.
 */
#include "app/frmTest.h"
#include "app/Desktop.h"
#include "app/frmMain.h"
#include "common/Cp1252.h"
#include "common/FileRoutines.h"
#include "common/Product.h"
#include "engine/clsPOP.h"
#include "mail/ClassMailHeaderReader.h"
#include "platform/Prompt.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

namespace {
// A row shows the reader's text with this platform's line breaks; a CR that
// ends no line (the header block keeps the last one) shows as nothing.
QString RowText(const QByteArray &bytes)
{
    QString text = Cp1252ToUnicode(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.remove(QLatin1Char('\r'));
    return text;
}

// The address lists keep one address a line, each but the last ending in ";".
QByteArray ListRows(QByteArray list)
{
    // The list is taken by value, so the caller's copy keeps its plain line breaks. "a@x\r\nb@x"
    // becomes "a@x;\r\nb@x", while a single address or an empty list comes back unchanged.
    return list.replace("\r\n", ";\r\n");
}

// The file button's picture: an envelope under a magnifying glass.
QIcon SelectMessageIcon()
{
    QPixmap picture(20, 20);
    // A new pixmap holds undefined pixels, so it is cleared before the painter starts on it.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x0e, 0x5a, 0x72), 1.2));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(1.5, 3.5, 13, 9));
    p.drawPolyline(QPolygonF{QPointF(1.5, 3.5), QPointF(8, 8.5), QPointF(14.5, 3.5)});
    p.setPen(QPen(QColor(0x35, 0xb5, 0xc9), 2));
    // Without a fill the lens leaves the envelope drawn beneath it visible.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12.5, 12.5), 4, 4);
    p.setPen(QPen(QColor(0x0b, 0x47, 0x5a), 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(15.5, 15.5), QPointF(18.5, 18.5));
    return QIcon(picture);
}
}

frmTest::frmTest(frmMain *mainForm) : QDialog(mainForm), m_mainForm(mainForm)
{
    setObjectName(QStringLiteral("frmTest"));
    setWindowTitle(QStringLiteral("Debug Email Parsing"));
    setFont(QFont(QStringLiteral("Tahoma")));
    // One window for each use: it goes when it closes, however it closes.
    connect(this, &QDialog::finished, this, &QObject::deleteLater);

    auto *source = new QLabel(QStringLiteral("Source email:"), this);
    source->setObjectName(QStringLiteral("Label1"));
    m_source = new QLineEdit(this);
    m_source->setObjectName(QStringLiteral("txtSourceEmail"));
    auto *select = new QToolButton(this);
    select->setObjectName(QStringLiteral("cmdSelectMessage"));
    select->setIcon(SelectMessageIcon());
    select->setIconSize(QSize(20, 20));
    select->setToolTip(QStringLiteral("Select email source file"));
    auto *test = new QPushButton(QStringLiteral("Analyse Email"), this);
    test->setObjectName(QStringLiteral("cmdTest"));
    // Push buttons in a dialog are auto-default unless told otherwise. With this off here and on
    // the close button, Enter in the path box presses neither of them.
    test->setAutoDefault(false);
    auto *results = new QLabel(QStringLiteral("Email parsing results (double-click to expand):"), this);
    results->setObjectName(QStringLiteral("Label2"));
    m_results = new QListWidget(this);
    m_results->setObjectName(QStringLiteral("lstResults"));
    auto *closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setObjectName(QStringLiteral("cmdClose"));
    closeButton->setAutoDefault(false);

    auto *grid = new QGridLayout(this);
    grid->addWidget(source, 0, 0, 1, 3);
    grid->addWidget(m_source, 1, 0);
    grid->addWidget(select, 1, 1);
    grid->addWidget(test, 1, 2);
    grid->addWidget(results, 2, 0, 1, 3);
    grid->addWidget(m_results, 3, 0, 1, 3);
    grid->addWidget(closeButton, 4, 2);
    // The path box and the result list take all the extra space when the window grows; the buttons
    // keep their size.
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(3, 1);
    resize(560, 400);

    connect(select, &QToolButton::clicked, this, &frmTest::cmdSelectMessage_Click);
    connect(test, &QPushButton::clicked, this, &frmTest::cmdTest_Click);
    connect(m_results, &QListWidget::itemDoubleClicked, this, &frmTest::lstResults_DblClick);
    // Closing a visible dialog rejects it, which emits finished and so leads to the deleteLater
    // above.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
}

QString frmTest::archiveFolder() const
{
    // The guarded pointer is null once the main window is gone. That case and a main window
    // without an engine both give an empty folder.
    const clsPOP *engine = m_mainForm ? m_mainForm->POPAccounts() : nullptr;
    return engine ? Cp1252ToUnicode(engine->DebugSaveMessageFolder()) : QString();
}

void frmTest::cmdSelectMessage_Click()
{
    // The folder of the path already in the box comes first, so a second choice starts where the
    // last one was made. The archive folder serves only when that gives nothing.
    QString folder = GetFolderFromPath(m_source->text());
    if (folder.isEmpty())
        folder = GetFolderFromPath(archiveFolder());
    const IDesktop::FileRequest request{QStringLiteral("Select email source file"), folder,
                                        QStringLiteral("Email files (*.eml);;All files (*.*)")};
    // The guard turns null when the line edit is destroyed, so a path that arrives after the
    // dialog has gone is dropped.
    QPointer<QLineEdit> box = m_source;
    Desktop().chooseFile(this, request, [box](const QString &path) {
        if (box)
            box->setText(path);
    });
}

void frmTest::cmdTest_Click()
{
    QFile file(m_source->text());
    if (m_source->text().isEmpty() || !file.open(QIODevice::ReadOnly))
        return; // nothing is shown and the rows stay
    ClassMailHeaderReader reader;
    reader.Mail(file.readAll());
    file.close();

    const QList<QByteArray> rows{
        "Tidewell parsed variables",
        "",
        "FromSMTPAddress: " + reader.FromSMTPAddress(),
        "From: " + reader.from(),
        "MailTo: " + ListRows(reader.MailTo()),
        "CC: " + ListRows(reader.cc()),
        "NumberOfRecipients: " + QByteArray::number(reader.NumberOfRecipients()),
        "IPHopCount: " + QByteArray::number(reader.IPHopCount()),
        "FirstReceivedFromIP: " + reader.FirstReceivedFromIP(),
        "IPTrail: " + reader.IPTrail(),
        "",
        "Raw mail headers",
        "",
    };
    // The old rows go only after the new values are complete. Each value becomes one item even
    // when it has several lines, such as a list of recipients.
    m_results->clear();
    for (const QByteArray &row : rows + reader.MailHeadersArray())
        m_results->addItem(RowText(row));
}

void frmTest::lstResults_DblClick()
{
    // There is no current item in an empty list, and the blank separator rows have nothing to
    // expand.
    const QListWidgetItem *row = m_results->currentItem();
    if (row && !row->text().isEmpty())
        MsgBox(row->text(), PromptButtons::Ok, QLatin1String(ProductName));
}
