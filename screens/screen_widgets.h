#pragma once
// Small widget helpers the screens share.
#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace sorvane {

// A wrapped label always gets its full wrap width (the window is wider), so its height is
// known; telling the layout keeps a short window scrolling instead of squeezing the rows.
void fit_height(QLabel* l);

// A plain-text label in FONT_UI at base size px (+ _FS), optionally wrapped at _WRAP.
QLabel* text_label(QWidget* parent, const QString& text, int px, bool bold, const char* fg, const char* bg,
                   bool wrap = false);

// A 1-pixel BORDER frame around an inner SURFACE area with 20 × 20 inner spacing, added
// to `into`; returns the inner area's layout.
QVBoxLayout* framed_box(QWidget* parent, QVBoxLayout* into);

} // namespace sorvane
