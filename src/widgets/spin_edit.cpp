#include "widgets/spin_edit.h"

#include "widgets/beep.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <limits>

// Character handling of a key press that types a character:
//  - accepted are the digits, '+', '-', the decimal separator of the default locale and
//    the control characters except Enter; anything else beeps, and is dropped unless it
//    is Enter;
//  - OnKeyPress sees the character that is left and may change or drop it;
//  - Enter sets Tag to 1 (a commit request) and is offered to OnKeyPress once more as
//    the null character;
//  - what is still not null then goes to the editor, which inserts or applies it.
// Enter and dropped characters never reach the editor. Keys that only move or delete
// (Delete, arrows, Home, End) are no characters and go straight to the editor; Up and
// Down step the value, PageUp and PageDown are left to the parent.

namespace {

constexpr char16_t kEnter = 13;

// Optional leading blanks, one optional sign, then digits only. The magnitude
// saturates far beyond 32 bits so that a number of any length still reads as one.
std::optional<qint64> parseWhole(const QString& text) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == n)
        return std::nullopt;
    constexpr qint64 cap = qint64(1) << 40;
    qint64 magnitude = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        // ASCII only: QChar::isDigit would also take other scripts' digits.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        magnitude = std::min(cap, magnitude * 10 + (c - u'0'));
    }
    return negative ? -magnitude : magnitude;
}

int limited(qint64 v, int lo, int hi) {
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    return int(v);
}

// The character a key press types; none for keys that only move or delete.
std::optional<QChar> typedChar(const QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        return QChar(kEnter);
    // Platforms differ in the text of Ctrl+letter ("\x03" or "c"); the character is the
    // control code either way. Ctrl+Alt is AltGr on Windows and types a real character.
    const Qt::KeyboardModifiers mods = event->modifiers();
    if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier) && key >= Qt::Key_A &&
        key <= Qt::Key_Z)
        return QChar(char16_t(key - Qt::Key_A + 1));
    const QString text = event->text();
    // Delete carries "\x7f" on some platforms but edits like an arrow key.
    if (text.isEmpty() || text[0] == QChar(0x7f))
        return std::nullopt;
    return text[0];
}

bool isAccepted(QChar ch) {
    const char16_t c = ch.unicode();
    if (c < 32)
        return c != kEnter;
    if ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-')
        return true;
    return QString(ch) == QLocale().decimalPoint();
}

// A key event that types ch, for a character OnKeyPress replaced.
QKeyEvent replacementEvent(QChar ch) {
    const int key = ch == QChar(8) ? int(Qt::Key_Backspace) : int(Qt::Key_unknown);
    return QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
}

} // namespace

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
    lineEdit()->setText(QStringLiteral("0"));
    connect(lineEdit(), &QLineEdit::textChanged, this, &TSpinEdit::Change);
}

int TSpinEdit::Value() const {
    const std::optional<qint64> n = parseWhole(lineEdit()->text());
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
        return MinValue;
    return int(*n);
}

void TSpinEdit::SetValue(int v) {
    const QString text = QString::number(limited(v, MinValue, MaxValue));
    if (text != lineEdit()->text())
        lineEdit()->setText(text);
}

std::optional<int> TSpinEdit::WholeNumber() const {
    const std::optional<qint64> n = parseWhole(lineEdit()->text());
    if (!n)
        return std::nullopt;
    return limited(*n, MinValue, MaxValue);
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        stepBy(event->key() == Qt::Key_Up ? 1 : -1);
        event->accept();
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // The base class would step by ten.
        event->ignore();
        return;
    default:
        break;
    }

    const std::optional<QChar> typed = typedChar(event);
    if (!typed) {
        QAbstractSpinBox::keyPressEvent(event);
        return;
    }

    QChar ch = *typed;
    if (!isAccepted(ch)) {
        if (ch != QChar(kEnter))
            ch = QChar();
        SystemBeep();
    }

    // The handler may reassign OnKeyPress, show a modal dialog or delete this widget.
    QPointer<TSpinEdit> self(this);
    auto offer = [&] {
        if (const auto handler = OnKeyPress)
            handler(ch);
        return !self.isNull();
    };
    if (!ch.isNull() && !offer())
        return;
    if (ch == QChar(kEnter)) {
        Tag = 1;
        ch = QChar();
        if (!offer())
            return;
    }

    if (ch.isNull()) {
        event->accept();
        return;
    }
    if (ch == *typed) {
        QAbstractSpinBox::keyPressEvent(event);
    } else {
        QKeyEvent replaced = replacementEvent(ch);
        QAbstractSpinBox::keyPressEvent(&replaced);
        event->setAccepted(replaced.isAccepted());
    }
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
    // A whole number beyond the limits is pulled back to the nearest one; any other
    // text stays for the program to judge.
    if (const std::optional<qint64> n = parseWhole(lineEdit()->text())) {
        const int bounded = limited(*n, MinValue, MaxValue);
        if (bounded != *n) {
            QPointer<TSpinEdit> self(this);
            SetValue(bounded);
            if (!self)
                return;
        }
    }
    QAbstractSpinBox::focusOutEvent(event);
}

void TSpinEdit::stepBy(int steps) {
    if (isReadOnly())
        return;
    SetValue(limited(qint64(Value()) + qint64(steps) * Increment, MinValue, MaxValue));
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
    if (isReadOnly())
        return StepNone;
    // A step is enabled exactly when it would change the text.
    const QString text = lineEdit()->text();
    auto changes = [&](int steps) {
        const qint64 v = qint64(Value()) + qint64(steps) * Increment;
        return QString::number(limited(v, MinValue, MaxValue)) != text;
    };
    StepEnabled enabled = StepNone;
    if (changes(1))
        enabled |= StepUpEnabled;
    if (changes(-1))
        enabled |= StepDownEnabled;
    return enabled;
}

// Qt must never revert or reformat the text on its own: the program judges it.
QValidator::State TSpinEdit::validate(QString&, int&) const {
    return QValidator::Acceptable;
}

void TSpinEdit::fixup(QString&) const {}
