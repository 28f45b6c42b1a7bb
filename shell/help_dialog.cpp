// The help dialog with the maker's links, and what the manual update check tells.
#include "shell/help_dialog.h"
#include "core/i18n.h"
#include "core/online/settings.h"
#include "shell/dialogs.h"
#include "shell/style.h"

#include <QDialog>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <string_view>

namespace sorvane {

// Compared as string_view because == on plain character pointers would compare addresses, not
// text. A mismatch stops the build.
static_assert(std::string_view(APP_VERSION) == std::string_view(INSTALLED_VERSION),
              "the window and the update check must name the same version");

namespace {

// An underlined link: ACCENT, ACCENT2 under the pointer, opened by the first button.
class LinkLabel : public QLabel {
public:
    // The address is kept apart from the shown text, so a link can display a name or a translated
    // word. Plain text format keeps Qt from reading markup into that text.
    LinkLabel(const QString& text, QString url, QWidget* parent)
        : QLabel(text, parent), url_(std::move(url)) {
        setTextFormat(Qt::PlainText);
        QFont f = ui_font(15);
        f.setUnderline(true);
        setFont(f);
        setCursor(Qt::PointingHandCursor);
        set_fg(this, ACCENT);
    }

protected:
    void enterEvent(QEnterEvent*) override { set_fg(this, ACCENT2); }
    void leaveEvent(QEvent*) override { set_fg(this, ACCENT); }
    // Acts on the press, not the release, and goes through dialogs() so that a scripted test
    // records the address instead of opening it.
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) dialogs().open_url(url_);
    }

private:
    QString url_;
};

} // namespace

// Texts, language and settings are read once, here, so a later language change does not reach a
// dialog already built. The widgets are children of the dialog and are deleted with it.
HelpDialog::HelpDialog(QWidget* parent) : QDialog(parent) {
    const QString manual = manual_url(current_lang());
    const QString email = setting(QStringLiteral("SORVANE_CONTACT_EMAIL"));
    setObjectName(QStringLiteral("help_dialog"));
    setWindowTitle(_("help_dlg_title"));
    set_bg(this, CARD);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(28, 28, 28, 28);
    outer->setSpacing(0);
    outer->setSizeConstraint(QLayout::SetFixedSize); // not resizable

    auto* heading = new QLabel(_("help_dlg_title"), this);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(ui_font(20, true));
    set_fg(heading, TEXT);
    outer->addWidget(heading);
    outer->addSpacing(18);

    // One table drives both loops below, the measuring and the building, so a new row
    // automatically counts towards the caption width. The caption doubles as translation key and
    // as the stem of the link's object name.
    const struct {
        const char* caption;
        QString text;
        QString url;
    } rows[] = {
        {"help_dlg_website", website_name(), setting(QStringLiteral("SORVANE_WEBSITE_URL"))},
        {"help_dlg_contact", email, QStringLiteral("mailto:") + email},
        {"help_dlg_manual", _("help_dlg_manual"), manual},
    };
    // the captions are twenty characters wide, or as wide as the longest translation and a
    // blank, so the links still line up
    const QFontMetrics caption_fm(ui_font(15));
    // With a digit 8 pixels wide the minimum is 160; a caption measuring 172 with its colon and
    // blank raises the column to 172 for each row. The font measured must stay the one set on the
    // captions, or long ones could be cut off.
    int caption_width = caption_fm.horizontalAdvance(QLatin1Char('0')) * 20;
    for (const auto& r : rows)
        caption_width = std::max(
            caption_width, caption_fm.horizontalAdvance(_(QLatin1String(r.caption)) + QStringLiteral(": ")));
    for (const auto& r : rows) {
        auto* row = new QHBoxLayout();
        row->setContentsMargins(0, 5, 0, 5);
        row->setSpacing(0);
        auto* cap = new QLabel(_(QLatin1String(r.caption)) + u':', this);
        cap->setTextFormat(Qt::PlainText);
        cap->setFont(ui_font(15));
        set_fg(cap, MUTED);
        // The label's own text ends at the colon, so the blank included in the measurement becomes
        // the gap before the link.
        cap->setFixedWidth(caption_width);
        row->addWidget(cap);
        auto* link = new LinkLabel(r.text, r.url, this);
        // Gives names such as help_dlg_website_link, by which findChild can reach one link.
        link->setObjectName(QLatin1String(r.caption) + QStringLiteral("_link"));
        row->addWidget(link);
        row->addStretch(1);
        outer->addLayout(row);
    }
    outer->addSpacing(18);
    auto* line = new QFrame(this);
    line->setFixedHeight(1);
    set_bg(line, BORDER);
    outer->addWidget(line);
    outer->addSpacing(14);

    auto* close = new QPushButton(_("help_dlg_close"), this);
    close->setObjectName(QStringLiteral("help_close_btn"));
    close->setFont(ui_font(15));
    close->setFlat(true);
    close->setCursor(Qt::PointingHandCursor);
    // The two colours fill %1 and %2 in that order: background first, then text.
    close->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; padding: 6px 18px; }")
            .arg(QLatin1String(BORDER), QLatin1String(TEXT)));
    // Closing by this button ends the dialog as Accepted, whereas Escape ends it as Rejected.
    QObject::connect(close, &QPushButton::clicked, this, &QDialog::accept);
    outer->addWidget(close, 0, Qt::AlignRight);
}

// Shows one dialog for each kind of outcome, over the given window. The error and version texts go
// in as named values, so a translation can place them where its grammar needs them.
void show_update_outcome(QWidget* window, const UpdateOutcome& o) {
    switch (o.kind) {
    case UpdateOutcome::Failed:
        dialogs().error(window, _("upd_check_failed_title"),
                        _("upd_check_failed_msg", {{QStringLiteral("err"), o.error}}));
        return;
    case UpdateOutcome::None:
        dialogs().info(window, _("upd_none_title"),
                       _("upd_none_msg", {{QStringLiteral("ver"), QString::fromLatin1(APP_VERSION)}}));
        return;
    // The only outcome that asks something: Yes opens the download address, and any other answer
    // leaves things as they are.
    case UpdateOutcome::Available:
        if (dialogs().yes_no(
                window, _("upd_available_title"),
                _("upd_available_msg", {{QStringLiteral("cur"), QString::fromLatin1(APP_VERSION)},
                                        {QStringLiteral("new"), o.latest}})))
            dialogs().open_url(update_download_url());
        return;
    }
}

} // namespace sorvane
