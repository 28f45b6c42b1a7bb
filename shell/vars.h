#pragma once
// Editable values bound to widgets: reading gives the widget's current content, setting
// changes every bound widget.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

namespace sorvane {

template <typename T> class Var {
public:
    explicit Var(T initial = T()) : value_(std::move(initial)) {}
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;

    const T& get() const { return value_; }
    void set(const T& v) {
        if (v == value_) return;
        value_ = v;
        for (auto& fn : listeners_) fn(value_);
    }
    // Called after every change, with the new value.
    void on_change(std::function<void(const T&)> fn) { listeners_.push_back(std::move(fn)); }

private:
    T value_;
    std::vector<std::function<void(const T&)>> listeners_;
};

using TextVar = Var<QString>;
using IntVar = Var<int>;

// Two-way binding of a line edit to a text value.
inline void bind(TextVar& var, QLineEdit* edit) {
    edit->setText(var.get());
    QObject::connect(edit, &QLineEdit::textChanged, edit, [&var](const QString& t) { var.set(t); });
    QPointer<QLineEdit> p(edit);
    var.on_change([p](const QString& v) {
        if (p && p->text() != v) p->setText(v);
    });
}

// One-way: the label shows the value.
inline void bind(TextVar& var, QLabel* label) {
    label->setText(var.get());
    QPointer<QLabel> p(label);
    var.on_change([p](const QString& v) {
        if (p) p->setText(v);
    });
}

// Two-way binding of a drop-down's current text.
inline void bind(TextVar& var, QComboBox* box) {
    box->setCurrentText(var.get());
    QObject::connect(box, &QComboBox::currentTextChanged, box, [&var](const QString& t) { var.set(t); });
    QPointer<QComboBox> p(box);
    var.on_change([p](const QString& v) {
        if (p && p->currentText() != v) p->setCurrentText(v);
    });
}

} // namespace sorvane
