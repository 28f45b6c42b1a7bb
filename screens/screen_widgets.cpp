/*
 * Builds styled labels and bordered boxes, handing the new widgets to Qt parents that own them.
 */
#include "screens/screen_widgets.h"

#include "app/style.h"

#include <QLabel>
#include <QVBoxLayout>

namespace sorvane {

void fit_height(QLabel* l) {
    if (l->wordWrap()) l->setMinimumHeight(l->heightForWidth(_WRAP));
}

QLabel* text_label(QWidget* parent, const QString& text, int px, bool bold, const char* fg, const char* bg,
                   bool wrap) {
    auto* l = new QLabel(text, parent);
    l->setFont(ui_font(px + _FS, bold));
    l->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(QLatin1String(fg), QLatin1String(bg)));
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Wrapping and the maximum width come before fit_height, which does nothing for a label that
    // does not wrap.
    if (wrap && _WRAP > 0) {
        l->setWordWrap(true);
        l->setMaximumWidth(_WRAP);
        fit_height(l);
    }
    return l;
}

QVBoxLayout* framed_box(QWidget* parent, QVBoxLayout* into) {
    auto* border = new QWidget(parent);
    set_bg(border, BORDER);
    auto* bl = new QVBoxLayout(border);
    // The one-pixel margin lets the outer widget's background show around the inner one, and that
    // is the visible frame line.
    bl->setContentsMargins(1, 1, 1, 1);
    auto* inner = new QWidget(border);
    set_bg(inner, SURFACE);
    bl->addWidget(inner);
    auto* il = new QVBoxLayout(inner);
    il->setContentsMargins(20, 20, 20, 20);
    il->setSpacing(0);
    into->addWidget(border);
    return il;
}

} // namespace sorvane
