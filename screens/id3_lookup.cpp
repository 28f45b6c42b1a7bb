// Online lookup in the tag editor: Fetch Online and Fingerprint Search with the countdown
// in the lookup status line, the results dialog, applying a hit and fetching its cover.
// Results are bound to the editor generation they were started for.
#include "core/i18n.h"
#include "core/online/acoustid.h"
#include "core/online/batch.h"
#include "core/online/discogs.h"
#include "core/online/http.h"
#include "core/online/musicbrainz.h"
#include "core/online/spotify.h"
#include "core/tags/tags.h"
#include "screens/id3_screen.h"
#include "screens/kit.h"
#include "screens/screen_dialog.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/style.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace sorvane {

namespace {

// A null button is skipped, so callers can pass buttons that have not been built.
void enable(QPushButton* b, bool on) {
    if (b) b->setEnabled(on);
}

// The hits of a lookup, one row each; Apply or a double click takes the current row.
class ResultsDialog : public ScreenDialog {
public:
    // `shown` points at the dialog while it is open.
    ResultsDialog(App& app, QPointer<QDialog>& shown, const QList<LookupResult>& results)
        : ScreenDialog(app), shown_(shown), results_(results) {}
    // The row applied, or -1 when none was.
    int chosen() const { return chosen_; }

protected:
    QString title() const override { return _("results_dialog_title"); }
    void build(QDialog* d) override {
        d->setObjectName(QStringLiteral("results_dialog"));
        QVBoxLayout* col = fixed_dialog_column(d, 0, 0, 0, 18);

        auto* head = new QHBoxLayout();
        head->setContentsMargins(20, 16, 20, 16);
        head->addWidget(text_label(d, _("results_dialog_heading"), 21, true, TEXT));
        head->addStretch(1);
        col->addLayout(head);

        auto* fwrap = new QHBoxLayout();
        fwrap->setContentsMargins(20, 0, 20, 0);
        // list_frame() also creates list_, which apply() and the double-click connection below
        // use, so it has to run before them.
        fwrap->addWidget(list_frame(d));
        col->addLayout(fwrap);
        col->addSpacing(14);

        QPushButton* ok = _btn(
            d, _("btn_apply"), [this] { apply(); }, QStringLiteral("Primary"));
        ok->setObjectName(QStringLiteral("results_apply_btn"));
        QPushButton* cancel = _btn(
            d, _("btn_cancel"), [d] { d->reject(); }, QStringLiteral("Ghost"));
        cancel->setObjectName(QStringLiteral("results_cancel_btn"));
        // The dialog is the context object, so the connection ends with it and apply() is not
        // reached through a destroyed dialog.
        QObject::connect(list_, &QListWidget::itemDoubleClicked, d, [this](QListWidgetItem*) { apply(); });
        auto* btns = new QHBoxLayout();
        btns->setContentsMargins(20, 0, 20, 0);
        btns->setSpacing(0);
        btns->addWidget(ok);
        btns->addSpacing(10);
        btns->addWidget(cancel);
        btns->addStretch(1);
        col->addLayout(btns);

        centre_over(d, &app());
        // The caller's QPointer clears itself when the dialog is destroyed, so nothing here has to
        // reset it.
        shown_ = d;
    }

private:
    // The list in a one-pixel border, ten rows high at the most, 72 digits wide.
    QWidget* list_frame(QDialog* d) {
        // The frame is filled with the border colour and the list sits inside margins of 1, so the
        // uncovered edge is what shows as the border.
        auto* frame = new QWidget(d);
        set_bg(frame, BORDER);
        auto* fl = new QVBoxLayout(frame);
        fl->setContentsMargins(1, 1, 1, 1);
        list_ = new QListWidget(frame);
        list_->setObjectName(QStringLiteral("results_list"));
        list_->setFont(ui_font(19 + _FS));
        list_->setFrameShape(QFrame::NoFrame);
        list_->setFocusPolicy(Qt::NoFocus); // no focus ring, no underline of the active row
        list_->setSelectionMode(QAbstractItemView::SingleSelection);
        list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // With equal row heights the height of row 0 can stand for every row in the size computed
        // below.
        list_->setUniformItemSizes(true);
        list_->setStyleSheet(
            QStringLiteral("QListWidget { background: %1; color: %2; border: none; outline: 0; }"
                           "QListWidget::item:selected { background: %3; color: #ffffff; }")
                .arg(QLatin1String(SURFACE), QLatin1String(TEXT), QLatin1String(SEL_BG)));
        // Rows are added in the order of results_, so a row number is also the index of its hit;
        // sorting the list would break chosen().
        for (const LookupResult& r : results_) list_->addItem(QStringLiteral("  ") + r._display);
        // The first hit is preselected, so Apply without a click takes row 0. In an empty list the
        // current row stays -1, which apply() passes on as "none".
        list_->setCurrentRow(0);
        const QFontMetrics fm(list_->font());
        // The height follows the number of hits up to ten: 4 hits give 4 rows, 25 hits give 10
        // rows and the rest is scrolled to.
        const int rows = int(std::min<qsizetype>(results_.size(), 10));
        // An empty list has no row 0 and its size hint is -1; the font height then stands in.
        const int row_h = list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) : fm.height();
        // The scroll bar is always visible, so its width is added to the text width rather than
        // taken from it.
        list_->setFixedSize(fm.horizontalAdvance(QLatin1Char('0')) * 72 +
                                list_->verticalScrollBar()->sizeHint().width(),
                            row_h * rows + 2 * list_->frameWidth());
        fl->addWidget(list_);
        return frame;
    }
    void apply() {
        // The row is copied into chosen_ before the dialog closes, so chosen() needs no widget
        // afterwards. Cancel does not come through here and leaves chosen_ at -1.
        chosen_ = list_->currentRow();
        dialog()->accept();
    }

    // A reference to the caller's pointer, which must outlive this object.
    QPointer<QDialog>& shown_;
    QList<LookupResult> results_;
    QListWidget* list_ = nullptr;
    int chosen_ = -1;
};

} // namespace

// Shows the text for `key` with the seconds left, and restarts from 30 if a countdown is already
// running. An empty `source` selects the form of the text without a source name. The countdown is
// display only: reaching 0 does not cancel the lookup, whose answer is still accepted later.
void Id3Screen::_id3_lookup_countdown(const QString& key, const QString& source) {
    _id3_lookup_countdown_stop();
    _id3_lookup_remaining = 30;
    // The timer calls this after the function has returned, so the key and the source are captured
    // by value.
    auto show = [this, key, source] {
        _id3_lookup_status.set(source.isEmpty() ? _(key, {{QStringLiteral("n"), _id3_lookup_remaining}})
                                                : _(key, {{QStringLiteral("source"), source},
                                                          {QStringLiteral("n"), _id3_lookup_remaining}}));
    };
    // 30 appears at once; the first tick a second later shows 29, and the thirtieth shows 0 and
    // stops the timer.
    show();
    _id3_lookup_timer = new QTimer(_id3_lookup_status_lbl);
    _id3_lookup_timer->setInterval(1000);
    QObject::connect(_id3_lookup_timer, &QTimer::timeout, _id3_lookup_timer, [this, show] {
        --_id3_lookup_remaining;
        show();
        if (_id3_lookup_remaining <= 0) _id3_lookup_countdown_stop(); // the line stays at 0
    });
    _id3_lookup_timer->start();
}

void Id3Screen::_id3_lookup_countdown_stop() {
    // Without a running timer this does nothing, so it may be called both when the count reaches 0
    // and again when the answer arrives.
    if (!_id3_lookup_timer) return;
    _id3_lookup_timer->stop();
    // This can be called from the timer's own timeout handler, where deleting the timer directly
    // would destroy the lambda that is still running.
    _id3_lookup_timer->deleteLater();
    _id3_lookup_timer = nullptr;
}

void Id3Screen::_id3_online_lookup() {
    if (_id3_current.isEmpty() || !_id3_lookup_btn) return;
    // A source name that cannot be parsed falls back to MusicBrainz.
    const OnlineSource source = parse_source(_id3_source_var.get()).value_or(OnlineSource::MusicBrainz);
    if (source == OnlineSource::Discogs && !source_connected(source)) {
        _discogs_auth_dialog(); // the user presses the button again once connected
        return;
    }
    if (source == OnlineSource::Spotify && !source_connected(source)) {
        _spotify_auth_dialog();
        return;
    }
    // Both buttons are disabled because the two kinds of lookup share the countdown, the serial
    // and the status line. _id3_lookup_done() enables them again.
    enable(_id3_lookup_btn, false);
    enable(_acoustid_lookup_btn, false);
    _id3_status_var.set(QString());
    // the file as stored, not the unsaved fields
    const auto [artist, title] = search_terms(_id3_current, read_tags(_id3_current));
    _id3_lookup_countdown(QStringLiteral("lookup_searching"), source_name(source));
    // The serial tells lookups apart and the generation tells open files apart. If answer 4
    // arrives after lookup 5 was started, it must not stop the countdown of 5.
    const quint64 serial = ++_id3_lookup_serial;
    const quint64 gen = _id3_generation();
    // The worker gets copies and no pointer to the screen. Its answer is posted back and looks the
    // screen up again, since the screen may be gone by then.
    app().start_worker([p = app().poster(), source, artist, title, serial, gen](const StopToken&) {
        QList<LookupResult> results;
        QString error;
        try {
            // MusicBrainz returns a list of hits, while the other sources give one hit or none, so
            // they never lead to the results dialog.
            if (source == OnlineSource::MusicBrainz) {
                results = mb_search(artist, title);
            } else if (auto hit = first_hit(source, artist, title)) {
                results << *hit;
            }
        } catch (const std::exception& e) {
            results.clear();
            error = failure_text(e);
        }
        p.post([results, error, serial, gen](App& a) {
            auto* s = a.screen<Id3Screen>();
            if (!s) return;
            // The countdown stops before the result is shown; a later tick would otherwise
            // overwrite the result in the status line.
            if (serial == s->_id3_lookup_serial) s->_id3_lookup_countdown_stop();
            s->_id3_lookup_done(results, error, gen);
        });
    });
}

void Id3Screen::_id3_lookup_done(const QList<LookupResult>& results, const QString& error,
                                 quint64 generation) {
    // The buttons are enabled before the generation is checked, because an answer for a file no
    // longer open must still release them. They stay disabled when no file is open.
    const bool shown = !_id3_current.isEmpty();
    enable(_id3_lookup_btn, shown);
    enable(_acoustid_lookup_btn, shown);
    if (generation != _id3_generation()) return; // another file is open now
    if (!error.isEmpty()) {
        _id3_lookup_status.set(QStringLiteral("✗ ") + error);
    } else if (results.isEmpty()) {
        _id3_lookup_status.set(_("lookup_no_results"));
    } else if (results.size() == 1) {
        // A single hit is applied without asking.
        _id3_apply_result(results.first());
    } else {
        _id3_lookup_status.set(_("lookup_multiple", {{QStringLiteral("n"), int(results.size())}}));
        _id3_show_results(results);
    }
}

void Id3Screen::_id3_show_results(const QList<LookupResult>& results) {
    // Another file may be opened while the dialog is up. The generation is therefore taken before
    // and compared after, and a choice made for the earlier file is dropped.
    const quint64 gen = _id3_generation();
    ResultsDialog dlg(app(), _id3_results_dlg, results);
    dlg.open();
    const int chosen = dlg.chosen();
    if (chosen >= 0 && chosen < results.size() && gen == _id3_generation())
        _id3_apply_result(results[chosen]);
}

void Id3Screen::_id3_apply_result(const LookupResult& r) {
    _id3_snapshot(); // one undo takes the whole lookup back
    for (const auto& field : ID3_FIELDS) {
        // A field the hit leaves empty keeps its present value, so a sparse hit does not erase
        // what is already entered.
        const QString v = r.value(field.first);
        if (!v.isEmpty()) _id3_vars.at(field.first).set(v);
    }
    // Both updates run once, after the loop, when all fields hold their new values.
    _id3_update_camelot();
    _id3_update_rating();
    // With neither a release id nor a cover address there is nothing to fetch, and the hit ends
    // with its text fields.
    if (r._release_id.isEmpty() && r._cover_url.isEmpty()) return;
    _id3_lookup_status.set(_("cover_loading"));
    const quint64 gen = _id3_generation();
    app().start_worker([p = app().poster(), r, gen](const StopToken&) {
        std::optional<QByteArray> image;
        bool timed_out = false;
        try {
            // The release id wins when the hit has both; the address is used when there is no id.
            image = r._release_id.isEmpty() ? fetch_url_image(r._cover_url) : fetch_cover_art(r._release_id);
        } catch (const TimeoutError&) {
            // A timeout is kept apart so that the status line can name it. Other failures leave
            // the image empty and read the same as "no cover found".
            timed_out = true;
        } catch (const std::exception&) {
            image.reset();
        }
        p.post([image, timed_out, gen](App& a) {
            if (auto* s = a.screen<Id3Screen>()) s->_id3_cover_fetched(image, timed_out, gen);
        });
    });
}

void Id3Screen::_id3_cover_fetched(const std::optional<QByteArray>& image, bool timed_out,
                                   quint64 generation) {
    if (generation != _id3_generation()) return; // belongs to a file no longer open
    // The bytes are checked before use, since a download can succeed and still not be a picture.
    if (image && is_cover_image(*image)) {
        _id3_show_cover(*image);
        _id3_lookup_status.set(_("cover_fetched_ok"));
    } else if (timed_out) {
        _id3_lookup_status.set(_("cover_fetched_timeout"));
    } else {
        _id3_lookup_status.set(_("cover_fetched_none")); // an error page is no picture
    }
}

void Id3Screen::_id3_acoustid_lookup() {
    if (_id3_current.isEmpty()) return;
    const QString key = _acoustid_api_key();
    if (key.isEmpty()) {
        _acoustid_key_dialog(); // pressed again after a key was saved
        return;
    }
    _id3_snapshot();
    _id3_lookup_countdown(QStringLiteral("acoustid_searching"), QString());
    enable(_id3_lookup_btn, false);
    enable(_acoustid_lookup_btn, false);
    const quint64 serial = ++_id3_lookup_serial;
    const quint64 gen = _id3_generation();
    // The path is copied, so the worker fingerprints the file that was open when the button was
    // pressed, even if another is opened meanwhile.
    app().start_worker([p = app().poster(), path = _id3_current, key, serial, gen](const StopToken&) {
        std::optional<LookupResult> hit;
        std::optional<QString> error;
        try {
            hit = acoustid_lookup(path, key);
        } catch (const std::exception& e) {
            error = failure_text(e);
        }
        p.post([hit, error, serial, gen](App& a) {
            auto* s = a.screen<Id3Screen>();
            if (!s) return;
            // As with the online lookup, only the newest lookup may stop the countdown.
            if (serial == s->_id3_lookup_serial) s->_id3_lookup_countdown_stop();
            const bool shown = !s->_id3_current.isEmpty();
            // For a file no longer open, the hit and any error are dropped without touching the
            // fields or the status line.
            if (gen == s->_id3_generation()) {
                if (error)
                    s->_id3_lookup_status.set(_("acoustid_error", {{QStringLiteral("msg"), *error}}));
                else if (hit)
                    s->_id3_apply_result(*hit);
                else
                    s->_id3_lookup_status.set(_("acoustid_no_match"));
            }
            // This stands outside the generation check, so a dropped answer also releases the
            // buttons.
            enable(s->_id3_lookup_btn, shown);
            enable(s->_acoustid_lookup_btn, shown);
        });
    });
}

} // namespace sorvane
