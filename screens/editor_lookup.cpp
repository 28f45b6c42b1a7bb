/*
 * Runs the tag editor's online and fingerprint searches on workers and brings their results back
 * into its fields, cover and status line. A search takes two numbers along: its serial, so that it
 * stops just its own countdown, and the editor generation, so that a result for a file no longer
 * open is dropped. Workers hold a weak pointer and post back through the app's poster; the object
 * is locked only in the posted function. Several hits go through a modal list, and a chosen or
 * single hit ends in apply_result, which may start a second worker for the cover.
 */
#include "screens/editor_lookup.h"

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
        fwrap->addWidget(list_frame(d));
        col->addLayout(fwrap);
        col->addSpacing(14);

        QPushButton* ok = _btn(
            d, _("btn_apply"), [this] { apply(); }, QStringLiteral("Primary"));
        ok->setObjectName(QStringLiteral("results_apply_btn"));
        QPushButton* cancel = _btn(
            d, _("btn_cancel"), [d] { d->reject(); }, QStringLiteral("Ghost"));
        cancel->setObjectName(QStringLiteral("results_cancel_btn"));
        QObject::connect(list_, &QListWidget::itemDoubleClicked, d, [this](QListWidgetItem*) { apply(); });
        auto* btns = new QHBoxLayout();
        btns->setContentsMargins(20, 0, 20, 0);
        btns->setSpacing(0);
        btns->addWidget(ok);
        btns->addSpacing(10);
        btns->addWidget(cancel);
        btns->addStretch(1);
        col->addLayout(btns);

        // Comes after the contents are in place, because the dialog's requested size depends on
        // them.
        centre_over(d, &app());
        // A QPointer, so it goes back to null by itself when the dialog is destroyed.
        shown_ = d;
    }

private:
    // The list in a one-pixel border, ten rows high at the most, 72 digits wide.
    QWidget* list_frame(QDialog* d) {
        auto* frame = new QWidget(d);
        // The border is this background, seen through the one-pixel margin around the list.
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
        list_->setUniformItemSizes(true);
        list_->setStyleSheet(
            QStringLiteral("QListWidget { background: %1; color: %2; border: none; outline: 0; }"
                           "QListWidget::item:selected { background: %3; color: #ffffff; }")
                .arg(QLatin1String(SURFACE), QLatin1String(TEXT), QLatin1String(SEL_BG)));
        for (const LookupResult& r : results_) list_->addItem(QStringLiteral("  ") + r._display);
        // Apply without a click thus takes the first hit. With no hits the current row stays -1,
        // which chosen() reports as no choice.
        list_->setCurrentRow(0);
        // Measured once font, style sheet and rows are set, since they affect the sizes. Four hits
        // at 30 pixels a row make 4 * 30 = 120 pixels plus the frame; 25 hits stop at ten rows,
        // 300 pixels, and scroll.
        const QFontMetrics fm(list_->font());
        const int rows = int(std::min<qsizetype>(results_.size(), 10));
        // sizeHintForRow gives -1 for an empty list; the font's height stands in then.
        const int row_h = list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) : fm.height();
        // The scroll bar is shown permanently, so its width is added to that of the text.
        list_->setFixedSize(fm.horizontalAdvance(QLatin1Char('0')) * 72 +
                                list_->verticalScrollBar()->sizeHint().width(),
                            row_h * rows + 2 * list_->frameWidth());
        fl->addWidget(list_);
        return frame;
    }
    // The row is stored before accept() closes the dialog. Cancel goes through reject() and leaves
    // chosen_ at -1.
    void apply() {
        chosen_ = list_->currentRow();
        dialog()->accept();
    }

    // A reference to the owner's pointer, which has to outlive this object.
    QPointer<QDialog>& shown_;
    QList<LookupResult> results_;
    QListWidget* list_ = nullptr;
    int chosen_ = -1;
};

} // namespace

EditorLookup::EditorLookup(App& app, Id3Screen& editor) : app_(app), editor_(editor) {}

QLabel* EditorLookup::make_status_label(QWidget* box) {
    status_lbl_ = text_label(box, QString(), 15, false, MUTED);
    status_lbl_->setObjectName(QStringLiteral("id3_lookup_status"));
    bind(status_, status_lbl_);
    return status_lbl_;
}

void EditorLookup::use_buttons(QPushButton* online, QPushButton* fingerprint) {
    online_btn_ = online;
    fingerprint_btn_ = fingerprint;
}

void EditorLookup::enable_search(bool on) {
    // Either button may still be null, as both are until use_buttons has been called.
    for (QPushButton* b : {online_btn_, fingerprint_btn_})
        if (b) b->setEnabled(on);
}

void EditorLookup::countdown(const QString& key, const QString& source) {
    // Two running timers would both count remaining_ down, so the earlier one goes first.
    countdown_stop();
    remaining_ = 30;
    // Key and source are captured by value: the timer calls this long after countdown() has
    // returned.
    auto show = [this, key, source] {
        status_.set(source.isEmpty()
                        ? _(key, {{QStringLiteral("n"), remaining_}})
                        : _(key, {{QStringLiteral("source"), source}, {QStringLiteral("n"), remaining_}}));
    };
    show();
    timer_ = new QTimer(status_lbl_);
    timer_->setInterval(1000);
    // The 30 is shown at once, 29 after the first second and 0 after thirty ticks. Reaching 0 ends
    // just the display; the search itself goes on until its worker answers.
    QObject::connect(timer_, &QTimer::timeout, timer_, [this, show] {
        --remaining_;
        show();
        if (remaining_ <= 0) countdown_stop(); // the line stays at 0
    });
    timer_->start();
}

// Also called from the timer's own timeout, where deleting it directly would destroy the running
// lambda; deleteLater waits for the event loop. The null pointer makes a second call harmless and
// counting() false.
void EditorLookup::countdown_stop() {
    if (!timer_) return;
    timer_->stop();
    timer_->deleteLater();
    timer_ = nullptr;
}

// If search 4 answers while search 5 is counting, 4 differs from serial_ and the countdown of 5
// runs on.
void EditorLookup::search_ended(quint64 serial) {
    if (serial == serial_) countdown_stop();
}

void EditorLookup::online_lookup() {
    const QString path = editor_.current_file();
    if (path.isEmpty() || !online_btn_) return;
    // A source text that cannot be parsed falls back to MusicBrainz.
    const OnlineSource source = parse_source(editor_.online_source()).value_or(OnlineSource::MusicBrainz);
    if (source == OnlineSource::Discogs && !source_connected(source)) {
        discogs_auth_dialog(); // the user presses the button again once connected
        return;
    }
    if (source == OnlineSource::Spotify && !source_connected(source)) {
        spotify_auth_dialog();
        return;
    }
    enable_search(false);
    editor_.report(QString());
    // the file as stored, not the unsaved fields
    const auto [artist, title] = search_terms(path, read_tags(path));
    countdown(QStringLiteral("lookup_searching"), source_name(source));
    // Both numbers are taken before the worker starts and travel with it as copies, to be compared
    // with the state at the time of the answer.
    const quint64 serial = ++serial_;
    const quint64 gen = editor_._id3_generation();
    app_.start_worker(
        [p = app_.poster(), self = weak_from_this(), source, artist, title, serial, gen](const StopToken&) {
            QList<LookupResult> results;
            QString error;
            try {
                // MusicBrainz may return a list, the other sources one hit at most, so of these
                // searches just this one can lead to the results dialog.
                if (source == OnlineSource::MusicBrainz) {
                    results = mb_search(artist, title);
                } else if (auto hit = first_hit(source, artist, title)) {
                    results << *hit;
                }
            } catch (const std::exception& e) {
                // A failure is turned into text here, on the worker, and travels back like a
                // result.
                results.clear();
                error = failure_text(e);
            }
            p.post([self, results, error, serial, gen](App&) {
                const auto l = self.lock();
                if (!l) return;
                // The countdown stops before lookup_done writes its line; otherwise the next tick
                // could write over it.
                l->search_ended(serial);
                l->lookup_done(results, error, gen);
            });
        });
}

void EditorLookup::lookup_done(const QList<LookupResult>& results, const QString& error, quint64 generation) {
    enable_search(!editor_.current_file().isEmpty());
    if (generation != editor_._id3_generation()) return; // another file is open now
    if (!error.isEmpty()) {
        status_.set(QStringLiteral("✗ ") + error);
    } else if (results.isEmpty()) {
        status_.set(_("lookup_no_results"));
    } else if (results.size() == 1) {
        apply_result(results.first());
    } else {
        status_.set(_("lookup_multiple", {{QStringLiteral("n"), int(results.size())}}));
        show_results(results);
    }
}

void EditorLookup::show_results(const QList<LookupResult>& results) {
    // Events are still handled while the modal dialog is open, so another file may be current when
    // it closes. The choice is applied only if the generation is the same before and after.
    const quint64 gen = editor_._id3_generation();
    ResultsDialog dlg(app_, results_dlg_, results);
    dlg.open();
    const int chosen = dlg.chosen();
    if (chosen >= 0 && chosen < results.size() && gen == editor_._id3_generation())
        apply_result(results[chosen]);
}

void EditorLookup::apply_result(const LookupResult& r) {
    editor_._id3_snapshot(); // one undo takes the whole lookup back
    // the result's empty values leave the fields as they are
    TagMap fields = editor_._id3_fields();
    // Works on a copy of the current fields: with "2001" in a field, a result value of "1999"
    // replaces it and an empty one leaves it.
    for (const auto& field : ID3_FIELDS) {
        const QString v = r.value(field.first);
        if (!v.isEmpty()) fields[field.first] = v;
    }
    editor_._id3_set_fields(fields);
    editor_._id3_update_camelot();
    editor_._id3_update_rating();
    if (r._release_id.isEmpty() && r._cover_url.isEmpty()) return;
    status_.set(_("cover_loading"));
    const quint64 gen = editor_._id3_generation();
    app_.start_worker([p = app_.poster(), self = weak_from_this(), r, gen](const StopToken&) {
        std::optional<QByteArray> image;
        bool timed_out = false;
        try {
            // A release id takes precedence; the image address is used only without one.
            image = r._release_id.isEmpty() ? fetch_url_image(r._cover_url) : fetch_cover_art(r._release_id);
        } catch (const TimeoutError&) {
            timed_out = true;
        } catch (const std::exception&) {
            image.reset();
        }
        p.post([self, image, timed_out, gen](App&) {
            if (const auto l = self.lock()) l->cover_fetched(image, timed_out, gen);
        });
    });
}

void EditorLookup::cover_fetched(const std::optional<QByteArray>& image, bool timed_out, quint64 generation) {
    if (generation != editor_._id3_generation()) return; // belongs to a file no longer open
    if (image && is_cover_image(*image)) {
        editor_._id3_show_cover(*image);
        status_.set(_("cover_fetched_ok"));
    } else if (timed_out) {
        status_.set(_("cover_fetched_timeout"));
    } else {
        status_.set(_("cover_fetched_none")); // an error page is no picture
    }
}

void EditorLookup::acoustid_lookup() {
    const QString path = editor_.current_file();
    if (path.isEmpty()) return;
    const QString key = _acoustid_api_key();
    if (key.isEmpty()) {
        acoustid_key_dialog(); // pressed again after a key was saved
        return;
    }
    editor_._id3_snapshot();
    countdown(QStringLiteral("acoustid_searching"), QString());
    enable_search(false);
    // The same counter as in online_lookup, so the newest search of either kind owns the
    // countdown.
    const quint64 serial = ++serial_;
    const quint64 gen = editor_._id3_generation();
    app_.start_worker([p = app_.poster(), self = weak_from_this(), path, key, serial, gen](const StopToken&) {
        std::optional<LookupResult> hit;
        std::optional<QString> error;
        try {
            // The qualifier picks the free function; the bare name would find this class's method
            // of the same name.
            hit = sorvane::acoustid_lookup(path, key);
        } catch (const std::exception& e) {
            error = failure_text(e);
        }
        p.post([self, hit, error, serial, gen](App&) {
            const auto l = self.lock();
            if (!l) return;
            l->search_ended(serial);
            // Tells whether a file is open now, perhaps not the one searched for: the buttons come
            // back then too, while the result needs the same generation.
            const bool shown = !l->editor_.current_file().isEmpty();
            if (gen == l->editor_._id3_generation()) {
                if (error)
                    l->status_.set(_("acoustid_error", {{QStringLiteral("msg"), *error}}));
                else if (hit)
                    l->apply_result(*hit);
                else
                    l->status_.set(_("acoustid_no_match"));
            }
            l->enable_search(shown);
        });
    });
}

} // namespace sorvane
