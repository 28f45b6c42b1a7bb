#pragma once
// The screen kit: widget makers, the screen body, the scrolling page with its sections and
// boxes, and the source box of the file screens. Colours come from the application style
// sheet (set_bg, set_fg), distances from the named spacing constants in app/style.h.
#include <QHash>
#include <QLayout>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>

class QDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace sorvane {

// ---- widget makers

// A full-size themed button in the named style, enabled unless told; not yet placed.
QPushButton* _btn(QWidget* parent, const QString& text, std::function<void()> command,
                  const QString& style = QStringLiteral("Secondary"), bool enabled = true);
// The same in the small style of that name ("Sm" + style).
QPushButton* _sbtn(QWidget* parent, const QString& text, std::function<void()> command,
                   const QString& style = QStringLiteral("Secondary"), bool enabled = true);
// A section title: accent bar and bold text, 10 pixels below.
QWidget* _section_label(QWidget* parent, const QString& text);
// A one-pixel BORDER line across the width.
QWidget* hline(QWidget* parent);
// The column of a dialog that keeps the size its content asks for: the BG ground, no
// spacing, these margins.
QVBoxLayout* fixed_dialog_column(QDialog* d, int left, int top, int right, int bottom);
// The message of a failed online call: an OnlineError's own text, else what() as UTF-8.
QString failure_text(const std::exception& e);

// Lays its items out left to right, `hspace` apart, and starts a new line (`vspace` below)
// where the width ends: a row of buttons wraps in a narrow window or a long translation
// instead of clipping its last buttons.
class FlowLayout : public QLayout {
public:
    FlowLayout(int hspace, int vspace);
    ~FlowLayout() override;
    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int i) const override;
    QLayoutItem* takeAt(int i) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    // The room before `widget` when it follows another item on its line (margins set on a
    // widget have no effect here).
    void set_gap_before(QWidget* widget, int gap);

private:
    int place(const QRect& rect, bool apply) const;
    int gap_before(const QLayoutItem* item) const;
    QList<QLayoutItem*> items_;
    QHash<const QLayoutItem*, int> gaps_;
    int hspace_, vspace_;
};

// A plain-text label in FONT_UI at base size px (+ _FS), optionally wrapped at _WRAP.
QLabel* text_label(QWidget* parent, const QString& text, int px, bool bold, const char* fg,
                   bool wrap = false);
// A wrapped label always gets its full wrap width (the window is wider), so its height is
// known; telling the layout keeps a short window scrolling instead of squeezing the rows.
void fit_height(QLabel* l);
// Sets a label's text and its wrapped height.
void set_text(QLabel* l, const QString& text);

// ---- screen body

struct TimelineLayout {
    QList<QWidget*> steps;           // one frame per step name; each has a QVBoxLayout
    std::function<void(int)> select; // shows one step frame, hides the others
};
TimelineLayout _build_timeline_layout(QWidget* parent, const QString& tab_title, const QString& tab_subtitle,
                                      const QStringList& step_labels);

// A header bar on CARD (title and a muted hint) with the 2-pixel accent line below it.
void screen_header(QWidget* parent, const QString& title, const QString& hint);

// ---- page

// A 1-pixel BORDER frame around a SURFACE area with BOX_PAD inner spacing.
class Box {
public:
    Box(QWidget* inner, QVBoxLayout* col) : inner_(inner), col_(col) {}
    // The SURFACE area and its column.
    QWidget* inner() const { return inner_; }
    QVBoxLayout* col() const { return col_; }

private:
    QWidget* inner_;
    QVBoxLayout* col_;
};

// The scrolling content of a screen: a BG frame with the page's inner spacing, filled from
// the top, left-aligned; a short window scrolls rather than squeezing the rows.
class Page {
public:
    // Builds the page into step frame 0 of a screen body made with `title` and one step.
    Page(QWidget* screen_frame, const QString& title, const QString& subtitle, const QString& step);

    QWidget* frame() const { return frame_; }
    QVBoxLayout* col() const { return col_; }
    void space(int px);
    // Section title (22 bold) `above` pixels below what precedes it, then its hint
    // (16 muted, wrapped) HINT_ABOVE below the title and `below` above what follows.
    QLabel* section(const QString& title, const QString& hint, int above, int below);
    // A section title without a hint.
    QLabel* title(const QString& text, int above = 0);
    QLabel* hint(const QString& text, int above, int below);
    // A framed box, BOX_GAP above the next section.
    Box box();
    // A left-aligned row of widgets.
    void row(const QList<QWidget*>& widgets, int spacing);
    // Ends the page: a filler at the bottom, buttons keep their natural height.
    void finish();

private:
    QWidget* frame_ = nullptr;
    QVBoxLayout* col_ = nullptr;
};

// ---- source box of the file screens

struct SourceTexts {
    QString no_files, pick_files, pick_folder, pick_dst, no_folder;
};

// The source text, the three pick buttons (files, folder, output folder) and the output
// text, in a box of the page. `name` prefixes the object names of the buttons
// ("norm" -> norm_pick_files, norm_pick_folder, norm_pick_dst) and of the two texts
// (norm_src_lbl, norm_dst_lbl).
class SourceBox {
public:
    SourceBox(Page& page, const QString& name, const SourceTexts& texts, bool enabled,
              std::function<void()> pick_files, std::function<void()> pick_folder,
              std::function<void()> pick_dst);
    QLabel* src_label() const { return src_lbl_; }
    QLabel* dst_label() const { return dst_lbl_; }
    // The three pick buttons.
    const QList<QPushButton*>& buttons() const { return buttons_; }
    void set_enabled(bool on);

private:
    QLabel* src_lbl_ = nullptr;
    QLabel* dst_lbl_ = nullptr;
    QList<QPushButton*> buttons_;
};

// Asks through the dialog seam; nothing when cancelled.
std::optional<QStringList> ask_files(QWidget* parent, const QString& title, const QString& filter);
std::optional<QString> ask_dir(QWidget* parent, const QString& title);

} // namespace sorvane
