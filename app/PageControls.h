#pragma once
#include "common/NumberText.h"

#include <QByteArray>
#include <QString>
#include <initializer_list>
#include <limits>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QWidget;

// Small helpers the settings pages share: controls that carry their names,
// the byte texts of the engine shown in boxes, and the number rules.

QLabel *NamedLabel(QWidget *parent, const QString &name, const QString &caption);
QLineEdit *NamedBox(QWidget *parent, const QString &name, const QString &toolTip = QString());
QLineEdit *PasswordBox(QWidget *parent, const QString &name, const QString &toolTip);
QCheckBox *NamedCheck(QWidget *parent, const QString &name, const QString &caption,
                      const QString &toolTip = QString());
QRadioButton *NamedOption(QWidget *parent, const QString &name, const QString &caption,
                          const QString &toolTip = QString());
QComboBox *NamedList(QWidget *parent, const QString &name); // pick only, no typing

// The Tab key visits the controls in the order given: a page lists them top
// to bottom, left to right, whatever order they were made in.
void SetTabChain(std::initializer_list<QWidget *> controls);

// The engine's 8-bit texts in a box, and back.
void SetBoxBytes(QLineEdit *box, const QByteArray &bytes);
QByteArray BoxBytes(const QLineEdit *box);

// Selects `position` when the list has it; any other value keeps the entry
// shown before.
void SelectPosition(QComboBox *list, int position);

// Fills a period list with the eight TimeFrame names; the position is the code.
void FillTimePeriodCombo(QComboBox *list);
// "Bytes", "Kilobytes", "Megabytes": the position is the power of 1024.
void FillSizeUnitCombo(QComboBox *list);

// Ports are valid from 1 to 65535. The text is read with the 32-bit
// conversion; a text outside that range, or a port the engine's type cannot
// hold, gives nothing and the caller leaves the port as it was.
template <typename Port>
std::optional<Port> PortFromText(const QString &text)
{
    const std::optional<qint32> value = ToInt32(text);
    if (!value || *value < 1 || *value > 65535 || *value > qint64(std::numeric_limits<Port>::max()))
        return std::nullopt;
    return Port(*value);
}
