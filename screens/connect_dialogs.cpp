// The service connection dialogs of the tag editor, each a class of its own: the Discogs
// PIN flow, the Spotify credentials and the AcoustID key. Workers post back; a closure that
// arrives after its dialog was closed leaves the (gone) dialog alone.

#include "core/i18n.h"
#include "core/online/acoustid.h"
#include "core/online/discogs.h"
#include "core/online/http.h"
#include "core/online/settings.h"
#include "core/online/spotify.h"
#include "screens/editor_lookup.h"
#include "screens/id3_screen.h"
#include "screens/kit.h"
#include "screens/screen_dialog.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/style.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvane {

namespace {

// A dialog of the BG ground with a fixed size and the content frame's inner spacing.
QVBoxLayout* dialog_body(QDialog* dlg, const QString& title) {
    dlg->setWindowTitle(title);
    return fixed_dialog_column(dlg, 30, 24, 30, 24);
}

// The name is the object name the field can be found by; a secret field shows dots instead of the
// typed text.
QLineEdit* entry(QWidget* parent, const char* name, bool secret) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setFont(ui_font(15 + _FS));
    if (secret) e->setEchoMode(QLineEdit::Password);
    return e;
}

QHBoxLayout* button_row(QPushButton* primary, QPushButton* secondary) {
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    row->addWidget(primary);
    row->addSpacing(8);
    row->addWidget(secondary);
    // The stretch takes the spare width, so both buttons stay at the left at their own size.
    row->addStretch(1);
    return row;
}

// The start of a credentials dialog that deletes itself when closed: the title, how to
// get the credentials, and the button that opens the page where they are.
QVBoxLayout* credentials_head(QDialog* d, const char* name, const QString& title, const QString& instructions,
                              const QString& open_text, const char* open_name,
                              std::function<void()> open_page) {
    d->setObjectName(QLatin1String(name));
    // The dialog must therefore be made with new and not be touched through a plain pointer after
    // it has closed.
    d->setAttribute(Qt::WA_DeleteOnClose);
    QVBoxLayout* col = dialog_body(d, title);
    col->addWidget(text_label(d, title, 18, true, TEXT));
    col->addSpacing(10);
    col->addWidget(text_label(d, instructions, 15, false, MUTED));
    col->addSpacing(14);
    QPushButton* open = _btn(d, open_text, std::move(open_page));
    open->setObjectName(QLatin1String(open_name));
    col->addWidget(open, 0, Qt::AlignLeft);
    // The caller goes on adding its fields and buttons to this column, below the page button.
    return col;
}

// The Discogs PIN step: the user opens the authorisation page, then types the PIN shown
// there; the access token is fetched by a worker.
class DiscogsPinDialog : public ScreenDialog {
public:
    // `shown` points at the dialog while it is open.
    DiscogsPinDialog(App& app, QPointer<QDialog>& shown, QString token, QString secret)
        : ScreenDialog(app), shown_(shown), token_(std::move(token)), secret_(std::move(secret)) {}

protected:
    QString title() const override { return _("discogs_connect_title"); }
    void build(QDialog* d) override {
        // Built from the request token once and copied into the button's closure.
        const QString auth_url = _discogs_authorize_url(token_);
        d->setObjectName(QStringLiteral("discogs_pin_dialog"));
        QVBoxLayout* col = dialog_body(d, _("discogs_connect_title"));
        col->addWidget(text_label(d, _("discogs_connect_title"), 18, true, TEXT));
        col->addSpacing(12);
        col->addWidget(text_label(d, _("discogs_pin_instructions"), 15, false, MUTED));
        col->addSpacing(16);
        QPushButton* open = _btn(d, _("btn_open_browser"), [auth_url] { dialogs().open_url(auth_url); });
        open->setObjectName(QStringLiteral("discogs_open_browser_btn"));
        col->addWidget(open, 0, Qt::AlignLeft);
        col->addSpacing(14);
        auto* pin_row = new QHBoxLayout();
        pin_row->setSpacing(0);
        pin_row->addWidget(text_label(d, _("discogs_pin_label"), 15, false, MUTED), 0, Qt::AlignVCenter);
        pin_row->addSpacing(10);
        pin_ = entry(d, "discogs_pin_entry", false);
        // Room for 14 digits in the entry's own font plus 12 pixels, so the width follows the font
        // size.
        pin_->setFixedWidth(QFontMetrics(pin_->font()).horizontalAdvance(QLatin1Char('0')) * 14 + 12);
        pin_row->addWidget(pin_);
        pin_row->addStretch(1);
        col->addLayout(pin_row);
        col->addSpacing(6);
        // Empty at first; it later shows the hint for a missing PIN, the progress and the error.
        // The worker's closure finds it by its object name, so the name here and the one in
        // connect_with_pin must stay the same.
        status_ = text_label(d, QString(), 14, false, MUTED);
        status_->setObjectName(QStringLiteral("discogs_pin_status"));
        col->addWidget(status_);
        col->addSpacing(10);
        connect_ = _btn(
            d, _("btn_connect"), [this] { connect_with_pin(); }, QStringLiteral("Primary"));
        connect_->setObjectName(QStringLiteral("discogs_connect_pin_btn"));
        QPushButton* cancel = _btn(d, _("btn_cancel"), [d] { d->reject(); });
        cancel->setObjectName(QStringLiteral("discogs_cancel_btn"));
        col->addLayout(button_row(connect_, cancel));

        centre_over(d, &app());
        pin_->setFocus();
        // Writes through the reference into the owner's pointer. As a QPointer it turns null by
        // itself when the dialog is destroyed.
        shown_ = d;
    }

private:
    // Trades the typed PIN for an access token in a worker. Success stores the token and accepts
    // the dialog; failure shows the message and lets the user try again with the same request
    // token.
    void connect_with_pin() {
        const QString code = pin_->text().trimmed();
        if (code.isEmpty()) {
            status_->setText(_("discogs_pin_enter_hint"));
            return;
        }
        status_->setText(_("discogs_connecting"));
        // Keeps a second press from starting another exchange while this one runs; the failure
        // closure enables the button again.
        connect_->setEnabled(false);
        // the worker may answer after the dialog went: it finds the widgets anew, if any
        QPointer<QDialog> guard(dialog());
        // The worker gets copies of the token, secret and PIN and no `this`, because this object
        // may be gone before the answer comes. The guard is only looked at inside the posted
        // closures.
        app().start_worker([p = app().poster(), guard, token = token_, secret = secret_,
                            code](const StopToken&) {
            try {
                // The token is stored before anything is posted, so closing the dialog in the
                // meantime does not lose the connection. An exception from the exchange or from
                // the save ends in the same handler below.
                const auto [access, access_secret] = _discogs_get_access_token(token, secret, code);
                _discogs_save_token(access, access_secret);
                p.post([guard](App& a) {
                    // the token is held now: the button says so even when the dialog went
                    if (auto* s = a.screen<Id3Screen>()) s->_discogs_update_auth_ui();
                    if (guard) guard->accept();
                });
            } catch (const std::exception& e) {
                // The text is taken from the exception here, since `e` does not outlive the catch
                // block while the closure runs later.
                p.post([guard, msg = failure_text(e)](App&) {
                    if (!guard) return;
                    if (auto* st = guard->findChild<QLabel*>(QStringLiteral("discogs_pin_status")))
                        st->setText(_("discogs_error", {{QStringLiteral("msg"), msg}}));
                    // Looked up by name for the same reason as the label: connect_ is a member of
                    // an object that may no longer exist.
                    if (auto* b = guard->findChild<QPushButton*>(QStringLiteral("discogs_connect_pin_btn")))
                        b->setEnabled(true);
                });
            }
        });
    }

    // A reference to the opener's pointer, which has to outlive this object.
    QPointer<QDialog>& shown_;
    // The request token pair, good for this one authorisation; the access pair that replaces it is
    // never kept here.
    QString token_, secret_;
    // Null until build has run, so connect_with_pin may only be reached from the finished dialog.
    QLineEdit* pin_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* connect_ = nullptr;
};

// The Spotify client ID and secret. It stays up, taking all input, while the user copies
// them from the dashboard, and deletes itself when closed.
class SpotifyDialog : public QDialog {
public:
    SpotifyDialog(App& app, EditorLookup& lookup) : QDialog(&app), lookup_(lookup) {
        // The address is read when the button is pressed, not when the dialog is built.
        const auto open_dashboard = [] {
            dialogs().open_url(setting(QStringLiteral("SORVANE_SPOTIFY_DASHBOARD_URL")));
        };
        QVBoxLayout* col =
            credentials_head(this, "spotify_dialog", _("spotify_connect_title"), _("spotify_instructions"),
                             _("spotify_open_dashboard"), "spotify_open_dashboard_btn", open_dashboard);
        // The three arrays run in step: index 0 is the client ID and index 1 the secret, which is
        // the masked one. The members set after the loop rely on this order.
        QLineEdit* fields[2] = {};
        const char* labels[2] = {"Client ID:", "Client Secret:"};
        const char* names[2] = {"spotify_id_entry", "spotify_secret_entry"};
        for (int i = 0; i < 2; ++i) {
            col->addSpacing(10);
            auto* row = new QHBoxLayout();
            row->setSpacing(0);
            QLabel* l = text_label(this, QLatin1String(labels[i]), 15, false, MUTED);
            // Both labels get the same width, so the two entries start at the same place although
            // the texts differ in length.
            l->setFixedWidth(QFontMetrics(l->font()).horizontalAdvance(QLatin1Char('0')) * 14);
            row->addWidget(l, 0, Qt::AlignVCenter);
            fields[i] = entry(this, names[i], i == 1);
            fields[i]->setMinimumWidth(320);
            row->addWidget(fields[i], 1);
            col->addLayout(row);
        }
        id_ = fields[0];
        secret_ = fields[1];
        col->addSpacing(6);
        status_ = text_label(this, QString(), 14, false, MUTED);
        status_->setObjectName(QStringLiteral("spotify_status"));
        col->addWidget(status_);
        col->addSpacing(10);
        QPushButton* save = _btn(
            this, _("btn_save"), [this] { save_creds(); }, QStringLiteral("Primary"));
        save->setObjectName(QStringLiteral("spotify_save_btn"));
        QPushButton* cancel = _btn(this, _("btn_cancel"), [this] { close(); });
        cancel->setObjectName(QStringLiteral("spotify_cancel_btn"));
        col->addLayout(button_row(save, cancel));
    }

private:
    // Stores the pair only when both fields hold something after trimming. A missing field or a
    // failed save leaves the dialog open with the typed text still there.
    void save_creds() {
        const QString a = id_->text().trimmed(), b = secret_->text().trimmed();
        if (a.isEmpty() || b.isEmpty()) {
            status_->setText(_("spotify_fields_required"));
            return;
        }
        try {
            _spotify_save_creds(a, b);
        } catch (const OnlineError& e) {
            // Only an OnlineError is handled here; its message goes into the status line, and Save
            // can be pressed again.
            status_->setText(e.message());
            return;
        }
        // Comes after the save, because the button's text is worked out from the stored
        // credentials.
        lookup_.spotify_update_auth_ui();
        close();
    }

    // Used when a save succeeds, so the lookup must still exist as long as the dialog can be used.
    EditorLookup& lookup_;
    QLineEdit* id_ = nullptr;
    QLineEdit* secret_ = nullptr;
    QLabel* status_ = nullptr;
};

// The AcoustID API key, shown filled with the stored one. Like the Spotify dialog it stays
// up while the user fetches the key and deletes itself when closed.
class AcoustidDialog : public QDialog {
public:
    explicit AcoustidDialog(App& app) : QDialog(&app), app_(app) {
        const auto open_site = [] {
            // Trailing slashes go before the path is added, so a setting that ends in two slashes
            // still gives a single one in front of "login".
            QString site = setting(QStringLiteral("SORVANE_ACOUSTID_SITE_URL")).trimmed();
            while (site.endsWith(u'/')) site.chop(1);
            dialogs().open_url(site + QStringLiteral("/login"));
        };
        QVBoxLayout* col =
            credentials_head(this, "acoustid_dialog", _("acoustid_title"), _("acoustid_instructions"),
                             _("acoustid_open_site"), "acoustid_open_site_btn", open_site);
        col->addSpacing(12);
        auto* row = new QHBoxLayout();
        row->setSpacing(0);
        row->addWidget(text_label(this, _("acoustid_key_label"), 15, false, MUTED), 0, Qt::AlignVCenter);
        row->addSpacing(10);
        key_ = entry(this, "acoustid_key_entry", true);
        // The stored key is put in masked; pressing Save without a change writes the same key
        // again.
        key_->setText(_acoustid_api_key());
        key_->setMinimumWidth(280);
        row->addWidget(key_, 1);
        col->addLayout(row);
        col->addSpacing(12);
        QPushButton* save = _btn(
            this, _("btn_save"), [this] { save_key(); }, QStringLiteral("Primary"));
        save->setObjectName(QStringLiteral("acoustid_save_btn"));
        QPushButton* cancel = _btn(this, _("btn_cancel"), [this] { close(); });
        cancel->setObjectName(QStringLiteral("acoustid_cancel_btn"));
        col->addLayout(button_row(save, cancel));
    }

private:
    // An empty field saves nothing and just closes, so the stored key stays and cannot be cleared
    // from here.
    void save_key() {
        const QString k = key_->text().trimmed();
        if (!k.isEmpty()) {
            try {
                _acoustid_save_key(k);
            } catch (const OnlineError& e) {
                // The error gets a box of its own over the main window, because this dialog has no
                // status line and closes right after.
                dialogs().error(&app_, _("acoustid_title"), e.message());
            }
        }
        close();
    }

    App& app_;
    QLineEdit* key_ = nullptr;
};

} // namespace

// The button starts without a text; discogs_update_auth_ui gives it one and has to run before the
// user sees it. The pointer is kept for that and for blocking the button during the connection.
QPushButton* EditorLookup::make_discogs_button(QWidget* box) {
    discogs_btn_ = _sbtn(
        box, QString(), [this] { discogs_auth_dialog(); }, QStringLiteral("Teal"));
    discogs_btn_->setObjectName(QStringLiteral("discogs_connect_btn"));
    return discogs_btn_;
}

// Also made without a text, which spotify_update_auth_ui fills in from the stored credentials.
QPushButton* EditorLookup::make_spotify_button(QWidget* box) {
    spotify_btn_ = _sbtn(
        box, QString(), [this] { spotify_auth_dialog(); }, QStringLiteral("Teal"));
    spotify_btn_->setObjectName(QStringLiteral("spotify_connect_btn"));
    return spotify_btn_;
}

// ------------------------------------------------------------------ Discogs

void EditorLookup::discogs_update_auth_ui() {
    // The text follows the stored token and not a flag, so it is right after a connect, a
    // disconnect or a failure. Without a button there is nothing to do.
    if (discogs_btn_)
        discogs_btn_->setText(_discogs_token().isEmpty() ? _("discogs_connect_btn") : _("discogs_connected"));
}

// One button for both directions. With a stored token it offers to disconnect and stops there;
// without one it fetches a request token in a worker, then goes on in discogs_show_pin_dialog or
// discogs_auth_failed.
void EditorLookup::discogs_auth_dialog() {
    if (!_discogs_token().isEmpty()) {
        if (dialogs().yes_no(&app_, _("discogs_title"), _("discogs_disconnect_confirm"))) {
            try {
                // Saving an empty pair is the disconnect, as an empty token counts as not
                // connected.
                _discogs_save_token(QString(), QString());
            } catch (const OnlineError& e) {
                dialogs().error(&app_, _("discogs_title"), e.message());
            }
            // Runs after a failed save too, so the button shows what is really stored.
            discogs_update_auth_ui();
        }
        return;
    }
    if (discogs_btn_) {
        // Blocked until the worker answers, so only one request is started from this button at a
        // time. Both outcomes enable it again.
        discogs_btn_->setEnabled(false);
        discogs_btn_->setText(_("discogs_connecting"));
        // Paints the new text at once instead of waiting for the next pass of the event loop.
        discogs_btn_->repaint();
    }
    // The worker holds only a weak reference, so it does not keep the lookup alive; an answer that
    // comes too late finds nothing to lock and is dropped. This needs the lookup to be owned by a
    // shared_ptr.
    app_.start_worker([p = app_.poster(), self = weak_from_this()](const StopToken&) {
        try {
            const auto [token, secret] = _discogs_get_request_token();
            p.post([self, token, secret](App&) {
                if (const auto l = self.lock()) l->discogs_show_pin_dialog(token, secret);
            });
        } catch (const std::exception& e) {
            p.post([self, msg = failure_text(e)](App&) {
                if (const auto l = self.lock()) l->discogs_auth_failed(msg);
            });
        }
    });
}

// Takes back the waiting state set by discogs_auth_dialog, the text as well as the block, then
// reports the error.
void EditorLookup::discogs_auth_failed(const QString& msg) {
    discogs_update_auth_ui();
    if (discogs_btn_) discogs_btn_->setEnabled(true);
    dialogs().error(&app_, _("discogs_title"), _("discogs_connect_failed", {{QStringLiteral("msg"), msg}}));
}

// The button leaves its waiting state before the dialog opens; with no token stored yet its text
// goes back to the connect one.
void EditorLookup::discogs_show_pin_dialog(const QString& token, const QString& secret) {
    if (discogs_btn_) discogs_btn_->setEnabled(true);
    discogs_update_auth_ui();
    // The dialog object is a temporary that ends with this statement, which is why its worker must
    // not hold on to it.
    DiscogsPinDialog(app_, discogs_pin_dlg_, token, secret).open();
    // Refreshes again for a token stored while the dialog was up. One that arrives later is
    // covered by the closure in connect_with_pin.
    discogs_update_auth_ui();
}

// ------------------------------------------------------------------ Spotify

void EditorLookup::spotify_update_auth_ui() {
    // Connected means that both halves are stored; an ID without its secret still shows the
    // connect text.
    if (spotify_btn_)
        spotify_btn_->setText(_spotify_client_id().isEmpty() || _spotify_client_secret().isEmpty()
                                  ? _("spotify_connect_btn")
                                  : _("spotify_connected"));
}

// Uses the same test as the button's text: with both values stored it offers to disconnect,
// otherwise it opens the credentials dialog. No worker is needed, as the values are typed in and
// only saved.
void EditorLookup::spotify_auth_dialog() {
    if (!_spotify_client_id().isEmpty() && !_spotify_client_secret().isEmpty()) {
        if (dialogs().yes_no(&app_, _("spotify_title"), _("spotify_disconnect_confirm"))) {
            try {
                // Two empty strings clear the credentials. This goes straight to the save, past
                // the dialog's check that both fields are filled.
                _spotify_save_creds(QString(), QString());
            } catch (const OnlineError& e) {
                dialogs().error(&app_, _("spotify_title"), e.message());
            }
            spotify_update_auth_ui();
        }
        return;
    }
    // A dialog that is still up is brought to the front instead of opening a second one. For this
    // spotify_dlg_ has to be null again once the dialog has deleted itself.
    if (spotify_dlg_) {
        spotify_dlg_->raise();
        return;
    }
    // Not deleted here: the dialog frees itself on close, and the main window is its parent until
    // then.
    auto* dlg = new SpotifyDialog(app_, *this);
    centre_over(dlg, &app_);
    spotify_dlg_ = dlg;
    dialogs().show_modal(dlg);
}

// ------------------------------------------------------------------ AcoustID

void EditorLookup::acoustid_key_dialog() {
    // There is no disconnect question as with the other services; the stored key is simply shown
    // for editing. An open dialog is raised, which again needs acoustid_dlg_ to be null after the
    // close.
    if (acoustid_dlg_) {
        acoustid_dlg_->raise();
        return;
    }
    auto* dlg = new AcoustidDialog(app_);
    centre_over(dlg, &app_);
    acoustid_dlg_ = dlg;
    dialogs().show_modal(dlg);
}

} // namespace sorvane
