/*
 * Shows the log's settings and passes changes straight to AppLog(). The constructor builds and
 * connects the controls; Load then fills them from the log. Setting a control from code fires the
 * same signals as a click, so the handlers do nothing while the shared LoadingSettings flag is
 * set; Load does not set it itself, so its caller must. Both size limits go through the same
 * methods, told apart by their SizeLimit record.
 */
#include "app/LoggingPage.h"
#include "app/PageControls.h"
#include "app/PanelFlags.h"
#include "logging/clsLogFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <limits>

namespace {
constexpr qint64 kMegabyte = 1048576;
}

LoggingPage::LoggingPage(const PanelFlags &flags, QWidget *parent) : SettingsPage(parent), m_flags(flags)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QGroupBox(QStringLiteral("Log File Options"), this);
    layout->addWidget(frame);
    auto *grid = new QGridLayout(frame);
    grid->setVerticalSpacing(4);

    m_enabled = NamedCheck(frame, QStringLiteral("chkEnableLogging"), QStringLiteral("Enable logging"));
    // One record per limit: its check, its box, the megabytes offered when it is switched on, and
    // the setter. The setter is a plain function pointer, so the lambda can capture nothing.
    m_fileLimit = {NamedCheck(frame, QStringLiteral("chkLimitLogFileSize"), QStringLiteral("Limit individual log file size to:")),
                   NamedBox(frame, QStringLiteral("txtLogFileSizeLimit")), 1,
                   [](qint32 bytes) { AppLog().setMaxFileSize(bytes); }};
    m_totalLimit = {NamedCheck(frame, QStringLiteral("chkLimitTotalLogFileSize"), QStringLiteral("Limit total log file(s) size to:")),
                    NamedBox(frame, QStringLiteral("txtLogFileTotalSizeLimit")), 50,
                    [](qint32 bytes) { AppLog().setMaxTotalFileSize(bytes); }};
    m_level = NamedList(frame, QStringLiteral("comboLogLevel"));
    {
        const QSignalBlocker quiet(m_level);
        m_level->addItems({QStringLiteral("Standard"), QStringLiteral("Verbose"), QStringLiteral("Debug")});
    }
    auto *note = new QLabel(QStringLiteral("All changes to log settings take effect immediately"), frame);
    note->setWordWrap(true);

    grid->addWidget(m_enabled, 0, 0, 1, 3);
    int row = 1;
    // Pointers to the members, not copies: the handlers connected below keep using them after the
    // constructor returns.
    for (SizeLimit *limit : {&m_fileLimit, &m_totalLimit}) {
        // Set before textChanged is connected, so showing the default stores nothing.
        limit->box->setText(QString::number(limit->defaultMegabytes));
        limit->box->setFixedWidth(56);
        limit->box->setEnabled(false); // the limits are off until the settings are loaded
        grid->addWidget(limit->check, row, 0);
        grid->addWidget(limit->box, row, 1);
        grid->addWidget(new QLabel(QStringLiteral("Mb"), frame), row, 2);
        ++row;
        connect(limit->check, &QCheckBox::toggled, this, [this, limit] { limitClicked(*limit); });
        connect(limit->box, &QLineEdit::textChanged, this, [this, limit] { limitTextChanged(*limit); });
    }
    auto *detail = new QHBoxLayout;
    detail->addWidget(new QLabel(QStringLiteral("Logging detail:"), frame));
    detail->addSpacing(4);
    detail->addWidget(m_level);
    detail->addStretch();
    grid->addLayout(detail, row++, 0, 1, 4);
    grid->addWidget(note, row++, 0, 1, 4);
    grid->setColumnStretch(3, 1);
    // Row 5 by now, an empty one that takes the spare height and keeps the controls at the top.
    grid->setRowStretch(row, 1);
    SetTabChain({m_enabled, m_fileLimit.check, m_fileLimit.box, m_totalLimit.check, m_totalLimit.box, m_level});

    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) {
        if (!loading())
            AppLog().setLoggingEnabled(on);
    });
    connect(m_level, &QComboBox::currentIndexChanged, this, [this] {
        if (loading())
            return;
        const QString text = m_level->currentText();
        // Load maps 4 and 5 back to the same entries, so the two places must change together.
        AppLog().setLogDetailLevel(text == QLatin1String("Verbose") ? 4 : text == QLatin1String("Debug") ? 5 : 0);
    });
}

bool LoggingPage::loading() const { return m_flags.LoadingSettings; }

// Switching on starts from the default, so 50 Mb stores 52428800 bytes; switching off stores 0,
// which showLimit shows as no limit.
void LoggingPage::limitClicked(const SizeLimit &limit)
{
    if (loading())
        return;
    const bool on = limit.check->isChecked();
    limit.store(on ? qint32(limit.defaultMegabytes * kMegabyte) : 0);
    limit.box->setText(QString::number(on ? limit.defaultMegabytes : 0)); // its handler stores the same again
    limit.box->setEnabled(on);
}

void LoggingPage::limitTextChanged(const SizeLimit &limit)
{
    if (loading())
        return;
    // Whole megabytes up to 2047; anything else leaves the limit as it was.
    const std::optional<qint32> megabytes = ToInt32(limit.box->text());
    if (!megabytes)
        return;
    // Multiplied in 64 bits because 2048 megabytes is 2147483648 bytes, one more than qint32
    // holds.
    const qint64 bytes = qint64(*megabytes) * kMegabyte;
    if (bytes >= std::numeric_limits<qint32>::min() && bytes <= std::numeric_limits<qint32>::max())
        limit.store(qint32(bytes));
}

void LoggingPage::showLimit(const SizeLimit &limit, qint32 bytes)
{
    if (bytes >= 1) {
        // A change here runs limitClicked, which outside loading would replace the stored size
        // with the default.
        limit.check->setChecked(true);
        // Fractions are kept: 1572864 bytes shows as 1.5.
        limit.box->setText(QString::number(double(bytes) / double(kMegabyte), 'g', 15));
        limit.box->setEnabled(true);
    } else {
        limit.check->setChecked(false);
        limit.box->setEnabled(false); // its text stays as it was
    }
}

void LoggingPage::Load(const clsPOP &)
{
    m_enabled->setChecked(AppLog().LoggingEnabled());
    showLimit(m_fileLimit, AppLog().MaxFileSize());
    showLimit(m_totalLimit, AppLog().MaxTotalFileSize());
    // Any level other than 4 or 5 shows as Standard; while loading, the log still keeps its own
    // value.
    const qint16 level = AppLog().LogDetailLevel();
    m_level->setCurrentIndex(level == 4 ? 1 : level == 5 ? 2 : 0);
}
