#pragma once
#include "core/unit/config_words.h"

#include <QAbstractSpinBox>

#include <functional>
#include <optional>

// The numeric edit of the value fields (see spin_edit.cpp for the character handling).
class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    // The bounds a user may choose for a begin or end value, unless set otherwise.
    int MinValue = ValueFieldMin;
    int MaxValue = ValueFieldMax;
    int Increment = 1;
    // Commit request: 1 between Enter and the end of the key handler it triggers.
    int Tag = 0;

    // The text as a whole decimal number (leading blanks and one sign allowed, 32-bit
    // range); any other text reads as MinValue.
    int Value() const;
    // Shows v limited to MinValue..MaxValue; nothing happens when that is the text shown.
    void SetValue(int v);
    // The text as a whole number of any length, limited to MinValue..MaxValue; no value
    // when the text is not a whole number (empty, a lone sign, a decimal separator).
    std::optional<int> WholeNumber() const;

    // Fired from the character handling with the character (null after Enter).
    std::function<void(QChar& key)> OnKeyPress;

signals:
    // The text changed, by typing, the arrows and buttons, or SetValue.
    void Change();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void stepBy(int steps) override;
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};
